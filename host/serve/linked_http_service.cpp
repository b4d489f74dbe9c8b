// --serve where the server is linked into kelvix-host (Windows, where it
// links nothing but Winsock).
#include "serve/http_service.h"

namespace kelvix::host::serve {

std::unique_ptr<http_endpoint> make_http_endpoint(reading_store& store, std::string page, const std::string& web_config,
                                                  endpoint_failure& failure)
{
    if (!web_config.empty()) {
        failure.in_web_config = true;
        failure.reason = "--web-config: this Windows build of kelvix-host serves plain HTTP only: Debian has no "
                         "OpenSSL (nor bcrypt) for mingw-w64, so it can neither encrypt connections nor check "
                         "passwords; put a TLS proxy in front of it";
        return nullptr;
    }
    return std::make_unique<http_service>(store, std::move(page));
}

} // namespace kelvix::host::serve
