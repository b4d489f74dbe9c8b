/*
 * Fills the bcrypt function table once through load_once and hands out that same table, or the
 * stored reason, on later calls.
 */
#include "serve/posix/libcrypt_library.h"

#include "serve/posix/dynamic_library.h"

namespace kelvix::host::serve {
namespace {

bool fill_libcrypt(libcrypt_functions& f, std::string& error)
{
    void* library = open_library(libcrypt_file, error);
    if (!library)
        return false;
    const char* file = libcrypt_file;
    KELVIX_TAKE(library, file, f, crypt_rn);
    KELVIX_TAKE(library, file, f, crypt_gensalt_rn);
    // Each miss writes to `error`, so an empty one means both were found.
    return error.empty();
}

} // namespace

const libcrypt_functions* load_libcrypt(std::string& error)
{
    return functions_or_error(load_once<libcrypt_functions, fill_libcrypt>(), error);
}

} // namespace kelvix::host::serve
