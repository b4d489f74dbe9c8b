// The entry of kelvix-host-http.so, the only symbol the library exports.
#include <string>
#include <type_traits>

#include "serve/http_service.h"
#include "serve/http_service_library.h"

using kelvix::host::serve::http_endpoint;
using kelvix::host::serve::reading_store;

extern "C" __attribute__((visibility("default"))) http_endpoint*
kelvix_host_http_service(reading_store* store, const char* page, std::size_t length) {
    return new kelvix::host::serve::http_service(*store, std::string(page, length));
}

// Checked here, where both are in sight: the loader casts the symbol to this.
static_assert(std::is_same_v<decltype(&kelvix_host_http_service), kelvix::host::serve::http_library_entry_fn>);
