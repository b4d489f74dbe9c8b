/*
 * Opens zlib and looks up the four functions gzip needs, through load_once, then hands back the
 * table or the error.
 */
#include "serve/posix/zlib_library.h"

#include "serve/posix/dynamic_library.h"

namespace kelvix::host::serve {
namespace {

bool fill_zlib(zlib_functions& f, std::string& error)
{
    void* library = open_library(zlib_file, error);
    if (!library)
        return false;
    const char* file = zlib_file;
    KELVIX_TAKE(library, file, f, deflateInit2_);
    KELVIX_TAKE(library, file, f, deflateBound);
    KELVIX_TAKE(library, file, f, deflate);
    KELVIX_TAKE(library, file, f, deflateEnd);
    // Success is judged by the text alone, so error must be empty on entry.
    return error.empty();
}

} // namespace

const zlib_functions* load_zlib(std::string& error)
{
    return functions_or_error(load_once<zlib_functions, fill_zlib>(), error);
}

} // namespace kelvix::host::serve
