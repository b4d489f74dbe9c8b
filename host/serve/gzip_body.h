// gzip for the bodies the server answers with, compressed once per round;
// empty where the build has no compressor (the Windows build serves
// identity only).
#pragma once

#include <string>

namespace kelvix::host::serve {

// Loads the compressor, before the server's first round. False, with the
// reason, when the build has one that cannot be loaded: every body then goes
// as it is, as in a build with none (no Content-Encoding, no Vary on it).
bool gzip_ready(std::string& reason);

// `body` gzip-compressed; empty when it cannot be.
std::string gzip_body(const std::string& body);

} // namespace kelvix::host::serve
