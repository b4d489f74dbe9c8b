// The CPU package grouping of libGetCoreTempInfo.so, fed hwmon devices of
// the CPU drivers (and others) and a CPU topology built from the bytes, then
// written into the Core Temp record as the provider writes it.
#include "core_loads.h"
#include "core_temp_record.h"
#include "cpu_packages.h"
#include "expect.h"
#include "le_bytes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace kelvix::fuzz;
using namespace kelvix::providers;

namespace {

// Small numbers mostly, so that ids meet; sometimes any int.
int some_id(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 7) : in.ConsumeIntegral<int>();
}

long some_millidegrees(FuzzedDataProvider& in)
{
    // Case 0 spans exactly the range that valid() accepts, both ends included; case 2 sits one
    // step below it, and the default gives everyday readings of 20 to 100 degrees.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<long>(-273150, 2147483647);
    case 1: return in.ConsumeIntegral<long>(); // mostly no temperature
    case 2: return -273151;                    // just below absolute zero
    default: return in.ConsumeIntegralInRange<long>(20000, 100000);
    }
}

// What a channel label says to the grouping.
enum class label_kind { core, package, other };

// Draws a channel label and reports through kind how the checks must count it. Near misses such as
// a sign, a missing number or one too large for an int stay other, so a grouping that took them
// for cores would fail the count in check_intel.
std::string some_label(FuzzedDataProvider& in, label_kind& kind)
{
    // Needed because the caller passes a value-initialized element, which is core, the first
    // enumerator.
    kind = label_kind::other;
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0: kind = label_kind::core; return "Core " + std::to_string(in.ConsumeIntegralInRange<int>(0, 4095));
    case 1: kind = label_kind::package; return "Package id " + std::to_string(in.ConsumeIntegralInRange<int>(0, 7));
    case 2: return "Tdie";
    case 3: return "Tctl";
    case 4: return "Tccd" + std::to_string(in.ConsumeIntegralInRange<int>(1, 8));
    case 5: return "";
    case 6: return "Core -1";
    case 7: return "Core +1";
    case 8: return "Package id x";
    case 9: return "Core ";
    case 10: return "Core 99999999999999999999";
    // The trailing # keeps a random string from being a real label by chance: "Core 5" turns into
    // "Core 5#".
    default: return in.ConsumeRandomLengthString(12) + "#"; // never a label the grouping knows
    }
}

// The checks count coretemp as Intel, k10temp and zenpower as AMD, and the other names as neither.
const char* const driver_names[] = {"coretemp", "k10temp", "zenpower", "acpitz", "nvme", ""};

// The input for find_cpu_packages together with the answers the checks need. kinds[d][c] describes
// devices[d].temperatures[c], so both must grow in step.
struct fuzzed_machine {
    std::vector<hwmon_device> devices;
    std::vector<std::vector<label_kind>> kinds; // per device, per channel
    std::vector<logical_cpu> topology;
};

// Builds the machine from the fuzz bytes. Once these run out, a ranged draw gives its lower bound,
// so an empty input makes a machine with no devices and no CPUs.
fuzzed_machine make_machine(FuzzedDataProvider& in)
{
    fuzzed_machine machine;
    const int device_count = in.ConsumeIntegralInRange<int>(0, 6);
    for (int d = 0; d < device_count; ++d) {
        hwmon_device device;
        device.name = driver_names[in.ConsumeIntegralInRange<std::size_t>(0, std::size(driver_names) - 1)];
        device.number = d;
        device.identity = "devices/platform/fuzz." + std::to_string(d);
        std::vector<label_kind>& kinds = machine.kinds.emplace_back();
        const int channels = in.ConsumeIntegralInRange<int>(0, 12);
        for (int c = 0; c < channels; ++c) {
            temperature_channel channel;
            channel.index = c + 1;
            // Adds the kind in the same pass as the channel, which keeps the two lists the same
            // length.
            channel.label = some_label(in, kinds.emplace_back());
            channel.millidegrees = some_millidegrees(in);
            device.temperatures.push_back(std::move(channel));
        }
        machine.devices.push_back(std::move(device));
    }
    const int cpus = in.ConsumeIntegralInRange<int>(0, 64);
    for (int n = 0; n < cpus; ++n) {
        // CPU numbers are unique and run from 0 without gaps, while the ids may repeat or be
        // negative. A braced list is evaluated left to right, so the same bytes always build the
        // same topology.
        machine.topology.push_back({n, some_id(in), some_id(in)});
    }
    return machine;
}

// The range of usable temperatures, from absolute zero to the largest 32-bit signed value. The
// expected counts leave out channels beyond it.
bool valid(long millidegrees)
{
    return millidegrees >= -273150 && millidegrees <= 2147483647;
}

// Per Intel device that yields a package: its count of cores.
std::vector<std::size_t> intel_core_counts(const fuzzed_machine& machine)
{
    // Two valid channels labelled "Core 3" count as two cores, since the numbers are not compared.
    // A device with only a valid "Package id 0" counts as one core, and one with only "Tdie" gives
    // no entry.
    std::vector<std::size_t> counts;
    for (std::size_t d = 0; d < machine.devices.size(); ++d) {
        if (machine.devices[d].name != "coretemp")
            continue;
        std::size_t cores = 0;
        bool package = false;
        for (std::size_t c = 0; c < machine.devices[d].temperatures.size(); ++c) {
            if (!valid(machine.devices[d].temperatures[c].millidegrees))
                continue;
            cores += machine.kinds[d][c] == label_kind::core;
            package = package || machine.kinds[d][c] == label_kind::package;
        }
        if (cores > 0 || package)
            counts.push_back(std::max<std::size_t>(cores, 1));
    }
    return counts;
}

// Die temperatures candidates per AMD device with any temperature.
std::vector<std::set<long>> amd_dies(const fuzzed_machine& machine)
{
    // Labels are ignored here: each valid temperature of a device is a candidate, because
    // check_amd asks only that the chosen value is among them. The list follows device order,
    // which check_amd relies on when it pairs dies[p] with packages[p].
    std::vector<std::set<long>> dies;
    for (const hwmon_device& device : machine.devices) {
        if (device.name != "k10temp" && device.name != "zenpower")
            continue;
        std::set<long> values;
        for (const temperature_channel& channel : device.temperatures)
            if (valid(channel.millidegrees))
                values.insert(channel.millidegrees);
        if (!values.empty())
            dies.push_back(std::move(values));
    }
    return dies;
}

void check_intel(const std::vector<cpu_package>& packages, std::vector<std::size_t> expected)
{
    // Both lists are sorted before they are compared, so the order of the packages does not
    // matter: counts of 4 and 2 match an expected 2 and 4. The expected list is a copy, which
    // leaves the caller's untouched.
    std::vector<std::size_t> counts;
    for (const cpu_package& package : packages) {
        counts.push_back(package.cores.size());
        for (std::size_t i = 1; i < package.cores.size(); ++i)
            expect(package.cores[i - 1].core_id <= package.cores[i].core_id, "Intel cores in core-id order");
    }
    std::sort(counts.begin(), counts.end());
    std::sort(expected.begin(), expected.end());
    expect(counts == expected, "one Intel package per device with a core or package sensor, one core per Core N");
}

void check_amd(const fuzzed_machine& machine, const std::vector<cpu_package>& packages)
{
    const std::vector<std::set<long>> dies = amd_dies(machine);
    // Without a die temperature a CPU thermal zone may stand in: the counts
    // are then the zones', not the dies'.
    if (dies.empty())
        return;
    // This comes before the loop below, which indexes dies by package number.
    expect(packages.size() == dies.size(), "one AMD package per driver instance with a temperature");
    if (dies.empty())
        return; // no CPU temperature driver: the topology alone gives nothing
    // Sets fold the threads of one core into a single entry. The package is part of the key
    // because two sockets may both have a core 0.
    std::set<std::pair<int, int>> topology_cores;
    std::set<int> topology_packages;
    for (const logical_cpu& cpu : machine.topology) {
        topology_cores.insert({cpu.package, cpu.core});
        topology_packages.insert(cpu.package);
    }
    std::size_t cores = 0;
    for (std::size_t p = 0; p < packages.size(); ++p) {
        for (const cpu_core& core : packages[p].cores) {
            expect(dies[p].count(core.millidegrees) == 1, "every core of a die has one of its temperatures");
            expect(core.millidegrees == packages[p].cores.front().millidegrees, "the cores of a die share it");
        }
        cores += packages[p].cores.size();
    }
    if (topology_cores.empty()) {
        for (const cpu_package& package : packages)
            expect(package.cores.size() == 1 && package.cores.front().core_id == unknown_id,
                   "without topology a die is one entry");
    } else if (topology_packages.size() == dies.size()) {
        // One die per socket: the die's cores are exactly its socket's.
        std::set<std::pair<int, int>> seen;
        // A pair that is already in the set fails at once, so a core given to two dies is caught
        // here; the comparison after the loop catches a missing or invented one.
        for (const cpu_package& package : packages)
            for (const cpu_core& core : package.cores)
                expect(seen.insert({package.package_id, core.core_id}).second, "each core of the topology once");
        expect(seen == topology_cores, "one die per socket: every core of the topology");
    } else {
        // Several dies per socket: the cores shared out evenly, a die left
        // without any showing its temperature once.
        const std::size_t per_die = std::max<std::size_t>(1, topology_cores.size() / dies.size());
        // Ten cores on four dies give a share of 2, the remainder dropped. This branch also covers
        // a topology that names more packages than there are dies.
        for (const cpu_package& package : packages)
            expect(package.cores.size() <= per_die, "no die with more than its share of cores");
        // With three cores on five dies the bound is 5, as a die left without cores still shows
        // one entry.
        expect(cores <= std::max(topology_cores.size(), dies.size()), "no more cores than the topology has");
    }
}

// A core's load as the rules say: the mean share of the topology's CPUs
// of that core (of the package for an unknown core, of the machine for an
// unknown package), in CPU order, rounded.
std::uint32_t expected_load(int package, int core, const std::vector<logical_cpu>& topology,
                            const std::map<int, double>& shares)
{
    // A CPU without a share adds neither to the sum nor to the divisor. Shares of 0.1 and 0.4 give
    // 100 * 0.5 / 2 = 25, and a core with no counted CPU gives 0 instead of a division by zero.
    double sum = 0;
    int threads = 0;
    for (const logical_cpu& cpu : topology) {
        if ((package == unknown_id || cpu.package == package) && (core == unknown_id || cpu.core == core) &&
            shares.count(cpu.number) == 1) {
            sum += shares.at(cpu.number);
            ++threads;
        }
    }
    return threads == 0 ? 0 : static_cast<std::uint32_t>(std::lround(std::clamp(100.0 * sum / threads, 0.0, 100.0)));
}

// Computes each core's load through core_cpus, compares it with expected_load, then writes the
// record and reads its header fields back.
void check_record(const fuzzed_machine& machine, const std::vector<cpu_package>& packages)
{
    // Some CPUs have no share (they went offline since the topology was read).
    std::map<int, double> expected_shares;
    // CPUs 3, 10, 17 and so on get no share. The others get 0.0 to 1.0 in tenths: CPU 4 gets 0.4
    // and CPU 21 gets 1.0.
    for (const logical_cpu& cpu : machine.topology)
        if (cpu.number % 7 != 3)
            expected_shares[cpu.number] = static_cast<double>(cpu.number % 11) / 10.0;
    // Copied out of the map, so the shares come in ascending CPU number.
    std::vector<cpu_share> shares;
    for (const auto& [number, share] : expected_shares)
        shares.push_back({number, share});
    const core_cpus index(machine.topology);
    std::vector<std::vector<core_entry>> cpus;
    // Starts at the maximum so that the first package replaces it; with no packages the function
    // returns before it is used.
    std::size_t fewest = SIZE_MAX;
    for (const cpu_package& package : packages) {
        std::vector<core_entry>& entries = cpus.emplace_back();
        for (const cpu_core& core : package.cores) {
            const std::uint32_t load = index.load_percent(package.package_id, core.core_id, shares);
            expect(load <= 100, "a load within 0..100 %");
            expect(load == expected_load(package.package_id, core.core_id, machine.topology, expected_shares),
                   "the mean share of the core's CPUs");
            entries.push_back({static_cast<float>(core.millidegrees) / 1000.0f, load});
        }
        fewest = std::min(fewest, package.cores.size());
    }
    // Filled with a nonzero byte so that a count or the Fahrenheit flag left unwritten fails the
    // checks below instead of passing as zero.
    std::vector<unsigned char> record(core_temp_layout::record_size, 0xee);
    write_core_temp_record(record.data(), cpus);
    const std::int32_t cores = le_i32(record.data(), core_temp_layout::cores_per_cpu_offset);
    const std::int32_t count = le_i32(record.data(), core_temp_layout::cpu_count_offset);
    if (packages.empty()) {
        expect(cores == 0 && count == 0, "no package, an empty record");
        return;
    }
    // The record has one core count for all CPUs, so packages of 6 and 8 cores are expected as 6
    // each, unless the limit on entries is lower.
    const std::size_t want_cores = std::min<std::size_t>(fewest, core_temp_layout::max_entries);
    expect(static_cast<std::size_t>(cores) == want_cores, "cores per CPU is the smallest package's");
    // The count may be lower than the number of packages, since CPUs times cores must stay within
    // max_entries.
    expect(count >= 1 && static_cast<std::size_t>(count) <= packages.size(), "a CPU count within the packages");
    expect(static_cast<std::size_t>(count) * static_cast<std::size_t>(cores) <= core_temp_layout::max_entries,
           "the entries fit the record");
    expect(record[core_temp_layout::fahrenheit_offset] == 0, "Celsius");
}

} // namespace

// Runs one input through grouping, the vendor's check and the record check. The test for empty
// packages comes first because check_amd takes the front core of each.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const fuzzed_machine machine = make_machine(in);
    const std::vector<cpu_package> packages = find_cpu_packages(machine.devices, machine.topology);

    for (const cpu_package& package : packages)
        expect(!package.cores.empty(), "no package without cores");
    // One Intel device with a usable sensor decides the branch: check_intel then expects packages
    // from the Intel devices alone, even when AMD drivers are present too.
    const std::vector<std::size_t> intel = intel_core_counts(machine);
    if (!intel.empty())
        check_intel(packages, intel);
    else
        check_amd(machine, packages);
    check_record(machine, packages);
    return 0;
}
