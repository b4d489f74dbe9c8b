// The slots of one run of the publisher: planned when the sensor tree is
// read at start and again at SIGHUP, and kept in between, so that a device
// falling asleep, a channel that fails for a while or a device that goes
// never moves another sensor to another slot. Temperatures, fans and
// voltages have slots of their own, each planned by the same rules.
#pragma once

#include "sensor_tree.h"

#include "kelvix_contracts/sensor_description.h"
#include "kelvix_contracts/sensor_selection.h"

#include <set>
#include <string>
#include <vector>

namespace kelvix::providers {

class slot_plan {
public:
    // How many slots each kind has.
    struct capacity {
        std::size_t temperatures = 0;
        std::size_t fans = 0;
        std::size_t voltages = 0;
    };

    // Every sensor (fan, voltage) of `devices` in tree order, sleeping
    // devices' channels included as if awake (channels_while_asleep), less
    // those the patterns leave out (`excluded`), into the first slots of
    // its kind (then `full`).
    slot_plan(const std::vector<hwmon_device>& devices, const sensor_patterns& patterns, capacity slots);

    // The plan with the values of `devices`, a later read of the tree:
    // slotted entries first in slot order, then the others. An entry whose
    // device sleeps now is `asleep`, at 0; one that is not read (its file
    // fails, its device went) keeps its last value. Entries of the tree
    // that the plan lacks are left out until the next plan. Each entry that
    // goes, comes back or turns up is told once in `notices`.
    sensor_description fill(const std::vector<hwmon_device>& devices, std::vector<std::string>& notices);

    // Every entry the plan knows (for the patterns' check).
    const std::vector<described_sensor>& sensors() const { return temperatures_.entries; }
    std::vector<described_reading> readings() const;

    // What the plan keeps of one kind.
    template <class Entry>
    struct kind {
        std::vector<Entry> entries;      // slotted first, in slot order
        std::set<std::string> missing;   // told as not read
        std::set<std::string> unplanned; // told as turned up
    };

private:
    kind<described_sensor> temperatures_;
    kind<described_reading> fans_;
    kind<described_reading> voltages_;
};

// What decides the slots: the same key means every slot of every kind holds
// the same sensor as before.
std::string slot_map_key(const sensor_description& description);

} // namespace kelvix::providers
