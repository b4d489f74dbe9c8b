// --serve where the server is linked into kelvix-host (Windows: the
// header-only cpp-httplib, which links nothing but Winsock).
#include "serve/http_service.h"

namespace kelvix::host::serve {

std::unique_ptr<http_endpoint> make_http_endpoint(const reading_store& store, std::string page, std::string&) {
    return std::make_unique<http_service>(store, std::move(page));
}

} // namespace kelvix::host::serve
