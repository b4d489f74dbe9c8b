// A cheap look at what, on a machine, changes when its CPUs or its hwmon
// devices change, so that a reader can keep what it walked until then.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kelvix::providers {

struct machine_signature {
    std::string sysfs_root;
    std::optional<std::string> cpus_online; // devices/system/cpu/online
    // The entries of class/hwmon with their inodes, "." and ".." included:
    // the kernel gives a device that goes and comes back a new node, and a
    // tree rebuilt at the same root has other folders.
    std::vector<std::pair<std::string, ino_t>> hwmon_entries; // by name

    bool operator==(const machine_signature& other) const;
    bool operator!=(const machine_signature& other) const { return !(*this == other); }
};

// One read of the online CPU list and one listing of class/hwmon. A missing
// file or folder is part of the signature, not an error.
machine_signature read_machine_signature(const std::string& sysfs_root);

} // namespace kelvix::providers
