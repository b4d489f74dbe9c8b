#include "channel_description.h"

namespace kelvix::providers {

described_sensor describe_channel(const hwmon_device& device, const temperature_channel& channel)
{
    described_sensor sensor;
    sensor.chip = device.name;
    sensor.device = device_name(device.identity);
    sensor.channel = "temp" + std::to_string(channel.index);
    sensor.label = channel.label;
    sensor.millidegrees = channel.millidegrees;
    sensor.max = channel.max;
    sensor.crit = channel.crit;
    sensor.min = channel.min;
    sensor.alarm = channel.alarm;
    return sensor;
}

} // namespace kelvix::providers
