/*
 * Loads a shared library for the lifetime of the object and looks up its exports, turning a failed
 * load or lookup into an exception.
 */
#include "provider_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace kelvix::providers::test {

// RTLD_NOW resolves undefined functions here, so a missing one fails the load, not a later call.
provider_library::provider_library(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
    }
}

provider_library::~provider_library()
{
    ::dlclose(handle_);
}

void* provider_library::symbol(const char* name) const
{
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("missing export ") + name);
    }
    return address;
}

} // namespace kelvix::providers::test
