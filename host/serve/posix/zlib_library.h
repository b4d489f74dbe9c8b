// zlib for --serve's gzip bodies, loaded (dlopen) when the server starts and
// kept for the process, so that a one-shot run maps no zlib. kelvix-host
// links no zlib: its functions are called through this table only (a
// direct call fails the link), and its macros through the functions they
// stand for (deflateInit2_).
#pragma once

#include <zlib.h>

#include <string>

namespace kelvix::host::serve {

constexpr const char* zlib_file = "libz.so.1";

struct zlib_functions {
    decltype(&::deflateInit2_) deflateInit2_ = nullptr;
    decltype(&::deflateBound) deflateBound = nullptr;
    decltype(&::deflate) deflate = nullptr;
    decltype(&::deflateEnd) deflateEnd = nullptr;
};

// The library's functions, loaded at the first call (once, whichever thread
// asks); null when it cannot be loaded, with the reason (naming the file
// and what dlopen said) in `error`.
const zlib_functions* load_zlib(std::string& error);

} // namespace kelvix::host::serve
