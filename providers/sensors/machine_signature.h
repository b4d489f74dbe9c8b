// A cheap look at what, on a machine, changes when its CPUs or its hwmon
// devices change, so that a reader can keep what it walked until then.
#pragma once

#include <string>
#include <vector>

namespace kelvix::providers {

// The sysfs root, the content of devices/system/cpu/online and the entries
// of class/hwmon with their inodes ("." and ".." included: the kernel gives
// a device that goes and comes back a new node, and a tree rebuilt at the
// same root has other folders). A missing file or folder is part of the
// signature, not an error. Its buffers are kept from read to read, so an
// unchanged machine costs no allocation.
class machine_signature {
public:
    // Reads the signature of the machine at `sysfs_root` now (one read of
    // the online CPU list, one listing of class/hwmon) and keeps it. True
    // when it differs from the one read before, and on the first read.
    bool read_changed(const std::string& sysfs_root);

private:
    bool read_ = false;
    std::string sysfs_root_;
    std::string cpus_online_path_; // of sysfs_root_, built once
    std::string hwmon_path_;
    // "1" and the file's bytes, or "0" when it gives none.
    std::string cpus_online_;
    // Per entry, in the order the folder lists them: the inode's bytes, the
    // name, a NUL. Empty when there is no folder. Only the entry's identity
    // goes in, not the folder's cookies, so only a real change counts.
    std::string hwmon_entries_;
    std::string scratch_;         // the reading being compared
    std::vector<char> directory_; // getdents buffer
};

} // namespace kelvix::providers
