/*
 * Turns the GPU library's integer values into named sensors, appended at sensor_count.
 */
#include "gpu_result.h"

#include "sensor_name.h"

#include <algorithm>

namespace kelvix::sources {

bool parse_gpu_result(const std::int32_t* values, std::int32_t n, reading& into)
{
    if (n == 0)
        return false;
    if (n < 0)
        return true;

    // The reported n may exceed the array: with n = 40 the loop still stops at the smaller of
    // gpu_value_capacity and 32.
    const std::int32_t taken = std::min({n, gpu_value_capacity, max_sensors});
    for (std::int32_t i = 0; i < taken; ++i) {
        const std::int32_t k = into.sensor_count;
        sensor& slot = into.sensors[k];
        gpu_names.copy_to(slot.name, k);
        slot.temperature = static_cast<float>(values[i]);
        ++into.sensor_count;
    }
    return true;
}

} // namespace kelvix::sources
