#include "gpu_temperatures.h"

#include <algorithm>
#include <cmath>

namespace kelvix::providers {

bool is_gpu_driver(const std::string& name) { return name == "amdgpu" || name == "radeon" || name == "nouveau"; }

std::vector<std::int32_t> gpu_temperatures(const std::vector<hwmon_device>& devices)
{
    std::vector<std::int32_t> degrees;
    for (const hwmon_device& device : devices) {
        if (!is_gpu_driver(device.name) || device.suspended) {
            continue;
        }
        const auto first = std::find_if(device.temperatures.begin(), device.temperatures.end(),
                                        [](const temperature_channel& c) { return is_kernel_millidegrees(c.millidegrees); });
        if (first != device.temperatures.end()) {
            const double celsius = static_cast<double>(first->millidegrees) / 1000.0;
            degrees.push_back(static_cast<std::int32_t>(std::lround(celsius)));
        }
    }
    return degrees;
}

} // namespace kelvix::providers
