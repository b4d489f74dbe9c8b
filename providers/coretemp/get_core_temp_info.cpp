// "fnGetCoreTempInfoAlt": the Core Temp SDK's entry, answered from the
// kernel's CPU temperature drivers and /proc/stat.
#include "bounded_read.h"
#include "core_loads.h"
#include "core_temp_record.h"
#include "cpu_load.h"
#include "cpu_machine_cache.h"
#include "cpu_packages.h"
#include "description_store.h"

#include "kelvix_contracts/machine_paths.h"
#include "kelvix_contracts/sensor_description_entry.h"

#include <mutex>
#include <type_traits>

namespace kelvix::providers {
namespace {

constexpr std::size_t proc_stat_max_bytes = 1 << 20; // the cpuN lines come first; ample

// What outlives a call: the machine's CPU part, and the counters the loads
// (shares since the previous call) come from. Calls are rare and short, so
// one lock serves both.
std::mutex state_mutex;
cpu_machine_cache machine_cache;
cpu_load_tracker tracker;
// Under the same lock, kept so that a call allocates nothing for the loads.
std::string proc_stat_text;
std::vector<cpu_counters> proc_stat_cpus; // handed back empty by the tracker

description_store last_description;

const std::vector<cpu_share>& sample_loads()
{
    read_bounded(proc_stat_path(), proc_stat_max_bytes, proc_stat_text); // empty when unreadable: no loads
    parse_proc_stat(proc_stat_text, proc_stat_cpus);
    return tracker.sample(proc_stat_cpus);
}

// The record's entries in its order (CPU by CPU, then core by core), the
// cores a CPU was cut to (the smallest one's count) as left out, and each
// package's own temperature as an extra.
sensor_description describe_record(const std::vector<cpu_package>& packages, const core_temp_shape& shape)
{
    sensor_description description;
    std::vector<described_sensor> left_out;
    int slot = 0;
    for (std::size_t cpu = 0; cpu < packages.size(); ++cpu) {
        const auto& cores = packages[cpu].cores;
        for (std::size_t core = 0; core < cores.size(); ++core) {
            described_sensor sensor = cores[core].sensor;
            if (cpu < shape.cpus && core < shape.cores_per_cpu) {
                sensor.slot = ++slot;
                description.sensors.push_back(std::move(sensor));
            } else {
                sensor.reason = unpublished_reason::full;
                left_out.push_back(std::move(sensor));
            }
        }
    }
    for (const cpu_package& package : packages) {
        for (described_sensor extra : package.extras) {
            extra.reason = unpublished_reason::extra;
            left_out.push_back(std::move(extra));
        }
    }
    description.sensors.insert(description.sensors.end(), left_out.begin(), left_out.end());
    return description;
}

bool fill_record(unsigned char* record)
{
    const std::lock_guard<std::mutex> lock(state_mutex);
    const cpu_machine& machine = machine_cache.current(sysfs_root());
    const auto packages = find_cpu_packages(machine.devices, machine.cores.topology());
    const std::vector<cpu_share>& shares = sample_loads();

    std::vector<std::vector<core_entry>> cpus;
    for (const cpu_package& package : packages) {
        std::vector<core_entry>& entries = cpus.emplace_back();
        for (const cpu_core& core : package.cores) {
            entries.push_back({static_cast<float>(core.millidegrees) / 1000.0f,
                               machine.cores.load_percent(package.package_id, core.core_id, shares)});
        }
    }
    write_core_temp_record(record, cpus);
    last_description.keep(describe_record(packages, shape_of_core_temp_record(cpus)));
    return !cpus.empty();
}

} // namespace
} // namespace kelvix::providers

// Returns false, with the record cleared, when the machine exposes no CPU
// temperature. Nothing in here throws past this boundary: the process ends
// instead (noexcept), as it would for any allocation failure in the host.
extern "C" __attribute__((visibility("default"))) bool fnGetCoreTempInfoAlt(void* record) noexcept
{
    if (record == nullptr) {
        return false;
    }
    return kelvix::providers::fill_record(static_cast<unsigned char*>(record));
}

// The description of the record filled last (see providers/README.md), for
// hosts that want to say what each entry is; the plugin never asks.
extern "C" __attribute__((visibility("default"))) std::size_t
KELVIX_SENSOR_DESCRIPTION_ENTRY(char* buffer, std::size_t capacity) noexcept
{
    return kelvix::providers::last_description.copy_to(buffer, capacity);
}
static_assert(
    std::is_convertible_v<decltype(&KELVIX_SENSOR_DESCRIPTION_ENTRY), kelvix::contracts::sensor_description_fn>,
    "the description entry has the contract's type");
