#include "machine_signature.h"

#include "bounded_read.h"

#include <algorithm>
#include <memory>

#include <dirent.h>

namespace kelvix::providers {

bool machine_signature::operator==(const machine_signature& other) const
{
    return sysfs_root == other.sysfs_root && cpus_online == other.cpus_online && hwmon_entries == other.hwmon_entries;
}

machine_signature read_machine_signature(const std::string& sysfs_root)
{
    machine_signature signature;
    signature.sysfs_root = sysfs_root;
    signature.cpus_online = read_attribute(sysfs_root + "/devices/system/cpu/online");
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir((sysfs_root + "/class/hwmon").c_str()), &::closedir);
    if (!directory) {
        return signature;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        signature.hwmon_entries.emplace_back(entry->d_name, entry->d_ino);
    }
    std::sort(signature.hwmon_entries.begin(), signature.hwmon_entries.end());
    return signature;
}

} // namespace kelvix::providers
