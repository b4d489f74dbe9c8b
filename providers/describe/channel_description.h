// The description of one channel of the sensor tree.
#pragma once

#include "sensor_tree.h"

#include "kelvix_contracts/sensor_description.h"

namespace kelvix::providers {

// Chip, device, channel, label, value and limits; no slot yet.
described_sensor describe_channel(const hwmon_device& device, const temperature_channel& channel);
described_reading describe_fan(const hwmon_device& device, const reading_channel& channel);
described_reading describe_voltage(const hwmon_device& device, const reading_channel& channel);

} // namespace kelvix::providers
