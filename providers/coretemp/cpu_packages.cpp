/*
 * Turns hwmon devices into CPU packages by trying three sources in turn, Intel, AMD, then thermal
 * zones, where an empty result means try the next. Intel channels carry core numbers in their
 * labels, so the devices alone are enough. AMD devices and zones give one temperature per die, so
 * both go through packages_of_dies, which spreads each reading over the cores of the topology.
 * Readings that fail is_kernel_millidegrees are dropped before a package is built.
 */
#include "cpu_packages.h"

#include "amd_die_temperature.h"
#include "bounded_read.h"
#include "channel_description.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace kelvix::providers {
namespace {

bool is_intel(const std::string& name)
{
    return name == "coretemp";
}
bool is_amd(const std::string& name)
{
    return name == "k10temp" || name == "zenpower";
}

// Thermal zones that measure the CPU, best first; acpitz is the machine's
// (often the CPU's neighbourhood), so it comes last.
constexpr const char* cpu_zones[] = {"cpu_thermal", "soc_thermal", "x86_pkg_temp", "acpitz"};

bool is_cpu_zone(const std::string& name)
{
    return std::find(std::begin(cpu_zones), std::end(cpu_zones), name) != std::end(cpu_zones);
}

// The number after `prefix` in a channel label such as "Core 12".
std::optional<int> label_number(std::string_view label, std::string_view prefix)
{
    if (label.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const auto number = parse_integer(label.substr(prefix.size()));
    // Signed numbers are refused: "Core 12" gives 12, while "Core -1" and "Core +1" give nothing.
    if (!number || *number < 0 || label.substr(prefix.size(), 1) == "+") {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

std::optional<cpu_package> intel_package(const hwmon_device& device)
{
    cpu_package package;
    const temperature_channel* package_channel = nullptr;
    for (const temperature_channel& channel : device.temperatures) {
        if (!is_kernel_millidegrees(channel.millidegrees)) {
            continue;
        }
        if (const auto core = label_number(channel.label, "Core ")) {
            package.cores.push_back({*core, channel.millidegrees, describe_channel(device, channel)});
        } else if (const auto id = label_number(channel.label, "Package id ")) {
            package.package_id = *id;
            package_channel = &channel;
        }
    }
    std::sort(package.cores.begin(), package.cores.end(),
              [](const cpu_core& a, const cpu_core& b) { return a.core_id < b.core_id; });
    // Decided after the loop, since the package channel becomes an entry only if no core was
    // found. Beside real cores it is an extra, so it takes no core's place.
    if (package_channel) {
        const described_sensor sensor = describe_channel(device, *package_channel);
        if (package.cores.empty()) {
            package.cores.push_back({unknown_id, package_channel->millidegrees, sensor}); // no per-core sensors
        } else {
            package.extras.push_back(sensor);
        }
    }
    // No usable channel had a core or package label, so the device yields no package and does not
    // end the search in find_cpu_packages.
    if (package.cores.empty()) {
        return std::nullopt;
    }
    return package;
}

std::vector<cpu_package> intel_packages(const std::vector<hwmon_device>& devices)
{
    std::vector<cpu_package> packages;
    for (const hwmon_device& device : devices) {
        if (is_intel(device.name)) {
            if (auto package = intel_package(device)) {
                packages.push_back(std::move(*package));
            }
        }
    }
    // Devices come in identity order (coretemp.0, coretemp.1, ...); the
    // package id, when labelled, is the better key. Unknown ids go last.
    std::stable_sort(packages.begin(), packages.end(), [](const cpu_package& a, const cpu_package& b) {
        // As unsigned, unknown_id (-1) becomes the largest value, so ids 1, -1, 0 sort as 0, 1,
        // -1.
        const unsigned key_a = static_cast<unsigned>(a.package_id);
        const unsigned key_b = static_cast<unsigned>(b.package_id);
        return key_a < key_b;
    });
    return packages;
}

// Ordered by package before core, because core ids can repeat across packages and the split over
// dies walks the cores in this order.
struct topology_core {
    int package;
    int core;
    bool operator<(const topology_core& other) const
    {
        return package != other.package ? package < other.package : core < other.core;
    }
};

struct die {
    long millidegrees;
    described_sensor sensor;
};

// Each die's temperature goes to every core the topology places on it.
std::vector<cpu_package> packages_of_dies(const std::vector<die>& dies, const std::vector<logical_cpu>& topology)
{
    // Sets drop the duplicates that hardware threads bring: two logical CPUs of package 0, core 3
    // leave one core. Both iterate in ascending order, which the pairing below relies on.
    std::set<topology_core> cores;
    std::set<int> package_ids;
    for (const logical_cpu& cpu : topology) {
        cores.insert({cpu.package, cpu.core});
        package_ids.insert(cpu.package);
    }

    if (dies.empty()) {
        return {}; // no CPU temperature (a VM, a container): the topology alone says nothing
    }
    std::vector<cpu_package> packages(dies.size());
    const auto core_of = [&dies](int core_id, std::size_t die) {
        return cpu_core{core_id, dies[die].millidegrees, dies[die].sensor};
    };
    // Without a topology each die keeps one entry with unknown ids, and its load comes out as 0
    // because there is no CPU to average.
    if (cores.empty()) {
        for (std::size_t die = 0; die < dies.size(); ++die) {
            packages[die].cores.push_back(core_of(unknown_id, die));
        }
        return packages;
    }
    if (package_ids.size() == dies.size()) {
        // One driver instance per socket (Zen 2 and later): pair them in order.
        auto id = package_ids.begin();
        for (std::size_t die = 0; die < dies.size(); ++die, ++id) {
            packages[die].package_id = *id;
            for (const topology_core& core : cores) {
                if (core.package == *id) {
                    packages[die].cores.push_back(core_of(core.core, die));
                }
            }
        }
        return packages;
    }
    // Several dies per socket, each with its own driver instance (first
    // generation multi-die parts): the cores split evenly over the dies.
    const std::size_t per_die = std::max<std::size_t>(1, cores.size() / dies.size());
    // One iterator runs on through all dies, so no core is given twice: of 16 cores over 4 dies,
    // the first die takes the first 4 in order, the second the next 4.
    auto core = cores.begin();
    for (std::size_t die = 0; die < dies.size(); ++die) {
        for (std::size_t taken = 0; taken < per_die && core != cores.end(); ++taken, ++core) {
            packages[die].package_id = core->package;
            packages[die].cores.push_back(core_of(core->core, die));
        }
        // With 3 cores and 4 dies, per_die is 1 and the last die finds none left; it still gets
        // one entry, so its temperature is not lost.
        if (packages[die].cores.empty()) {
            packages[die].cores.push_back(core_of(unknown_id, die));
        }
    }
    return packages;
}

std::vector<cpu_package> amd_packages(const std::vector<hwmon_device>& devices,
                                      const std::vector<logical_cpu>& topology)
{
    std::vector<die> dies; // one per device in identity order
    for (const hwmon_device& device : devices) {
        if (is_amd(device.name)) {
            if (const temperature_channel* channel = amd_die_channel(device)) {
                dies.push_back({channel->millidegrees, describe_channel(device, *channel)});
            }
        }
    }
    return packages_of_dies(dies, topology);
}

// The machine's best CPU thermal zone, as one die.
std::vector<cpu_package> zone_packages(const std::vector<hwmon_device>& devices,
                                       const std::vector<logical_cpu>& topology)
{
    // Zone preference is the outer loop, so it outranks device order: cpu_thermal wins even when
    // acpitz is listed first. A zone without a usable channel is passed over for the next.
    for (const char* zone : cpu_zones) {
        for (const hwmon_device& device : devices) {
            if (device.name != zone) {
                continue;
            }
            for (const temperature_channel& channel : device.temperatures) {
                if (is_kernel_millidegrees(channel.millidegrees)) {
                    return packages_of_dies({{channel.millidegrees, describe_channel(device, channel)}}, topology);
                }
            }
        }
    }
    return {};
}

} // namespace

// The machine cache passes this test to read_sensor_tree, so a driver name added to one of the
// searches here must be accepted by it too.
bool is_cpu_temperature_driver(const std::string& name)
{
    return is_intel(name) || is_amd(name) || is_cpu_zone(name);
}

std::vector<cpu_package> find_cpu_packages(const std::vector<hwmon_device>& devices,
                                           const std::vector<logical_cpu>& topology)
{
    // Emptiness, not the absence of a device, moves the search on: a coretemp device with no
    // usable channel still lets the AMD drivers answer.
    if (auto packages = intel_packages(devices); !packages.empty()) {
        return packages;
    }
    if (auto packages = amd_packages(devices, topology); !packages.empty()) {
        return packages;
    }
    return zone_packages(devices, topology);
}

} // namespace kelvix::providers
