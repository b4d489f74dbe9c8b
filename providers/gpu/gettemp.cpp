// "gettemp": the GPU library's entry, answered from the kernel's GPU drivers.
#include "description_store.h"
#include "gpu_temperatures.h"

#include "kelvix_contracts/machine_paths.h"
#include "kelvix_contracts/sensor_description_entry.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace {
kelvix::providers::description_store last_description;
}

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
    const auto devices = read_sensor_tree(sysfs_root(), is_gpu_driver);
    const auto degrees = gpu_temperatures(devices);
    last_description.keep(describe_gpu_temperatures(devices, static_cast<std::size_t>(capacity)));
    const std::size_t count = std::min(degrees.size(), static_cast<std::size_t>(capacity));
    std::copy_n(degrees.begin(), count, values);
    return static_cast<std::int32_t>(count);
}

// The description of the values written last (see providers/README.md), for
// hosts that want to say what each one is; the plugin never asks.
extern "C" __attribute__((visibility("default"))) std::size_t
KELVIX_SENSOR_DESCRIPTION_ENTRY(char* buffer, std::size_t capacity) noexcept
{
    return last_description.copy_to(buffer, capacity);
}
static_assert(
    std::is_convertible_v<decltype(&KELVIX_SENSOR_DESCRIPTION_ENTRY), kelvix::contracts::sensor_description_fn>,
    "the description entry has the contract's type");
