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
    return error.empty();
}

} // namespace

const libcrypt_functions* load_libcrypt(std::string& error)
{
    static const loaded_table<libcrypt_functions> library = [] {
        loaded_table<libcrypt_functions> result;
        result.usable = fill_libcrypt(result.functions, result.error);
        return result;
    }();
    if (!library.usable)
        error = library.error;
    return library.usable ? &library.functions : nullptr;
}

} // namespace kelvix::host::serve
