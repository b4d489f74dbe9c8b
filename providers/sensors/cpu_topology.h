// Which package and core each online logical CPU belongs to
// (<sysfs>/devices/system/cpu/cpuN/topology).
#pragma once

#include <string>
#include <vector>

namespace kelvix::providers {

struct logical_cpu {
    int number = 0;  // N of cpuN, as in /proc/stat
    int package = 0; // physical_package_id
    int core = 0;    // core_id, unique within its package only
};

// Ordered by CPU number. CPUs whose topology cannot be read (offline ones
// have none) are left out.
std::vector<logical_cpu> read_cpu_topology(const std::string& sysfs_root);

} // namespace kelvix::providers
