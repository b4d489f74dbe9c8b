#include "platform.h"

#include <dlfcn.h>

#include <cstdio>

namespace kelvix::platform {

// A bare file name makes the dynamic loader search LD_LIBRARY_PATH, then the
// RUNPATH of the calling object (the module's own folder), then the system;
// the current directory only if the user put it on LD_LIBRARY_PATH.
library_handle library_open(const char* file_name)
{
    return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

library_handle library_open_path(const char* path, char* error, std::size_t error_size)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library && error && error_size) {
        const char* reason = dlerror();
        std::snprintf(error, error_size, "%s", reason ? reason : "unknown error");
    }
    return library;
}

void* library_symbol(library_handle library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

void library_close(library_handle library)
{
    if (library)
        dlclose(library);
}

} // namespace kelvix::platform
