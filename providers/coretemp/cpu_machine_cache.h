// The CPU part of the machine, kept between calls of "fnGetCoreTempInfoAlt":
// walking the topology and the hwmon tree costs far more than reading the
// few values that change.
#pragma once

#include "core_loads.h"
#include "cpu_topology.h"
#include "machine_signature.h"
#include "sensor_tree.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvix::providers {

struct cpu_machine {
    core_cpus cores;                   // the topology, and its CPUs by core
    std::vector<hwmon_device> devices; // the CPU temperature devices, as read_sensor_tree orders them
};

// Not thread-safe: the caller holds one lock around it.
class cpu_machine_cache {
public:
    // The machine at `sysfs_root` with every value read now. The topology
    // and the devices are those of the previous call while the machine's
    // signature is unchanged and every channel reads as it did; otherwise
    // (another root, a CPU going offline, a device added or removed, a
    // value file that fails) they are read again.
    const cpu_machine& current(const std::string& sysfs_root);

private:
    bool refresh_values();

    machine_signature signature_;
    std::optional<cpu_machine> machine_;
};

} // namespace kelvix::providers
