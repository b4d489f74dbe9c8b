// The Windows build links no compressor: every body goes as it is.
#include "serve/gzip_body.h"

namespace kelvix::host::serve {

bool gzip_ready(std::string&)
{
    return true;
}

std::string gzip_body(const std::string&)
{
    return {};
}

} // namespace kelvix::host::serve
