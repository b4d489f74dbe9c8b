/*
 * Wraps dlopen and dlsym so that a failure becomes text in the caller's `error`, which the table
 * fillers then read as their verdict.
 */
#include "serve/posix/dynamic_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace kelvix::host::serve {

std::string loader_reason()
{
    // dlerror clears its message once read, so a second call for the same failure would give
    // "unknown error".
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
    // Only the first missing name is recorded.
    if (!function && error.empty())
        error = std::string(file) + " has no " + name + ": " + loader_reason();
    return function;
}

void used_before_loading(const char* what, const std::string& reason)
{
    std::fprintf(stderr, "kelvix-host: %s used before it was loaded: %s\n", what, reason.c_str());
    std::abort();
}

} // namespace kelvix::host::serve
