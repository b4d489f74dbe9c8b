// The real module, loaded by the recording host through its exported init,
// reading the sample machines through the Linux providers beside it.
#include "recording_host.h"
#include "support/scratch_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvix::providers {
namespace {

using kelvix::test::delivered_reading;
using test::scratch_machine;

std::vector<std::string> names_of(const delivered_reading& reading)
{
    std::vector<std::string> names;
    for (const auto& sensor : reading.sensors) {
        names.push_back(sensor.name);
    }
    return names;
}

// The numbering starts again at 1 for each count, as it does for each package: {20, 12} gives core
// 1 to core 20 and then core 1 to core 12, 32 names in all.
std::vector<std::string> core_names(std::initializer_list<int> counts)
{
    std::vector<std::string> names;
    for (const int count : counts) {
        for (int core = 1; core <= count; ++core) {
            names.push_back("core " + std::to_string(core));
        }
    }
    return names;
}

// The module stays loaded for a whole test, so what it remembers between readings, such as the
// last CPU counters, carries over from one read() to the next. The machine can be changed between
// reads without loading it again.
class PluginWithProviders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If an ASSERT fails here, GoogleTest skips the test body but still calls TearDown().
        ASSERT_TRUE(host.load());
        ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    }

    void TearDown() override
    {
        // The reverse of SetUp(): the plugin has to shut down while its code is still loaded.
        host.shutdown();
        host.unload();
    }

    // One reading from `interface`; false (with the plugin's message in
    // host.prints()) when the source had nothing.
    bool read(const char* interface, delivered_reading& reading)
    {
        // Clears the readings and messages of earlier calls, so both hold only what this call
        // produces. The tests that expect exactly one message rely on it.
        host.clear_records();
        EXPECT_TRUE(host.option("interface", interface));
        EXPECT_TRUE(host.request_and_wait());
        const auto readings = host.readings();
        // On this path the caller's reading is left unchanged and may still hold an earlier
        // result.
        if (readings.empty()) {
            return false;
        }
        reading = readings.front();
        return true;
    }

    void use_sample(const std::string& name)
    {
        // May be called again within a test to move the loaded plugin to another machine.
        const auto machine = test::sample_machine(name);
        test::point_providers_at(machine / "sys", machine / "proc" / "stat");
    }

    kelvix::test::recording_host host;
};

TEST_F(PluginWithProviders, CoreTempGivesEveryCoreOfEachSampleUpTo32)
{
    struct machine_case {
        const char* machine;
        std::vector<std::string> names;
        double first, last;
    };
    // The two numbers are the first and the last temperature delivered. On the server the last is
    // the 12th core of the second package, where the 32 places run out.
    const machine_case cases[] = {
        {"intel-server", core_names({20, 12}), 40.0, 51.0}, // 2 x 20 cores, the first 32
        {"amd-desktop", core_names({12}), 58.75, 58.75},
        {"laptop", core_names({4}), 47.0, 49.0},
    };
    for (const machine_case& c : cases) {
        SCOPED_TRACE(c.machine);
        use_sample(c.machine);
        // None of these machines needs a different source for generic, so both interfaces must
        // deliver the same cores.
        for (const char* interface : {"coretemp", "generic"}) {
            delivered_reading reading;
            ASSERT_TRUE(read(interface, reading)) << interface;
            EXPECT_EQ(reading.source, interface);
            EXPECT_EQ(reading.sensor_count, static_cast<int>(c.names.size()));
            EXPECT_EQ(names_of(reading), c.names);
            EXPECT_DOUBLE_EQ(reading.sensors.front().temperature, c.first);
            EXPECT_DOUBLE_EQ(reading.sensors.back().temperature, c.last);
            for (const auto& sensor : reading.sensors) {
                EXPECT_GT(sensor.load, 0.0) << sensor.name; // the snapshots show a busy machine
                EXPECT_LE(sensor.load, 100.0) << sensor.name;
            }
        }
    }
}

TEST_F(PluginWithProviders, NvgpuGivesAwakeGpusOnly)
{
    use_sample("amd-desktop");
    delivered_reading reading;
    ASSERT_TRUE(read("nvgpu", reading));
    ASSERT_EQ(reading.sensors.size(), 1u);
    EXPECT_EQ(reading.sensors[0].name, "GPU 0");
    EXPECT_DOUBLE_EQ(reading.sensors[0].temperature, 47.0);
    EXPECT_DOUBLE_EQ(reading.sensors[0].load, 0.0);

    // The laptop's only discrete GPU is runtime-suspended: nothing to report.
    use_sample("laptop");
    // The reading still holds the desktop's GPU here, so only the return value and the message
    // count.
    EXPECT_FALSE(read("nvgpu", reading));
    ASSERT_EQ(host.prints().size(), 1u);
    EXPECT_NE(host.prints()[0].text.find("unable to read temperatures from (nvgpu)"), std::string::npos);
}

TEST_F(PluginWithProviders, RenumberedMachineReadsTheSame)
{
    scratch_machine machine;
    machine.copy_sample("amd-desktop");
    test::point_providers_at(machine.sys(), machine.proc_stat());
    delivered_reading cpu_before, gpu_before, cpu_after, gpu_after;
    ASSERT_TRUE(read("coretemp", cpu_before));
    ASSERT_TRUE(read("nvgpu", gpu_before));
    // Turns the order round and leaves gaps: hwmon0 becomes 11 + 3 * 3 = 20, hwmon1 becomes 17 and
    // hwmon2 becomes 14. A path remembered from the first reads would now lead nowhere.
    machine.renumber_hwmon([](int number) { return 11 + 3 * (3 - number); });
    ASSERT_TRUE(read("coretemp", cpu_after));
    ASSERT_TRUE(read("nvgpu", gpu_after));
    for (const auto& [before, after] : {std::pair{cpu_before, cpu_after}, std::pair{gpu_before, gpu_after}}) {
        // Must stop the test when it fails, because the loop below indexes both lists and needs
        // them to be equally long.
        ASSERT_EQ(names_of(after), names_of(before));
        for (std::size_t i = 0; i < before.sensors.size(); ++i) {
            EXPECT_EQ(after.sensors[i].temperature, before.sensors[i].temperature) << before.sensors[i].name;
        }
    }
}

TEST_F(PluginWithProviders, LoadsFollowTwoProcStatSnapshots)
{
    scratch_machine machine;
    const auto hwmon = machine.add_hwmon(0, "coretemp", "platform/coretemp.0");
    scratch_machine::add_temperature(hwmon, 1, "Package id 0", 50000);
    scratch_machine::add_temperature(hwmon, 2, "Core 0", 45000);
    // The link has no target, so the name shows up in the directory but can't be opened, like a
    // sensor that disappears between listing and reading. Its label stays, and the entry must be
    // left out rather than read as 0.
    std::filesystem::create_symlink("temp3_input.gone", hwmon / "temp3_input"); // Core 1 vanished
    test::write_file(hwmon / "temp3_label", "Core 1\n");
    scratch_machine::add_temperature(hwmon, 4, "Core 2", 47000);
    machine.add_cpu(0, 0, 0);
    // Core id 2 ties this CPU to the sensor labelled Core 2. With Core 1 gone that sensor is
    // delivered second, so its load shows whether CPUs are matched by core id or by position.
    machine.add_cpu(1, 0, 2);
    test::point_providers_at(machine.sys(), machine.proc_stat());

    // cpu0 has 100 + 100 busy ticks out of 1000, so the first load is 20 percent.
    machine.write_proc_stat("cpu  0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\ncpu1 0 0 0 1000 0 0 0 0 0 0\n");
    delivered_reading reading;
    ASSERT_TRUE(read("coretemp", reading));
    EXPECT_DOUBLE_EQ(reading.sensors.at(0).load, 20.0); // since boot
    // Only the growth counts now: cpu0 gains 75 busy and 25 idle ticks, which is 75 percent, and
    // cpu1 gains 10 and 90, which is 10 percent. Counted since boot, cpu0 would give 275 of 1100,
    // or 25 percent, so the two ways can't be confused.
    machine.write_proc_stat("cpu  0 0 0 0\ncpu0 175 0 100 825 0 0 0 0 0 0\ncpu1 10 0 0 1090 0 0 0 0 0 0\n");
    ASSERT_TRUE(read("coretemp", reading));

    // The remaining cores are numbered without a gap: Core 0 and Core 2 become core 1 and core 2.
    ASSERT_EQ(names_of(reading), core_names({2}));
    EXPECT_DOUBLE_EQ(reading.sensors[0].temperature, 45.0);
    EXPECT_DOUBLE_EQ(reading.sensors[1].temperature, 47.0);
    EXPECT_DOUBLE_EQ(reading.sensors[0].load, 75.0);
    EXPECT_DOUBLE_EQ(reading.sensors[1].load, 10.0);
}

TEST_F(PluginWithProviders, MachineWithoutSensorsIsReportedUnreadable)
{
    scratch_machine machine;
    test::point_providers_at(machine.sys(), machine.proc_stat());
    // The second interface runs in the same loaded plugin, so a failed reading must not keep the
    // next one from reporting its own failure.
    for (const char* interface : {"coretemp", "nvgpu"}) {
        delivered_reading reading;
        EXPECT_FALSE(read(interface, reading)) << interface;
        ASSERT_EQ(host.prints().size(), 1u) << interface;
        EXPECT_NE(host.prints()[0].text.find(std::string("unable to read temperatures from (") + interface + ")"),
                  std::string::npos);
    }
}

} // namespace
} // namespace kelvix::providers
