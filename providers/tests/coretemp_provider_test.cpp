// libGetCoreTempInfo.so, opened as the module opens it, against the sample
// machines and small machines built for one case each.
#include "support/provider_library.h"
#include "support/scratch_machine.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/sensor_description.h"
#include "kelvix_contracts/sensor_description_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::providers {
namespace {

using test::scratch_machine;
namespace layout = contracts::core_temp;
using get_core_temp_info_fn = layout::entry_fn;
using caller_record = std::array<unsigned char, layout::caller_room>;
using describe_fn = contracts::sensor_description_fn;

// What a caller reads back from the record.
struct core_temp_reading {
    bool ok = false;
    std::int32_t cores_per_cpu = 0;
    std::int32_t cpu_count = 0;
    // One value per entry over all packages, the cores of the first package before those of the
    // second.
    std::vector<float> temperatures;
    std::vector<std::uint32_t> loads;
    unsigned char fahrenheit = 0xFF;
};

// Copies the bytes out instead of casting the pointer, which would break the aliasing rules for a
// byte buffer.
template <typename T>
T field(const unsigned char* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Loads the provider and turns the record it fills into plain values. A test points the provider
// at a machine, reads, and may then ask for the description, which belongs to the latest fill.
class CoreTempProvider : public ::testing::Test {
protected:
    core_temp_reading read()
    {
        alignas(4) caller_record record;
        // A pattern rather than zeros, so that bytes the library clears can be told from bytes it
        // leaves alone.
        record.fill(0xAB);
        core_temp_reading reading;
        reading.ok = get_info_(record.data());
        reading.cores_per_cpu = field<std::int32_t>(record.data(), layout::cores_per_cpu_offset);
        reading.cpu_count = field<std::int32_t>(record.data(), layout::cpu_count_offset);
        reading.fahrenheit = record[layout::fahrenheit_offset];
        // Both counts are 0 after a failed call, so the lists stay empty. The limit in the loop
        // keeps a wrong count from reading past the arrays.
        const int entries = reading.cores_per_cpu * reading.cpu_count;
        for (std::size_t k = 0; entries > 0 && k < static_cast<std::size_t>(entries) && k < layout::max_entries; ++k) {
            reading.loads.push_back(field<std::uint32_t>(record.data(), layout::loads_offset + layout::entry_size * k));
            reading.temperatures.push_back(
                field<float>(record.data(), layout::temperatures_offset + layout::entry_size * k));
        }
        // Keeps the whole buffer, including the room behind the record, for the test that checks
        // single bytes.
        last_record_ = record;
        return reading;
    }

    // The sample's statistics file is passed along with its sys tree, so the loads come from the
    // sample and not from the machine running the test.
    core_temp_reading read_sample(const std::string& name)
    {
        const auto machine = test::sample_machine(name);
        test::point_providers_at(machine / "sys", machine / "proc" / "stat");
        return read();
    }

    core_temp_reading read_machine(const scratch_machine& machine)
    {
        test::point_providers_at(machine.sys(), machine.proc_stat());
        return read();
    }

    // The library's description of the record it filled last.
    std::optional<sensor_description> description()
    {
        // The first call only asks for the length, which does not include the terminating zero;
        // hence one byte more for the buffer, and the resize that drops it again. The second call
        // must report the same length, or the text was cut or changed in between.
        const std::size_t length = describe_(nullptr, 0);
        std::string text(length + 1, '\0');
        EXPECT_EQ(describe_(text.data(), text.size()), length);
        text.resize(length);
        return parse_sensor_description(text);
    }

    caller_record last_record_{};

    // The bare entry, for callers with records of their own.
    bool fill(unsigned char* record) const { return get_info_(record); }

private:
    // Declared before the two entries because members are initialised in order of declaration and
    // both entries are looked up in the open library.
    test::provider_library library_{KELVIX_CORETEMP_PROVIDER};
    get_core_temp_info_fn get_info_ = library_.entry<get_core_temp_info_fn>(layout::entry_name);
    describe_fn describe_ = library_.entry<describe_fn>(contracts::sensor_description_entry);
};

// The device comes first because two packages both have a "Core 0", and only the device tells them
// apart.
std::string title(const described_sensor& sensor)
{
    return sensor.device + " " + sensor_title(sensor);
}

// Compares the first few temperatures of each sample exactly. Loads are only checked to be
// percentages, as this test is about which sensors are chosen and in what order.
TEST_F(CoreTempProvider, SampleMachinesGiveTheirPackagesAndCoresInCoreOrder)
{
    struct machine_case {
        std::string name;
        std::int32_t cpus, cores;
        // May be shorter than the record: intel-server lists 7 of its 40 entries, enough to cross
        // the gap between core 4 and core 8.
        std::vector<float> first_temperatures; // entries 0, 1, 2, ...
    };
    const machine_case cases[] = {
        // Cores of a package ordered by core id (0-4, 8-12, ...), gaps closed.
        {"intel-server", 2, 20, {40, 50, 49, 48, 47, 45, 44}},
        // One die temperature (the hotter chiplet, Tccd1) for each of 12 cores.
        {"amd-desktop", 1, 12, std::vector<float>(12, 58.75f)},
        {"laptop", 1, 4, {47, 48, 46, 49}},
    };
    for (const machine_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = read_sample(c.name);
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ(reading.cpu_count, c.cpus);
        EXPECT_EQ(reading.cores_per_cpu, c.cores);
        EXPECT_EQ(reading.fahrenheit, 0);
        // Stops the case here if the record is too short, since the loop below indexes by the
        // expected list.
        ASSERT_GE(reading.temperatures.size(), c.first_temperatures.size());
        for (std::size_t k = 0; k < c.first_temperatures.size(); ++k) {
            EXPECT_FLOAT_EQ(reading.temperatures[k], c.first_temperatures[k]) << "entry " << k;
        }
        for (const std::uint32_t load : reading.loads) {
            EXPECT_LE(load, 100u);
        }
    }
}

TEST_F(CoreTempProvider, SecondPackageFollowsTheFirst)
{
    const auto reading = read_sample("intel-server");
    // Two packages of 20 cores each. The assertion also protects the index 39 used below.
    ASSERT_EQ(reading.temperatures.size(), 40u);
    // Package 1, core 0 (its temp2_input) is entry 20: 40 cores in all, of
    // which the plugin takes the first 32.
    EXPECT_FLOAT_EQ(reading.temperatures[20], 42.0f);
    // The last entry, core 19 of package 1 when its cores are counted from 0.
    EXPECT_FLOAT_EQ(reading.temperatures[39], 42.0f);
}

// The offsets spelled out: the record's bytes as Core Temp's readers expect
// them, whatever the shared header says.
TEST_F(CoreTempProvider, RecordOutsideTheFieldsIsClearedUpToItsEnd)
{
    ASSERT_TRUE(read_sample("laptop").ok);
    // Four cores fill bytes 0 to 15 with loads and 1544 to 1559 with temperatures, and the two
    // counts take 1536 to 1543. Everything else up to 4740 must have been cleared, the rest of
    // both arrays included, because the buffer held 0xAB before the call.
    for (std::size_t offset = 0; offset < 4740; ++offset) {
        const bool load = offset < 4 * 4;
        const bool counts = offset >= 1536 && offset < 1544;
        const bool temperature = offset >= 1544 && offset < 1544 + 4 * 4;
        if (!load && !counts && !temperature) {
            ASSERT_EQ(last_record_[offset], 0) << "offset " << offset;
        }
    }
    // The caller's buffer is longer than the record. Its tail must still hold the pattern, which
    // shows that the library stops at the record's own end.
    for (std::size_t offset = 4740; offset < last_record_.size(); ++offset) {
        ASSERT_EQ(last_record_[offset], 0xAB) << "wrote past the record at " << offset;
    }
}

// Besides the false result, both counts must be 0. The buffer held 0xAB before the call, so these
// zeros show that the library writes the counts on failure too, and a caller that ignores the
// result finds no entries.
TEST_F(CoreTempProvider, NoCpuTemperatureMeansFalse)
{
    // A disk temperature is valid and readable but must not be passed off as a CPU's.
    scratch_machine only_disk;
    scratch_machine::add_temperature(
        only_disk.add_hwmon(0, "nvme", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", false), 1, "Composite",
        33850);
    scratch_machine dead_cpu; // the driver is there, every read fails
    const auto hwmon = dead_cpu.add_hwmon(0, "coretemp", "platform/coretemp.0");
    // A directory in place of the file makes every read fail, even when the tests run as root,
    // which removed permissions would not do.
    std::filesystem::create_directory(hwmon / "temp2_input");
    test::write_file(hwmon / "temp2_label", "Core 0\n");
    scratch_machine empty;
    // Every virtual machine and container: the CPU topology is there, no CPU
    // temperature driver is.
    scratch_machine topology_only;
    for (int cpu = 0; cpu < 4; ++cpu) {
        topology_only.add_cpu(cpu, 0, cpu);
    }
    // A wireless adapter's thermal zone is the only temperature here, and it must not stand in for
    // the CPU.
    scratch_machine::add_temperature(topology_only.add_hwmon(0, "iwlwifi_1", "virtual/thermal/thermal_zone0", false), 1,
                                     "", 27800);

    for (const scratch_machine* machine : {&only_disk, &dead_cpu, &empty, &topology_only}) {
        const auto reading = read_machine(*machine);
        EXPECT_FALSE(reading.ok);
        EXPECT_EQ(reading.cpu_count, 0);
        EXPECT_EQ(reading.cores_per_cpu, 0);
    }
    // Neither path exists, which must give the same plain false as a machine without sensors.
    test::point_providers_at("/nonexistent/kelvix/sys", "/nonexistent/kelvix/stat");
    EXPECT_FALSE(read().ok);
}

// Each row gives one die several channels with different values, so the value in the record shows
// which channel was chosen.
TEST_F(CoreTempProvider, AmdUsesTheDieOrChipletTemperatureRatherThanTctl)
{
    struct channel {
        int index;
        const char* label;
        long millidegrees;
    };
    struct amd_case {
        const char* driver;
        std::vector<channel> channels;
        float expected;
    };
    // The rows show the order of preference: Tdie where there is one, even beside Tccd1; otherwise
    // the hottest Tccd, 58.75 rather than 55; otherwise Tctl; and an unlabelled channel when it is
    // all there is.
    const amd_case cases[] = {
        {"k10temp", {{1, "Tctl", 70000}, {2, "Tdie", 50000}}, 50.0f},                        // Tctl offset by 20
        {"k10temp", {{1, "Tctl", 61500}, {3, "Tccd1", 55000}, {4, "Tccd2", 58750}}, 58.75f}, // hottest chiplet
        {"k10temp", {{1, "Tctl", 44125}}, 44.125f},                                          // Tctl alone is exact
        {"zenpower", {{1, "Tdie", 48000}, {2, "Tctl", 58000}, {3, "Tccd1", 47000}}, 48.0f},
        {"k10temp", {{1, "", 39000}}, 39.0f}, // older families
    };
    for (const amd_case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " expecting " + std::to_string(c.expected));
        scratch_machine machine;
        const auto hwmon = machine.add_hwmon(0, c.driver, "pci0000:00/0000:00:18.3");
        for (const channel& ch : c.channels) {
            scratch_machine::add_temperature(hwmon, ch.index, ch.label, ch.millidegrees);
        }
        for (int cpu = 0; cpu < 4; ++cpu) {
            // CPUs 0 and 2 share core 0, CPUs 1 and 3 share core 1. Four threads must therefore
            // give two entries, not four.
            machine.add_cpu(cpu, 0, cpu % 2); // two cores, two threads each
        }
        const auto reading = read_machine(machine);
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ(reading.cpu_count, 1);
        ASSERT_EQ(reading.cores_per_cpu, 2);
        // One die temperature serves both cores, so the two entries are equal.
        EXPECT_FLOAT_EQ(reading.temperatures[0], c.expected);
        EXPECT_FLOAT_EQ(reading.temperatures[1], c.expected);
    }
}

// The number of dies, not of sockets, becomes the record's CPU count, and the cores are divided
// among them: 16 cores in one package with two dies are reported as 2 CPUs of 8 cores.
TEST_F(CoreTempProvider, AmdDiesShareOutTheirPackagesCores)
{
    struct layout_case {
        int dies;     // k10temp devices
        int packages; // in the topology
        int cores;    // per package
        std::int32_t cpu_count, cores_per_cpu;
    };
    const layout_case cases[] = {
        {2, 2, 8, 2, 8},  // one per socket
        {2, 1, 16, 2, 8}, // two dies in one socket
        {1, 0, 0, 1, 1},  // no topology: one entry for the die
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dies) + " dies, " + std::to_string(c.packages) + " packages");
        scratch_machine machine;
        for (int die = 0; die < c.dies; ++die) {
            const std::string device = "pci0000:00/0000:00:" + std::to_string(18 + die) + ".3";
            // Each die is one degree warmer than the one before, so a value in the record shows
            // which die it came from.
            scratch_machine::add_temperature(machine.add_hwmon(die, "k10temp", device), 1, "Tctl", 50000 + die * 1000);
        }
        int cpu = 0;
        for (int package = 0; package < c.packages; ++package) {
            for (int core = 0; core < c.cores; ++core) {
                machine.add_cpu(cpu++, package, core);
            }
        }
        const auto reading = read_machine(machine);
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ(reading.cpu_count, c.cpu_count);
        ASSERT_EQ(reading.cores_per_cpu, c.cores_per_cpu);
        // The last entry must belong to the last die: with two dies it reads 51, with one it reads
        // 50.
        EXPECT_FLOAT_EQ(reading.temperatures.back(), 50.0f + static_cast<float>(c.dies - 1));
    }
}

TEST_F(CoreTempProvider, IntelPackagesAreCutToTheSmallestAndFallBackToThePackageSensor)
{
    scratch_machine machine;
    // Package 1 is listed first and has lost core 1 (offline): the record
    // has a single core count, so both packages give two cores.
    const auto second = machine.add_hwmon(0, "coretemp", "platform/coretemp.1");
    scratch_machine::add_temperature(second, 1, "Package id 1", 60000);
    scratch_machine::add_temperature(second, 2, "Core 0", 61000);
    scratch_machine::add_temperature(second, 5, "Core 3", 63000);
    const auto first = machine.add_hwmon(1, "coretemp", "platform/coretemp.0");
    scratch_machine::add_temperature(first, 1, "Package id 0", 50000);
    scratch_machine::add_temperature(first, 2, "Core 0", 51000);
    scratch_machine::add_temperature(first, 3, "Core 1", 52000);
    scratch_machine::add_temperature(first, 5, "Core 3", 53000);
    auto reading = read_machine(machine);
    ASSERT_TRUE(reading.ok);
    EXPECT_EQ(reading.cpu_count, 2);
    ASSERT_EQ(reading.cores_per_cpu, 2);
    // Package 0 has cores 0, 1 and 3, package 1 only 0 and 3. Cutting both to two drops the 53 of
    // package 0, while core 3 of package 1 moves up to its second place and gives 63.
    EXPECT_EQ(reading.temperatures, (std::vector<float>{51, 52, 61, 63}));

    scratch_machine atom; // no per-core sensors
    // With no core channels, the package sensor becomes the single entry. In the machine above,
    // the package sensors at 50 and 60 stayed out of the record.
    scratch_machine::add_temperature(atom.add_hwmon(0, "coretemp", "platform/coretemp.0"), 1, "Package id 0", 45000);
    reading = read_machine(atom);
    ASSERT_TRUE(reading.ok);
    EXPECT_EQ(reading.cores_per_cpu, 1);
    EXPECT_EQ(reading.temperatures, (std::vector<float>{45}));
}

// Builds a statistics file in the kernel's format from the fields that matter here; nice, the
// interrupt times and the rest are 0. The total line at the top and the other lines at the end are
// there because a real file has them, and the parser must not take them for CPUs.
std::string proc_stat(const std::vector<std::array<int, 5>>& cpus)
{
    // Each row: cpu number, user, system, idle, iowait.
    std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
    for (const auto& row : cpus) {
        text += "cpu" + std::to_string(row[0]) + " " + std::to_string(row[1]) + " 0 " + std::to_string(row[2]) + " " +
                std::to_string(row[3]) + " " + std::to_string(row[4]) + " 0 0 0 0 0\n";
    }
    return text + "intr 1 2 3\nctxt 4\nbtime 5\n";
}

// Loads are differences between two calls, so the steps build on one another: each read compares
// the counters with those of the read before, and reordering the steps would change every expected
// number.
TEST_F(CoreTempProvider, LoadsAreBusySharesSinceThePreviousCallPerCore)
{
    scratch_machine machine;
    const auto hwmon = machine.add_hwmon(0, "coretemp", "platform/coretemp.0");
    scratch_machine::add_temperature(hwmon, 2, "Core 0", 40000);
    scratch_machine::add_temperature(hwmon, 3, "Core 1", 41000);
    // Core 0 runs cpu0 and cpu2, core 1 runs cpu1 and cpu3.
    machine.add_cpu(0, 0, 0);
    machine.add_cpu(1, 0, 1);
    machine.add_cpu(2, 0, 0);
    machine.add_cpu(3, 0, 1);

    // Sets the starting counters. The loads of this first call are not checked, as there is no
    // earlier sample of this machine to compare with.
    machine.write_proc_stat(
        proc_stat({{0, 100, 0, 900, 0}, {1, 500, 0, 500, 0}, {2, 0, 0, 1000, 0}, {3, 0, 0, 1000, 0}}));
    ASSERT_TRUE(read_machine(machine).ok);

    // 100 ticks each: cpu0 80 busy, cpu2 40 busy (iowait counts as idle),
    // cpu1 fully busy, cpu3 idle.
    machine.write_proc_stat(
        proc_stat({{0, 160, 20, 920, 0}, {1, 600, 0, 500, 0}, {2, 20, 20, 1040, 20}, {3, 0, 0, 1100, 0}}));
    auto reading = read_machine(machine);
    ASSERT_TRUE(reading.ok);
    // Core 0 has 80 and 40 busy ticks out of 200, which is 60 percent. Core 1 has 100 and 0 out of
    // 200, which is 50.
    EXPECT_EQ(reading.loads, (std::vector<std::uint32_t>{60, 50}));

    // Counters that did not move keep the last loads rather than dropping to 0.
    reading = read_machine(machine);
    EXPECT_EQ(reading.loads, (std::vector<std::uint32_t>{60, 50}));

    // cpu1 goes offline and vanishes: cpu3 still compares with its own
    // counters (keyed by number, not by position), and core 1 is cpu3 alone.
    machine.write_proc_stat(proc_stat({{0, 160, 20, 1020, 0}, {2, 20, 20, 1140, 20}, {3, 25, 0, 1175, 0}}));
    reading = read_machine(machine);
    // cpu0 and cpu2 gained 100 idle ticks each, so core 0 is at 0. cpu3 went from 0 to 25 user
    // ticks and from 1100 to 1175 idle ones, 25 busy out of 100. Compared by position, it would
    // have been measured against the counters of cpu2.
    EXPECT_EQ(reading.loads, (std::vector<std::uint32_t>{0, 25}));
}

// Missing counters must not cost the caller the temperatures: the call still succeeds.
TEST_F(CoreTempProvider, UnreadableProcStatGivesTemperaturesWithoutLoads)
{
    scratch_machine machine;
    scratch_machine::add_temperature(machine.add_hwmon(0, "coretemp", "platform/coretemp.0"), 2, "Core 0", 40000);
    machine.add_cpu(0, 0, 0);
    const auto reading = read_machine(machine); // no proc/stat written
    ASSERT_TRUE(reading.ok);
    // The entry has a load of 0, not the pattern the buffer held before the call.
    EXPECT_EQ(reading.loads, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(reading.temperatures, (std::vector<float>{40}));
}

} // namespace
} // namespace kelvix::providers

namespace kelvix::providers {
namespace {

// Checks the description that goes with a record: slotted entries first, then what was left out
// and why.
TEST_F(CoreTempProvider, DescriptionNamesEachEntryTheLeftOutCoresAndThePackages)
{
    ASSERT_TRUE(read_sample("intel-server").ok);
    const auto first = description();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->slots(), 40u);
    // Entry 6 is the kernel's "Core 8" (the plugin calls it core 6), with
    // its channel and limits.
    const described_sensor& core = first->sensors[5];
    // Slots count from 1 and the vector from 0, so index 5 is slot 6.
    EXPECT_EQ(core.slot, 6);
    EXPECT_EQ(title(core), "platform/coretemp.0 coretemp Core 8");
    // Core 0 is on temp2 in this sample and the channel number follows the core id, so core 8 is
    // on temp10 even though it is only the sixth entry.
    EXPECT_EQ(core.channel, "temp10");
    // Limits are in millidegrees, like the values: 86 and 96 °C.
    EXPECT_EQ(core.max, 86000);
    EXPECT_EQ(core.crit, 96000);
    EXPECT_EQ(title(first->sensors[20]), "platform/coretemp.1 coretemp Core 0");
    // 40 cores and two package sensors. The package sensors have no slot and follow the slotted
    // entries, in package order.
    ASSERT_EQ(first->sensors.size(), 42u);
    EXPECT_EQ(first->sensors[40].reason, unpublished_reason::extra);
    EXPECT_EQ(title(first->sensors[40]), "platform/coretemp.0 coretemp Package id 0");
    // An entry without a slot is still described with its current value.
    EXPECT_EQ(first->sensors[40].millidegrees, 48000);
    EXPECT_EQ(title(first->sensors[41]), "platform/coretemp.1 coretemp Package id 1");

    // Each fill is one generation on.
    ASSERT_TRUE(read_sample("laptop").ok);
    const auto second = description();
    ASSERT_TRUE(second);
    // Exactly one, although the description was fetched in between: only filling a record advances
    // the generation, asking for the description does not.
    EXPECT_EQ(second->generation, first->generation + 1);
    EXPECT_EQ(second->slots(), 4u);

    // A package cut to the smaller one's core count: its last core is named
    // as left out.
    scratch_machine uneven;
    for (int package = 0; package < 2; ++package) {
        const auto hwmon = uneven.add_hwmon(package, "coretemp", "platform/coretemp." + std::to_string(package));
        scratch_machine::add_temperature(hwmon, 1, "Package id " + std::to_string(package), 50000);
        // Package 0 gets cores 0 and 1, package 1 gets cores 0, 1 and 2. Both are cut to two,
        // which leaves four slots and one core over.
        for (int id = 0; id < 2 + package; ++id) {
            scratch_machine::add_temperature(hwmon, id + 2, "Core " + std::to_string(id), 40000 + id * 1000);
        }
    }
    ASSERT_TRUE(read_machine(uneven).ok);
    const auto cut = description();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->slots(), 4u);
    // Only the core that was cut counts as unpublished; the package sensors, which are `extra`, do
    // not.
    EXPECT_EQ(cut->unpublished(), 1u);
    EXPECT_EQ(title(cut->sensors[4]), "platform/coretemp.1 coretemp Core 2");
    // `full` and not `extra`: this is a core that would have had an entry if the record had room
    // for it.
    EXPECT_EQ(cut->sensors[4].reason, unpublished_reason::full);
}

// Every zone has a different temperature, so the value shows which one was used, and the chip name
// in the description confirms it.
TEST_F(CoreTempProvider, ThermalZoneStandsInForAMissingCpuDriverOneValuePerCore)
{
    struct zone_case {
        std::vector<std::string> zones; // in hwmon order, each reading 40, 41, ... °C
        std::string used;
    };
    // In the second and third rows acpitz comes first in hwmon order and must still lose to the
    // zone behind it. In the last row it wins over the wireless adapter, which is not used at all.
    const zone_case cases[] = {
        {{"cpu_thermal"}, "cpu_thermal"},
        {{"acpitz", "soc_thermal"}, "soc_thermal"},
        {{"acpitz", "x86_pkg_temp"}, "x86_pkg_temp"},
        {{"iwlwifi_1", "acpitz"}, "acpitz"}, // the last resort
    };
    for (const zone_case& c : cases) {
        SCOPED_TRACE(c.used);
        scratch_machine machine;
        for (int cpu = 0; cpu < 4; ++cpu) {
            machine.add_cpu(cpu, 0, cpu);
        }
        long expected = 0;
        for (std::size_t i = 0; i < c.zones.size(); ++i) {
            // The first zone reads 40 °C and the next 41, so soc_thermal behind acpitz is expected
            // at 41.
            const long value = 40000 + static_cast<long>(i) * 1000;
            const auto zone = "virtual/thermal/thermal_zone" + std::to_string(i);
            scratch_machine::add_temperature(machine.add_hwmon(static_cast<int>(i), c.zones[i], zone, false), 1, "",
                                             value);
            if (c.zones[i] == c.used) {
                expected = value;
            }
        }
        const auto reading = read_machine(machine);
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ(reading.cpu_count, 1);
        // The zone has one value for the whole CPU, repeated for each of the four cores.
        EXPECT_EQ(reading.temperatures, std::vector<float>(4, static_cast<float>(expected) / 1000.0f));
        const auto described = description();
        ASSERT_TRUE(described);
        ASSERT_EQ(described->slots(), 4u);
        // The last entry names the zone too, so the repeated values are described by their real
        // source.
        EXPECT_EQ(described->sensors[3].chip, c.used);
    }
    // A CPU driver wins over every zone.
    const auto laptop = read_sample("laptop"); // coretemp beside acpitz
    EXPECT_EQ(laptop.temperatures, (std::vector<float>{47, 48, 46, 49}));
}

} // namespace
} // namespace kelvix::providers

namespace kelvix::providers {
namespace {

namespace fs = std::filesystem;

// Package 0 with Core 0 and Core 1 at 40 and 41 °C, Core 0 with an alarm
// flag, and a Core 2 whose input holds no number yet; four CPUs online.
void intel_machine(scratch_machine& machine)
{
    const auto hwmon = machine.add_hwmon(0, "coretemp", "platform/coretemp.0");
    scratch_machine::add_temperature(hwmon, 1, "Package id 0", 45000);
    scratch_machine::add_temperature(hwmon, 2, "Core 0", 40000);
    scratch_machine::add_temperature(hwmon, 3, "Core 1", 41000);
    // Only Core 0 has an alarm file. Its alarm is therefore false rather than absent, and cases in
    // which another sensor comes first expect no alarm at all.
    test::write_file(hwmon / "temp2_crit_alarm", "0\n");
    // The file can be read but holds no number, so Core 2 has no entry until a case writes a
    // temperature into it.
    test::write_file(hwmon / "temp4_input", "abc\n");
    test::write_file(hwmon / "temp4_label", "Core 2\n");
    for (int cpu = 0; cpu < 4; ++cpu) {
        machine.add_cpu(cpu, 0, cpu % 2);
    }
    // Lists the same CPUs as the topology; the case that takes a CPU offline changes both.
    test::write_file(machine.sys() / "devices/system/cpu/online", "0-3\n");
}

// One k10temp die at 50 °C, awake, shared by four single-thread cores.
void amd_machine(scratch_machine& machine)
{
    scratch_machine::add_temperature(machine.add_hwmon(0, "k10temp", "pci0000:00/0000:00:18.3"), 1, "Tctl", 50000);
    // Set explicitly so that a later case can switch the same device to suspended.
    machine.set_runtime_status("pci0000:00/0000:00:18.3", "active");
    for (int cpu = 0; cpu < 4; ++cpu) {
        machine.add_cpu(cpu, 0, cpu);
    }
    test::write_file(machine.sys() / "devices/system/cpu/online", "0-3\n");
}

// The library keeps what it learned about a machine between calls. Each case changes one thing on
// a machine that has already been read twice, and the next read must show the change instead of
// what was kept.
TEST_F(CoreTempProvider, KeptMachineIsReadAgainWhenItChanges)
{
    using build_fn = void (*)(scratch_machine&);
    // Plain function pointers are enough because the lambdas in the table capture nothing. It also
    // lets the check below compare `build` to learn which machine it has.
    struct change_case {
        const char* what;
        build_fn build;
        void (*change)(scratch_machine&);
        std::vector<float> after; // empty: no CPU temperature
        // Empty when the first entry has no alarm file. Not looked at when `after` is empty, as
        // there is no first entry then.
        std::optional<bool> first_alarm_after;
    };
    const change_case cases[] = {
        {"a value changes",
         intel_machine,
         [](scratch_machine& m) { test::write_file(m.sys() / "class/hwmon/hwmon0/temp3_input", "47500\n"); },
         {40, 47.5f},
         false},
        {"an alarm is raised",
         intel_machine,
         [](scratch_machine& m) { test::write_file(m.sys() / "class/hwmon/hwmon0/temp2_crit_alarm", "1\n"); },
         {40, 41},
         true},
        {"a core's input fails",
         intel_machine,
         [](scratch_machine& m) {
             // Replacing the file with a directory leaves the name in place while every read of it
             // fails. Core 1 drops out and Core 0 remains alone.
             const auto input = m.sys() / "class/hwmon/hwmon0/temp3_input";
             fs::remove(input);
             fs::create_directory(input);
         },
         {40},
         false},
        {"a core's input comes to hold a temperature",
         intel_machine,
         [](scratch_machine& m) { test::write_file(m.sys() / "class/hwmon/hwmon0/temp4_input", "42000\n"); },
         {40, 41, 42},
         false},
        {"a second package appears",
         intel_machine,
         [](scratch_machine& m) {
             // The new package also has two cores, so neither package is cut and the record grows
             // from two entries to four.
             const auto hwmon = m.add_hwmon(1, "coretemp", "platform/coretemp.1");
             scratch_machine::add_temperature(hwmon, 1, "Package id 1", 55000);
             scratch_machine::add_temperature(hwmon, 2, "Core 0", 50000);
             scratch_machine::add_temperature(hwmon, 3, "Core 1", 51000);
         },
         {40, 41, 50, 51},
         false},
        {"the package goes",
         intel_machine,
         [](scratch_machine& m) {
             fs::remove(m.sys() / "class/hwmon/hwmon0");
             fs::remove_all(m.sys() / "devices/platform/coretemp.0");
         },
         {},
         std::nullopt},
        {"the same root holds another machine",
         intel_machine,
         [](scratch_machine& m) {
             // Same hwmon names, same online CPUs and the old value files
             // still readable; only the labels and a new channel differ.
             scratch_machine other;
             intel_machine(other);
             const auto hwmon = other.sys() / "class/hwmon/hwmon0";
             // Core 4 now stands on the channel that was Core 0. In order of core id the machine
             // has Core 1 at 41, Core 3 at 43 and Core 4 at 40, which is the expected list. Values
             // read through the old labels would put 40 first.
             test::write_file(hwmon / "temp2_label", "Core 4\n");
             scratch_machine::add_temperature(hwmon, 5, "Core 3", 43000);
             // The old tree is moved aside rather than deleted, which keeps its files readable,
             // and the new one takes over the same path.
             fs::rename(m.sys(), m.root() / "old-sys");
             fs::rename(other.sys(), m.sys());
         },
         {41, 43, 40},
         std::nullopt},
        {"a CPU goes offline",
         amd_machine,
         [](scratch_machine& m) {
             // Four single-thread cores become three, so the die temperature is repeated three
             // times instead of four.
             fs::remove_all(m.sys() / "devices/system/cpu/cpu3/topology");
             test::write_file(m.sys() / "devices/system/cpu/online", "0-2\n");
         },
         {50, 50, 50},
         std::nullopt},
        {"the die's device goes to sleep",
         amd_machine,
         [](scratch_machine& m) { m.set_runtime_status("pci0000:00/0000:00:18.3", "suspended"); },
         {},
         std::nullopt},
    };
    // A lambda, so that a failed assertion ends its case alone.
    const auto check = [this](const change_case& c) {
        scratch_machine machine;
        c.build(machine);
        // What the unchanged machine gives: the die temperature for four cores, or the two Intel
        // cores that have a number.
        const std::vector<float> before =
            c.build == amd_machine ? std::vector<float>(4, 50) : std::vector<float>{40, 41};
        for (int call = 0; call < 2; ++call) { // the second one from what the first kept
            ASSERT_EQ(read_machine(machine).temperatures, before);
        }
        c.change(machine);
        // The first call has to notice the change, and the second has to give the same from what
        // the first one kept.
        for (int call = 0; call < 2; ++call) {
            const auto reading = read_machine(machine);
            EXPECT_EQ(reading.ok, !c.after.empty());
            EXPECT_EQ(reading.temperatures, c.after);
            // The description is of this record, values and flags alike.
            const auto described = description();
            ASSERT_TRUE(described);
            // A failed fill must also leave a description that can be parsed, with no slots,
            // instead of the one from the fill before.
            ASSERT_EQ(described->slots(), c.after.size());
            for (std::size_t k = 0; k < c.after.size(); ++k) {
                // The record holds degrees as floats and the description whole millidegrees.
                // Rounding removes the float error before they are compared: 47.5 gives 47500.
                EXPECT_EQ(described->sensors[k].millidegrees, std::lround(c.after[k] * 1000)) << "entry " << k;
            }
            if (!c.after.empty()) {
                EXPECT_EQ(described->sensors[0].alarm, c.first_alarm_after);
            }
        }
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

} // namespace
} // namespace kelvix::providers

namespace kelvix::providers {
namespace {

// Hosts may call from several threads: the kept machine and the load
// counters are shared by every call (ThreadSanitizer watches this one).
TEST_F(CoreTempProvider, CallsFromSeveralThreadsShareTheKeptMachine)
{
    const auto machine = test::sample_machine("intel-server");
    test::point_providers_at(machine / "sys", machine / "proc" / "stat");
    // One counter per thread, allocated before any thread starts. Each thread writes only its own
    // element, so the test adds no data race of its own.
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < good.size(); ++t) {
        threads.emplace_back([this, &good, t] {
            // Each thread has its own record, exactly as long as the real one and without spare
            // room behind it.
            alignas(4) unsigned char record[4740];
            for (int call = 0; call < 100; ++call) {
                // Uses the bare entry because read() also writes last_record_, which the threads
                // would then share.
                const bool ok = fill(record);
                // A call counts only if the record is complete and consistent: 2 CPUs at offset
                // 1540, 20 cores each at 1536, and 42 °C in entry 20, the first core of the second
                // package. A record mixed from two calls or filled halfway could fail any of
                // these.
                if (ok && field<std::int32_t>(record, 1540) == 2 && field<std::int32_t>(record, 1536) == 20 &&
                    field<float>(record, 1544 + 4 * 20) == 42.0f) {
                    ++good[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before the counters are read, and before the fixture that
        // they use goes away.
        thread.join();
    }
    // Each of the four threads must have had 100 good calls out of 100; a single bad record fails
    // the test.
    EXPECT_EQ(good, std::vector<int>(4, 100));
    // After all the parallel fills the library must still hold one whole description, with all 40
    // slots.
    const auto described = description();
    ASSERT_TRUE(described);
    EXPECT_EQ(described->slots(), 40u);
}

} // namespace
} // namespace kelvix::providers
