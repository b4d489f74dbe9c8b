#include "cpu_machine_cache.h"

#include "cpu_packages.h"

#include <utility>

namespace kelvix::providers {

const cpu_machine& cpu_machine_cache::current(const std::string& sysfs_root)
{
    // Taken before the walk: a change during the walk shows at the next call.
    const bool changed = signature_.read_changed(sysfs_root);
    if (!machine_ || changed || !refresh_values()) {
        std::vector<logical_cpu> topology = read_cpu_topology(sysfs_root);
        core_cpus cores(topology);
        machine_ = cpu_machine{std::move(topology), read_sensor_tree(sysfs_root, is_cpu_temperature_driver),
                               std::move(cores)};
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
