// CPU packages and their core temperatures, from the CPU drivers' hwmon
// devices: Intel "coretemp" (per core) and AMD "k10temp" / "zenpower" (per
// die, shared by the die's cores).
#pragma once

#include "cpu_topology.h"
#include "sensor_tree.h"

#include "kelvix_contracts/sensor_description.h"

#include <string>
#include <vector>

namespace kelvix::providers {

inline constexpr int unknown_id = -1;

struct cpu_core {
    int core_id = unknown_id; // the kernel's core_id; unknown when the temperature is the package's
    long millidegrees = 0;
    described_sensor sensor; // the channel the temperature comes from
};

struct cpu_package {
    int package_id = unknown_id; // physical_package_id
    std::vector<cpu_core> cores; // by core id
    // Channels of the package's device that are no core's: Intel's
    // "Package id N" (when the package has per-core sensors too).
    std::vector<described_sensor> extras;
};

// The CPU drivers, and the thermal zones that stand in for them on machines
// without one (cpu_thermal, soc_thermal, x86_pkg_temp, acpitz).
bool is_cpu_temperature_driver(const std::string& name);

// One package per CPU device that has a temperature, in package order.
// Intel packages take their cores from the "Core N" channels, gaps in the
// numbering closed up. AMD reports one die temperature, given to each core
// the topology places on that die (or one entry when the topology is
// unknown). Intel wins when both kinds are present. Without either, the
// first thermal zone of a CPU (cpu_thermal, then soc_thermal, x86_pkg_temp,
// and acpitz as a last resort) is one die for every core.
std::vector<cpu_package> find_cpu_packages(const std::vector<hwmon_device>& devices,
                                           const std::vector<logical_cpu>& topology);

} // namespace kelvix::providers
