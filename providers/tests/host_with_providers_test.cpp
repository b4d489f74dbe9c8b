// The real kelvix-host executable with the real module and the providers
// beside it, pointed at each sample machine.
#include "child_process.h"
#include "support/scratch_machine.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvix::providers {
namespace {

using kelvix::test::child_result;
using kelvix::test::environment;
using kelvix::test::run_child;

// The first variable leads to the temperatures and the second to the CPU counters that the loads
// are worked out from, so both must point at the same machine.
environment machine_environment(const std::filesystem::path& machine)
{
    return {{"KELVIX_SYSFS_ROOT", (machine / "sys").string()}, {"KELVIX_PROC_STAT", (machine / "proc/stat").string()}};
}

// Each call starts a new process, so nothing from an earlier run, such as the previous CPU
// counters, can affect the result.
child_result run_host(const std::filesystem::path& machine, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{KELVIX_HOST};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(argv, machine_environment(machine), 20);
}

TEST(HostWithProviders, EachSampleMachineThroughEachLibraryInterface)
{
    // The names may be null and the numbers 0 in rows with a nonzero exit code, because the loop
    // moves on before it reads them.
    struct host_case {
        const char* machine;
        const char* interface;
        int exit_code;
        std::size_t sensors;
        const char* first_name;
        double first_temperature;
    };
    // The server has 40 cores, but a reading holds 32 sensors. On the AMD machine generic must
    // give the same as coretemp.
    const host_case cases[] = {
        {"intel-server", "coretemp", 0, 32, "core 1", 40.0},
        {"intel-server", "nvgpu", 1, 0, nullptr, 0},
        {"amd-desktop", "coretemp", 0, 12, "core 1", 58.75},
        {"amd-desktop", "generic", 0, 12, "core 1", 58.75},
        {"amd-desktop", "nvgpu", 0, 1, "GPU 0", 47.0},
        {"laptop", "coretemp", 0, 4, "core 1", 47.0},
        {"laptop", "nvgpu", 1, 0, nullptr, 0},            // its GPU is runtime-suspended
        {"arm-board", "coretemp", 0, 4, "core 1", 51.54}, // from its CPU's thermal zone
        {"workstation", "coretemp", 0, 4, "core 1", 41.0},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + c.interface);
        const auto run = run_host(test::sample_machine(c.machine), {"--interface", c.interface, "--json"});
        ASSERT_TRUE(run.finished());
        ASSERT_EQ(run.exit_code, c.exit_code) << run.output;
        if (c.exit_code != 0) {
            // The message names the interface in brackets, which shows that the host tried the one
            // asked for and didn't fall back on another.
            EXPECT_NE(run.output.find(std::string("unable to read temperatures from (") + c.interface + ")"),
                      std::string::npos)
                << run.output;
            continue;
        }
        // The JSON is a single line, so whatever follows the first line break is cut off. If there
        // is no line break, substr takes the whole text.
        const auto reading = nlohmann::json::parse(run.output.substr(0, run.output.find('\n')));
        EXPECT_EQ(reading["source"], c.interface);
        EXPECT_EQ(reading["unit"], "C");
        ASSERT_EQ(reading["sensors"].size(), c.sensors);
        EXPECT_EQ(reading["sensors"][0]["name"], c.first_name);
        // Compared with a tolerance, since a value such as 51.54 has no exact binary form.
        EXPECT_NEAR(reading["sensors"][0]["temperature"].get<double>(), c.first_temperature, 1e-5);
    }
}

TEST(HostWithProviders, SaysWhichKernelSensorEachEntryIsWithLimitsPackagesAndWhatIsLeftOut)
{
    const auto table = run_host(test::sample_machine("intel-server"), {"--interface", "coretemp"});
    ASSERT_EQ(table.exit_code, 0) << table.output;
    const auto rows = table.out_lines();
    // The rows are a title, the column heading, 32 sensors, two package rows and the closing note:
    // 1 + 1 + 32 + 2 + 1 = 37. The nth sensor is therefore at rows[n + 1].
    ASSERT_EQ(rows.size(), 37u) << table.out;
    EXPECT_EQ(rows[1], "  index  name     temperature   load  sensor                         limits");
    // The plugin's "core 6" is the kernel's Core 8 (server core ids have gaps).
    EXPECT_NE(rows[7].find("  core 6       45.0 \xC2\xB0"
                           "C"),
              std::string::npos)
        << rows[7];
    // The string is split after the degree sign because a hex escape takes in every hex digit that
    // follows it, and the letter C is one.
    EXPECT_NE(rows[7].find("coretemp Core 8 (coretemp.0)   max 86.0 \xC2\xB0"
                           "C, crit 96.0 \xC2\xB0"
                           "C"),
              std::string::npos)
        << rows[7];
    // Both packages have a Core 0: the device tells them apart.
    EXPECT_NE(rows[22].find("  core 1       42.0 \xC2\xB0"
                            "C"),
              std::string::npos)
        << rows[22];
    // The first package fills sensors 1 to 20, so the second package's first core is sensor 21, at
    // rows[22]. Its name starts again at "core 1", so only the device column sets it apart.
    EXPECT_NE(rows[22].find("coretemp Core 0 (coretemp.1)"), std::string::npos) << rows[22];
    // The package temperatures are not cores and take no place among the 32; they follow in rows
    // of their own.
    EXPECT_EQ(rows[34], "  also   coretemp Package id 0      48.0 \xC2\xB0"
                        "C  max 86.0 \xC2\xB0"
                        "C, crit 96.0 \xC2\xB0"
                        "C");
    EXPECT_NE(rows[35].find("coretemp Package id 1      51.0"), std::string::npos);
    // 40 cores less the 32 shown leaves 8. The two packages are not counted, as they have just
    // been listed.
    EXPECT_EQ(rows[36], "  8 more sensors on this machine than this reading holds");

    const auto json = run_host(test::sample_machine("intel-server"), {"--interface", "coretemp", "--json"});
    const auto reading = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    // The same sensor as rows[7] above: "name" is the plugin's running number and "label" is the
    // kernel's own text.
    const auto& sixth = reading["sensors"][5];
    EXPECT_EQ(sixth["name"], "core 6");
    EXPECT_EQ(sixth["chip"], "coretemp");
    EXPECT_EQ(sixth["label"], "Core 8");
    EXPECT_EQ(sixth["device"], "platform/coretemp.0");
    EXPECT_EQ(sixth["max"], 86);
    EXPECT_EQ(sixth["crit"], 96);
    ASSERT_EQ(reading["extra"].size(), 2u);
    EXPECT_EQ(reading["extra"][1]["label"], "Package id 1");
    EXPECT_EQ(reading["extra"][1]["temperature"], 51);
    EXPECT_EQ(reading["not_shown"], 8);

    // Fahrenheit limits; the GPU's value and its other channels.
    const auto gpu = run_host(test::sample_machine("amd-desktop"), {"--interface", "nvgpu", "--json", "--fahrenheit"});
    const auto gpu_reading = nlohmann::json::parse(gpu.out.substr(0, gpu.out.find('\n')));
    EXPECT_EQ(gpu_reading["sensors"][0]["label"], "edge");
    // The limit is converted along with the temperatures: 100 degrees Celsius are 100 * 9 / 5 + 32
    // = 212 Fahrenheit.
    EXPECT_EQ(gpu_reading["sensors"][0]["max"], 212);
    EXPECT_EQ(gpu_reading["extra"][0]["label"], "junction");
    // A thermal zone names itself by its channel.
    const auto board = run_host(test::sample_machine("arm-board"), {"--interface", "coretemp"});
    // Row 2 is the first sensor, after the title and the column heading. at() throws if the table
    // is shorter, which fails the test and doesn't read past the end.
    EXPECT_NE(board.out_lines().at(2).find("cpu_thermal temp1  crit 110.0 \xC2\xB0"
                                           "C"),
              std::string::npos)
        << board.out;
}

TEST(HostWithProviders, TableShowsCoresWithLoads)
{
    const auto run = run_host(test::sample_machine("laptop"), {"--interface", "coretemp"});
    ASSERT_TRUE(run.finished());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("coretemp: 4 sensors"), std::string::npos) << run.output;
    // The last of the four sensors, so finding it shows that the table goes on to its end.
    EXPECT_NE(run.output.find("core 4"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" %"), std::string::npos) << run.output;
}

TEST(HostWithProviders, RenumberedServerGivesTheSameJson)
{
    test::scratch_machine machine;
    // Renumbering changes the tree, so it is done on a copy and the sample stays as it is for
    // other tests.
    machine.copy_sample("intel-server");
    const auto before = run_host(machine.root(), {"--interface", "coretemp", "--json"});
    // The order changes as well as the numbers: 3 becomes (3 + 3) % 6 + 7 = 7 and 0 becomes 10, so
    // the last three chips now come first. Numbers of one and two digits are mixed too, so sorting
    // them as text gives a different order from sorting them by value.
    machine.renumber_hwmon([](int number) { return (number + 3) % 6 + 7; }); // hwmon0..5 to 10, 11, 12, 7, 8, 9
    const auto after = run_host(machine.root(), {"--interface", "coretemp", "--json"});
    ASSERT_EQ(before.exit_code, 0) << before.output;
    ASSERT_EQ(after.exit_code, 0) << after.output;
    // Loads are shares since the previous call; each run is a fresh process
    // and the snapshot is the same, so all but the time must match.
    auto without_time = [](const std::string& output) {
        auto reading = nlohmann::json::parse(output.substr(0, output.find('\n')));
        reading.erase("time");
        return reading;
    };
    // The whole reading is compared, devices included. These are names such as
    // platform/coretemp.0, which hold no hwmon number.
    EXPECT_EQ(without_time(after.output), without_time(before.output));
}

TEST(HostWithProviders, MachineWithoutSensorsSaysSo)
{
    // Nothing is added to the scratch machine, so the host finds no sensor. That gives the same
    // exit code and message as asking for a GPU on a machine that has none.
    test::scratch_machine machine;
    const auto run = run_host(machine.root(), {"--interface", "coretemp"});
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("unable to read temperatures from (coretemp)"), std::string::npos) << run.output;
}

} // namespace
} // namespace kelvix::providers
