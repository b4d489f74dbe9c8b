// The entry of kelvix-host-http.so, the only symbol the library exports.
#include "serve/http_service_library.h"

#include "serve/http_service.h"
#include "serve/web_config.h"

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

using kelvix::host::serve::connection_security;
using kelvix::host::serve::http_endpoint;
using kelvix::host::serve::reading_store;

// The web configuration is read here, where its libraries are: kelvix-host
// itself maps none of them.
extern "C" __attribute__((visibility("default"))) http_endpoint*
kelvix_host_http_service(reading_store* store, const char* page, std::size_t length, const char* web_config,
                         std::string* error)
{
    // Nothing thrown may reach kelvix-host through a C entry.
    try {
        std::optional<connection_security> security = connection_security{};
        if (web_config)
            security = kelvix::host::serve::load_web_config(web_config, *error);
        if (!security)
            return nullptr;
        return new kelvix::host::serve::http_service(*store, std::string(page, length), std::move(*security));
    } catch (const std::exception& failure) {
        *error = std::string("cannot serve: ") + failure.what();
    } catch (...) {
        *error = "cannot serve: an unknown error";
    }
    return nullptr;
}

// Checked here, where both are in sight: the loader casts the symbol to this.
static_assert(std::is_same_v<decltype(&kelvix_host_http_service), kelvix::host::serve::http_library_entry_fn>);
