/*
 * Gives slots to temperature channels in the order the devices and their channels arrive.
 * select_sensors describes each usable channel, tests it with matches_pattern, and either numbers
 * it or records why it has no slot. slot_map_key then reduces the result to a string that can be
 * compared with an earlier one.
 */
#include "sensor_selection.h"

#include "channel_description.h"

#include <algorithm>

#include <fnmatch.h>

namespace kelvix::providers {

bool matches_pattern(const std::string& pattern, const described_sensor& sensor)
{
    // Only the first colon separates: "chip:a:b" has the label pattern "a:b". Without a colon,
    // substr takes the whole pattern as the chip.
    const auto colon = pattern.find(':');
    const std::string chip = pattern.substr(0, colon);
    if (::fnmatch(chip.c_str(), sensor.chip.c_str(), 0) != 0) {
        return false;
    }
    if (colon == std::string::npos) {
        return true;
    }
    const std::string label = pattern.substr(colon + 1);
    const std::string& name = sensor.label.empty() ? sensor.channel : sensor.label;
    return ::fnmatch(label.c_str(), name.c_str(), 0) == 0;
}

sensor_description select_sensors(const std::vector<hwmon_device>& devices, const sensor_patterns& patterns,
                                  std::size_t slots)
{
    const auto any_match = [](const std::vector<std::string>& list, const described_sensor& sensor) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return matches_pattern(p, sensor); });
    };
    sensor_description description;
    std::vector<described_sensor> left_out;
    std::size_t used = 0;
    for (const hwmon_device& device : devices) {
        for (const temperature_channel& channel : device.temperatures) {
            if (!is_kernel_millidegrees(channel.millidegrees)) {
                continue; // no temperature: skipped as the tree reader skips it
            }
            described_sensor sensor = describe_channel(device, channel);
            // Patterns are tested before room, so an excluded sensor uses no slot and is never
            // marked full. A sensor that matches both lists is left out.
            if ((!patterns.only.empty() && !any_match(patterns.only, sensor)) || any_match(patterns.skip, sensor)) {
                sensor.reason = unpublished_reason::excluded;
                left_out.push_back(std::move(sensor));
            } else if (used == slots) {
                sensor.reason = unpublished_reason::full;
                left_out.push_back(std::move(sensor));
            } else {
                // The pre-increment makes the first slot 1, which leaves 0 to mean no slot.
                sensor.slot = static_cast<int>(++used);
                description.sensors.push_back(std::move(sensor));
            }
        }
    }
    description.sensors.insert(description.sensors.end(), left_out.begin(), left_out.end());
    return description;
}

std::string slot_map_key(const sensor_description& description)
{
    std::string key;
    for (const described_sensor& sensor : description.sensors) {
        if (sensor.slot > 0) {
            // The slot number is implied by position, since slotted sensors stand in slot order.
            // Readings, limits and labels are not part of the key, so a change in them alone
            // leaves it equal.
            key += sensor.chip + '\t' + sensor.device + '\t' + sensor.channel + '\n';
        }
    }
    return key;
}

} // namespace kelvix::providers
