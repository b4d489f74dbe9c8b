#include "cpu_machine_cache.h"

#include "cpu_packages.h"

#include <utility>

namespace kelvix::providers {

const cpu_machine& cpu_machine_cache::current(const std::string& sysfs_root)
{
    // Taken before the walk: a change during the walk shows at the next call.
    machine_signature now = read_machine_signature(sysfs_root);
    if (!machine_ || now != signature_ || !refresh_values()) {
        signature_ = std::move(now);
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
