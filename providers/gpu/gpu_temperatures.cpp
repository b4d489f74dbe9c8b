/*
 * Selects temperature channels of awake GPUs and turns them into whole degrees and into a
 * description of those values. Both public functions walk the same device list with the same
 * filter and the same choice of first channel, so the description's slots match the order of the
 * values; a change to that selection must stay common to both.
 */
#include "gpu_temperatures.h"

#include "channel_description.h"

#include <algorithm>
#include <cmath>

namespace kelvix::providers {

bool is_gpu_driver(const std::string& name)
{
    return name == "amdgpu" || name == "radeon" || name == "nouveau";
}

namespace {

// The channel a GPU's value comes from; end() when it has none.
std::vector<temperature_channel>::const_iterator first_temperature(const hwmon_device& device)
{
    return std::find_if(device.temperatures.begin(), device.temperatures.end(),
                        [](const temperature_channel& c) { return is_kernel_millidegrees(c.millidegrees); });
}

bool is_awake_gpu(const hwmon_device& device)
{
    return is_gpu_driver(device.name) && !device.suspended;
}

} // namespace

std::vector<std::int32_t> gpu_temperatures(const std::vector<hwmon_device>& devices)
{
    std::vector<std::int32_t> degrees;
    for (const hwmon_device& device : devices) {
        if (!is_awake_gpu(device)) {
            continue;
        }
        const auto first = first_temperature(device);
        if (first != device.temperatures.end()) {
            const double celsius = static_cast<double>(first->millidegrees) / 1000.0;
            // Rounds to nearest, halves away from zero: 45500 gives 45.5 and then 46, where a
            // plain cast would give 45.
            degrees.push_back(static_cast<std::int32_t>(std::lround(celsius)));
        }
    }
    return degrees;
}

sensor_description describe_gpu_temperatures(const std::vector<hwmon_device>& devices, std::size_t capacity)
{
    sensor_description description;
    std::vector<described_sensor> others;
    int slot = 0;
    for (const hwmon_device& device : devices) {
        if (!is_awake_gpu(device)) {
            continue;
        }
        const auto first = first_temperature(device);
        for (auto channel = device.temperatures.begin(); channel != device.temperatures.end(); ++channel) {
            if (!is_kernel_millidegrees(channel->millidegrees)) {
                continue;
            }
            described_sensor sensor = describe_channel(device, *channel);
            // This channel passed the test first_temperature uses, so `first` is not end() here
            // and each GPU has exactly one channel that can take a slot.
            if (channel != first) {
                sensor.reason = unpublished_reason::extra;
                others.push_back(std::move(sensor));
            } else if (static_cast<std::size_t>(slot) < capacity) {
                // Slots count from 1. With capacity 1 and two GPUs, the first takes slot 1; for
                // the second, 1 < 1 fails and it is marked full.
                sensor.slot = ++slot;
                description.sensors.push_back(std::move(sensor));
            } else {
                sensor.reason = unpublished_reason::full;
                others.push_back(std::move(sensor));
            }
        }
    }
    // Sensors without a slot go last, so the list opens with slots 1, 2, 3 in order.
    description.sensors.insert(description.sensors.end(), others.begin(), others.end());
    return description;
}

} // namespace kelvix::providers
