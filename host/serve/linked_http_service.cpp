// --serve: the server is linked into kelvix-host, on every system.
#include "serve/http_service.h"
#include "serve/web_config.h"

#include <optional>
#include <utility>

namespace kelvix::host::serve {

// Builds the server directly in this program, with default security when `web_config` is empty; if
// a given configuration yields no security, it returns null rather than serve without what was
// asked.
std::unique_ptr<http_endpoint> make_http_endpoint(reading_store& store, std::string page, const std::string& web_config,
                                                  std::string& error)
{
    std::optional<connection_security> security = connection_security{};
    if (!web_config.empty())
        security = load_web_config(web_config, error);
    if (!security)
        return nullptr;
    return std::make_unique<http_service>(store, std::move(page), std::move(*security));
}

} // namespace kelvix::host::serve
