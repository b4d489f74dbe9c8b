/*
 * Asks the GPU library for temperatures and parses them, returning false when the library or its
 * entry is missing.
 */
#include "gpu_result.h"
#include "readers.h"
#include "source_libraries.h"

#include <cstdint>

namespace kelvix::sources {

bool read_nvgpu(reading& into)
{
    source_libraries& libraries = source_libraries::current();
    if (!libraries.gpu_loaded())
        return false;
    gpu_gettemp_fn gettemp = libraries.gpu_gettemp();
    if (!gettemp)
        return false;

    // Zeroed, so an entry counted but not written reads as 0.
    std::int32_t values[gpu_value_capacity] = {};
    const std::int32_t n = gettemp(values, gpu_value_capacity);
    return parse_gpu_result(values, n, into);
}

} // namespace kelvix::sources
