// Which channel of an AMD CPU driver stands for the die.
#pragma once

#include "sensor_tree.h"

#include <optional>

namespace kelvix::providers {

// k10temp and zenpower both offer Tctl, the value fan control uses, which on
// some models carries a fixed offset above the real temperature. Preferred,
// in order: Tdie (present exactly on models with an offset), the hottest
// Tccd (one per chiplet), Tctl (offset-free when Tdie is absent), then the
// first channel. Nothing when the device has no readable channel.
const temperature_channel* amd_die_channel(const hwmon_device& device); // nullptr: none

} // namespace kelvix::providers
