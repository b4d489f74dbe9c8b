// Windows: no web configuration can be honoured, so none is read.
#include "serve/web_config.h"

namespace kelvix::host::serve {

std::optional<connection_security> load_web_config(const std::string&, std::string& error)
{
    error = "--web-config: this Windows build of kelvix-host serves plain HTTP only: Debian has no "
            "OpenSSL (nor bcrypt) for mingw-w64, so it can neither encrypt connections nor check "
            "passwords; put a TLS proxy in front of it";
    return std::nullopt;
}

} // namespace kelvix::host::serve
