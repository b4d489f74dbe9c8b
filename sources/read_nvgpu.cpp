#include "readers.h"
#include "sensor_name.h"
#include "source_libraries.h"

#include <algorithm>
#include <cstdint>

namespace kelvix::sources {

namespace {
constexpr std::int32_t gpu_capacity = 64;
}

bool read_nvgpu(reading& into)
{
    source_libraries& libraries = source_libraries::current();
    if (!libraries.gpu_loaded())
        return false;
    gpu_gettemp_fn gettemp = libraries.gpu_gettemp();
    if (!gettemp)
        return false;

    std::int32_t values[gpu_capacity] = {};
    const std::int32_t n = gettemp(values, gpu_capacity);
    if (n == 0)
        return false;
    if (n < 0)
        return true;

    const std::int32_t taken = std::min({n, gpu_capacity, max_sensors});
    for (std::int32_t i = 0; i < taken; ++i) {
        const std::int32_t k = into.sensor_count;
        sensor& slot = into.sensors[k];
        format_sensor_name(slot.name, "GPU %d", k);
        slot.temperature = static_cast<float>(values[i]);
        ++into.sensor_count;
    }
    return true;
}

} // namespace kelvix::sources
