// The slots of one run of the publisher: planned when the sensor tree is
// read at start and again at SIGHUP, and kept in between, so that a device
// falling asleep, a channel that fails for a while or a device that goes
// never moves another sensor to another slot.
#pragma once

#include "sensor_description.h"
#include "sensor_selection.h"
#include "sensor_tree.h"

#include <set>
#include <string>
#include <vector>

namespace kelvix::providers {

class slot_plan {
public:
    // Every sensor of `devices` in tree order, sleeping devices' channels
    // included as if awake (channels_while_asleep), less those the patterns
    // leave out (`excluded`), into the first `slots` slots (then `full`).
    slot_plan(const std::vector<hwmon_device>& devices, const sensor_patterns& patterns, std::size_t slots);

    // The plan with the values of `devices`, a later read of the tree:
    // slotted sensors first in slot order, then the others. A sensor whose
    // device sleeps now is `asleep`, at 0; one that is not read (its file
    // fails, its device went) keeps its last value. Sensors of the tree
    // that the plan lacks are left out until the next plan. Each sensor that
    // goes, comes back or turns up is told once in `notices`.
    sensor_description fill(const std::vector<hwmon_device>& devices, std::vector<std::string>& notices);

    // Every sensor the plan knows (for the patterns' check).
    const std::vector<described_sensor>& sensors() const { return sensors_; }

private:
    std::vector<described_sensor> sensors_; // slotted first, in slot order
    std::set<std::string> missing_;         // told as not read
    std::set<std::string> unplanned_;       // told as turned up
};

// What decides the slots: the same key means every slot holds the same
// sensor as before.
std::string slot_map_key(const sensor_description& description);

} // namespace kelvix::providers
