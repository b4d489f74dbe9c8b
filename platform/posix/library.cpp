#include "platform.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace kelvix::platform {

namespace {

// The folder of the object this code is linked into (the module), with a
// trailing slash; empty when unknown.
std::string own_folder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

// A bare file name makes the dynamic loader search LD_LIBRARY_PATH, then the
// RUNPATH of the calling object (the module's own folder), then the system;
// the current directory only if the user put it on LD_LIBRARY_PATH. The
// explicit look in the module's folder afterwards covers loaders that see
// another caller (sanitizer runtimes intercept dlopen).
library_handle library_open(const char* file_name)
{
    if (void* library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL))
        return library;
    const std::string folder = own_folder();
    return folder.empty() ? nullptr : dlopen((folder + file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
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
