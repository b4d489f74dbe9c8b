/*
 * Flattens a device and one of its channels into a description that holds its own strings and
 * values. Temperatures have their own function, while fans and voltages share describe_reading and
 * differ only in the channel prefix.
 */
#include "channel_description.h"

namespace kelvix::providers {

// Slot and reason keep their defaults here; describe_record sets them once it knows which entries
// fit the record.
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

namespace kelvix::providers {
namespace {

described_reading describe_reading(const hwmon_device& device, const reading_channel& channel, const char* prefix)
{
    described_reading reading;
    reading.chip = device.name;
    reading.device = device_name(device.identity);
    // The prefix and index rebuild the kernel's channel name: "in" with index 0 gives "in0", "fan"
    // with 2 gives "fan2".
    reading.channel = prefix + std::to_string(channel.index);
    reading.label = channel.label;
    reading.value = channel.value;
    reading.min = channel.min;
    reading.max = channel.max;
    reading.alarm = channel.alarm;
    return reading;
}

} // namespace

described_reading describe_fan(const hwmon_device& device, const reading_channel& channel)
{
    return describe_reading(device, channel, "fan");
}

described_reading describe_voltage(const hwmon_device& device, const reading_channel& channel)
{
    return describe_reading(device, channel, "in");
}

} // namespace kelvix::providers
