// Which sensors of the machine fill SpeedFan's 32 slots: every temperature
// channel in tree order, less those the user's patterns leave out, until
// the slots are full.
#pragma once

#include "sensor_description.h"
#include "sensor_tree.h"

#include <string>
#include <vector>

namespace kelvix::providers {

struct sensor_patterns {
    // CHIP or CHIP:LABEL, shell wildcards allowed ("coretemp:*",
    // "nct6798:AUXTIN*"); a channel without a label matches by its channel
    // name ("jc42:temp1"). A pattern without ':' matches every label.
    std::vector<std::string> only; // when any: a sensor must match one
    std::vector<std::string> skip; // a sensor matching one is left out
};

bool matches_pattern(const std::string& pattern, const described_sensor& sensor);

// Every sensor of `devices` (suspended devices have none), slotted ones
// first in slot order, then the ones left out: `excluded` by the patterns,
// `full` beyond `slots`. Generation 0: the caller sets it.
sensor_description select_sensors(const std::vector<hwmon_device>& devices, const sensor_patterns& patterns,
                                  std::size_t slots);

// What decides the slots: the same key means every slot holds the same
// sensor as before.
std::string slot_map_key(const sensor_description& description);

} // namespace kelvix::providers
