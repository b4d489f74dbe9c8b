// "gettemp": the GPU library's entry, answered from the kernel's GPU drivers.
#include "gpu_temperatures.h"
#include "machine_paths.h"

#include <algorithm>
#include <cstdint>

// Writes at most `capacity` temperatures to `values` and returns how many it
// wrote: 0 when the machine has no awake GPU. noexcept: nothing throws past
// this boundary.
extern "C" __attribute__((visibility("default"))) std::int32_t gettemp(std::int32_t* values,
                                                                      std::int32_t capacity) noexcept
{
    using namespace kelvix::providers;
    if (values == nullptr || capacity <= 0) {
        return 0;
    }
    const auto degrees = gpu_temperatures(read_sensor_tree(sysfs_root(), is_gpu_driver));
    const std::size_t count = std::min(degrees.size(), static_cast<std::size_t>(capacity));
    std::copy_n(degrees.begin(), count, values);
    return static_cast<std::int32_t>(count);
}
