// gzip through zlib (the Linux build), loaded when the server starts. A
// machine without zlib is served identity, as the Windows build is.
#include "serve/gzip_body.h"
#include "serve/posix/zlib_library.h"

namespace kelvix::host::serve {

bool gzip_ready(std::string& reason)
{
    return load_zlib(reason) != nullptr;
}

std::string gzip_body(const std::string& body)
{
    std::string unused;
    const zlib_functions* z = load_zlib(unused);
    if (!z)
        return {};
    z_stream stream{};
    // 15 window bits, plus 16: a gzip header and trailer around the deflate data.
    if (z->deflateInit2_(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                         static_cast<int>(sizeof stream)) != Z_OK)
        return {};
    std::string out(z->deflateBound(&stream, static_cast<uLong>(body.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = z->deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    z->deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

} // namespace kelvix::host::serve
