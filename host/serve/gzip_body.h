// gzip for the bodies the server answers with, compressed once per round;
// empty where the build has no compressor (the Windows build serves
// identity only).
#pragma once

#include <string>

namespace kelvix::host::serve {

// `body` gzip-compressed; empty when it cannot be.
std::string gzip_body(const std::string& body);

} // namespace kelvix::host::serve
