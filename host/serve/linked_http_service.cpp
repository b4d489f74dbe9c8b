// --serve where the server is linked into kelvix-host (Windows, where it
// links nothing but Winsock).
#include "serve/http_service.h"

namespace kelvix::host::serve {

std::unique_ptr<http_endpoint> make_http_endpoint(reading_store& store, std::string page, std::string&) {
    return std::make_unique<http_service>(store, std::move(page));
}

} // namespace kelvix::host::serve
