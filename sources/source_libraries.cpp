/*
 * Opens the two source libraries and hands out their entries. The constructor stores the object in
 * one static pointer, which current() dereferences unchecked, so readers may run only between
 * construction and destruction. The required entry is resolved at load, the optional one at first
 * use.
 */
#include "source_libraries.h"

#include <string>

namespace kelvix::sources {

namespace {

source_libraries* instance = nullptr;

[[noreturn]] void fail(const char* what, const char* name)
{
    std::string text = std::string(what) + name;
    platform::fatal_load_error(text.c_str());
}

template <typename Function>
Function resolve(platform::library_handle library, const char* name)
{
    return reinterpret_cast<Function>(platform::library_symbol(library, name));
}

} // namespace

source_libraries::source_libraries()
{
    coretemp_ = platform::library_open(platform::coretemp_library_name);
    if (!coretemp_)
        fail("Couldn't load ", platform::coretemp_library_name);
    coretemp_info_ = resolve<coretemp_info_fn>(coretemp_, contracts::core_temp::entry_name);
    if (!coretemp_info_)
        fail("Couldn't get address of ", contracts::core_temp::entry_name);
    // A null handle is kept as it is and gpu_loaded() reports it; only the Core Temp failures
    // above end the process.
    gpu_ = platform::library_open(platform::gpu_library_name);
    instance = this;
}

source_libraries::~source_libraries()
{
    instance = nullptr;
    platform::library_close(gpu_);
    platform::library_close(coretemp_);
}

source_libraries& source_libraries::current()
{
    return *instance;
}

gpu_gettemp_fn source_libraries::gpu_gettemp()
{
    if (!gpu_gettemp_)
        gpu_gettemp_ = resolve<gpu_gettemp_fn>(gpu_, contracts::gpu::entry_name);
    return gpu_gettemp_;
}

} // namespace kelvix::sources
