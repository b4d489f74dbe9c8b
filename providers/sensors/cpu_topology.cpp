/*
 * Walks the CPU folder of a sysfs tree, takes the number from each "cpuN" name, and pairs it with
 * the package and core ids read from that entry. A folder that cannot be opened gives an empty
 * list.
 */
#include "cpu_topology.h"

#include "bounded_read.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace kelvix::providers {
namespace {

std::optional<int> cpu_number(const char* entry)
{
    const std::string_view name(entry);
    if (name.size() <= 3 || name.substr(0, 3) != "cpu") {
        return std::nullopt;
    }
    const auto number = parse_integer(name.substr(3));
    // parse_integer accepts a sign, so "cpu+1" would pass as CPU 1 and "cpu-0" as CPU 0; "cpufreq"
    // has already failed to parse.
    if (!number || *number < 0 || name[3] == '+' || name[3] == '-') {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

} // namespace

std::vector<logical_cpu> read_cpu_topology(const std::string& sysfs_root)
{
    std::vector<logical_cpu> cpus;
    const std::string cpu_folder = sysfs_root + "/devices/system/cpu";
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(cpu_folder.c_str()), &::closedir);
    if (!directory) {
        return cpus;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const auto number = cpu_number(entry->d_name);
        if (!number) {
            continue;
        }
        const std::string topology = cpu_folder + "/" + entry->d_name + "/topology/";
        const auto package = read_integer_attribute(topology + "physical_package_id");
        const auto core = read_integer_attribute(topology + "core_id");
        if (package && core) {
            cpus.push_back({*number, static_cast<int>(*package), static_cast<int>(*core)});
        }
    }
    // readdir promises no order, so the ascending order has to be made here.
    std::sort(cpus.begin(), cpus.end(), [](const logical_cpu& a, const logical_cpu& b) { return a.number < b.number; });
    return cpus;
}

} // namespace kelvix::providers
