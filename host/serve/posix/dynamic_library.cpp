#include "serve/posix/dynamic_library.h"

#include <dlfcn.h>

namespace kelvix::host::serve {

std::string loader_reason()
{
    const char* reason = dlerror();
    return reason ? reason : "unknown error";
}

void* open_library(const char* file, std::string& error)
{
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        error = std::string(file) + " cannot be loaded: " + loader_reason();
    return library;
}

void* find_function(void* library, const char* file, const char* name, std::string& error)
{
    void* function = dlsym(library, name);
    if (!function && error.empty())
        error = std::string(file) + " has no " + name + ": " + loader_reason();
    return function;
}

} // namespace kelvix::host::serve
