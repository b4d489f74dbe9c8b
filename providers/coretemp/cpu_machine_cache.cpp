#include "cpu_machine_cache.h"

#include "cpu_packages.h"

namespace kelvix::providers {

const cpu_machine& cpu_machine_cache::current(const std::string& sysfs_root)
{
    // Taken before the walk: a change during the walk shows at the next call.
    const bool changed = signature_.read_changed(sysfs_root);
    if (!machine_ || changed || !refresh_values()) {
        machine_ = cpu_machine{core_cpus(read_cpu_topology(sysfs_root)),
                               read_sensor_tree(sysfs_root, is_cpu_temperature_driver)};
    }
    return *machine_;
}

bool cpu_machine_cache::refresh_values()
{
    for (hwmon_device& device : machine_->devices) {
        if (!reread_values(device)) {
            return false;
        }
    }
    return true;
}

} // namespace kelvix::providers
