// The shared sensor-tree reader against the sample machines and against
// trees with broken, blocking or sleeping parts.
#include "device_path_order.h"
#include "sensor_tree.h"
#include "support/scratch_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace kelvix::providers {
namespace {

using test::scratch_machine;

std::vector<std::string> names_of(const std::vector<hwmon_device>& devices)
{
    std::vector<std::string> names;
    for (const auto& device : devices) {
        names.push_back(device.name);
    }
    return names;
}

std::vector<int> indexes_of(const hwmon_device& device)
{
    std::vector<int> indexes;
    for (const auto& channel : device.temperatures) {
        indexes.push_back(channel.index);
    }
    return indexes;
}

TEST(SensorTree, LaptopDevicesComeInDeviceOrderWithIdentityNameAndChannels)
{
    const auto devices = read_sensor_tree(test::sample_machine("laptop") / "sys");
    // Named platform and virtual devices first, then bus devices by address.
    EXPECT_EQ(names_of(devices), (std::vector<std::string>{"coretemp", "thinkpad", "acpitz", "iwlwifi_1", "BAT0",
                                                           "pch_cannonlake", "nouveau", "nvme"}));
    const hwmon_device& cpu = devices.front();
    EXPECT_EQ(cpu.identity, "devices/platform/coretemp.0");
    EXPECT_EQ(cpu.number, 3);
    ASSERT_EQ(cpu.temperatures.size(), 5u);
    EXPECT_EQ(cpu.temperatures[0].label, "Package id 0");
    EXPECT_EQ(cpu.temperatures[0].millidegrees, 49000);
    EXPECT_EQ(cpu.temperatures[4].label, "Core 3");
    EXPECT_EQ(cpu.temperatures[4].index, 5);

    EXPECT_EQ(devices[2].identity, "devices/virtual/thermal/thermal_zone0");
    EXPECT_EQ(devices[2].temperatures.at(0).label, ""); // acpitz has no labels
    EXPECT_TRUE(devices[4].temperatures.empty());       // the battery only reports a voltage

    const hwmon_device& gpu = devices[6];
    EXPECT_TRUE(gpu.suspended);
    EXPECT_TRUE(gpu.temperatures.empty());
}

TEST(SensorTree, ChannelsOrderByIndexNumerically)
{
    const auto devices = read_sensor_tree(test::sample_machine("intel-server") / "sys");
    const auto package = std::find_if(devices.begin(), devices.end(),
                                      [](const hwmon_device& d) { return d.identity == "devices/platform/coretemp.1"; });
    ASSERT_NE(package, devices.end());
    const auto indexes = indexes_of(*package);
    ASSERT_EQ(indexes.size(), 21u);
    EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
    EXPECT_EQ(indexes.back(), 30); // temp30 after temp4, not after temp3
}

TEST(SensorTree, FilterSkipsOtherDriversWithoutReadingThem)
{
    const auto devices = read_sensor_tree(test::sample_machine("amd-desktop") / "sys",
                                          [](const std::string& name) { return name == "k10temp"; });
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].identity, "devices/pci0000:00/0000:00:18.3");
    EXPECT_EQ(indexes_of(devices[0]), (std::vector<int>{1, 3, 4}));
}

struct flattened_channel {
    std::string name, identity, label;
    long millidegrees;
    bool operator==(const flattened_channel& other) const
    {
        return name == other.name && identity == other.identity && label == other.label
               && millidegrees == other.millidegrees;
    }
};

std::vector<flattened_channel> flatten(const std::vector<hwmon_device>& devices)
{
    std::vector<flattened_channel> channels;
    for (const auto& device : devices) {
        channels.push_back({device.name, device.identity, "(device)", 0});
        for (const auto& channel : device.temperatures) {
            channels.push_back({device.name, device.identity, channel.label, channel.millidegrees});
        }
    }
    return channels;
}

TEST(SensorTree, OrderSurvivesRenumberingOfHwmonDevices)
{
    for (const std::string& name : test::sample_machine_names()) {
        SCOPED_TRACE(name);
        scratch_machine machine;
        machine.copy_sample(name);
        const auto before = flatten(read_sensor_tree(machine.sys()));
        machine.renumber_hwmon([](int number) { return 20 - number; }); // reversed, and two digits
        const auto after = read_sensor_tree(machine.sys());
        EXPECT_EQ(flatten(after), before);
        EXPECT_GT(after.front().number, 9);
    }
}

TEST(SensorTree, BrokenFilesAreSkippedAndTheWalkGoesOn)
{
    scratch_machine machine;
    // A device that vanished between listing and reading: its link dangles.
    std::filesystem::create_directory_symlink("../../devices/platform/gone.0/hwmon/hwmon0",
                                              machine.sys() / "class/hwmon/hwmon0");
    const auto hwmon = machine.add_hwmon(1, "nct6798", "platform/nct6775.656");
    scratch_machine::add_temperature(hwmon, 1, "SYSTIN", 36000);
    std::filesystem::create_symlink("temp2_input.gone", hwmon / "temp2_input");  // vanished file
    std::filesystem::create_directory(hwmon / "temp3_input");                      // read error (EISDIR)
    ASSERT_EQ(::mkfifo((hwmon / "temp4_input").c_str(), 0644), 0);                 // would block
    test::write_file(hwmon / "temp5_input", "");                                   // no data
    test::write_file(hwmon / "temp6_input", "N/A\n");                              // not a number
    scratch_machine::add_temperature(hwmon, 7, "", -62000);
    std::filesystem::create_symlink("temp7_label.gone", hwmon / "temp7_label");    // label lost, value kept
    test::write_file(hwmon / "temp8_input", "41000");                              // no newline is fine
    const auto unnamed = machine.add_hwmon(2, "", "platform/unnamed.0");
    std::filesystem::remove(unnamed / "name");
    scratch_machine::add_temperature(unnamed, 1, "", 30000);

    const auto devices = read_sensor_tree(machine.sys());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "nct6798");
    EXPECT_EQ(indexes_of(devices[0]), (std::vector<int>{1, 7, 8}));
    EXPECT_EQ(devices[0].temperatures[1].millidegrees, -62000);
    EXPECT_EQ(devices[0].temperatures[1].label, "");
    EXPECT_EQ(devices[1].name, "");
    EXPECT_EQ(indexes_of(devices[1]), (std::vector<int>{1}));
}

TEST(SensorTree, MissingOrEmptyTreeGivesNoDevices)
{
    EXPECT_TRUE(read_sensor_tree("/nonexistent/kelvix/sys").empty());
    scratch_machine machine;
    EXPECT_TRUE(read_sensor_tree(machine.sys()).empty());
}

TEST(SensorTree, RuntimePowerStateDecidesWhetherChannelsAreRead)
{
    struct power_case {
        const char* status; // nullptr: no runtime_status file
        bool read;
    };
    const power_case cases[] = {{"active", true},      {"unsupported", true}, {nullptr, true},
                                {"suspended", false},  {"suspending", false}, {"resuming", false},
                                {"error", false},      {"", false}};
    for (const power_case& c : cases) {
        SCOPED_TRACE(c.status == nullptr ? "(no file)" : c.status);
        scratch_machine machine;
        const std::string gpu = "pci0000:00/0000:00:01.0/0000:01:00.0";
        scratch_machine::add_temperature(machine.add_hwmon(0, "amdgpu", gpu), 1, "edge", 45000);
        if (c.status != nullptr) {
            machine.set_runtime_status(gpu, c.status);
        }
        const auto devices = read_sensor_tree(machine.sys());
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].suspended, !c.read);
        EXPECT_EQ(devices[0].temperatures.size(), c.read ? 1u : 0u);
    }
}

TEST(DevicePathOrder, ReadsNumbersByValueAndBusAddressesAsText)
{
    const std::vector<std::string> ordered{
        "devices/platform/coretemp.2",
        "devices/platform/coretemp.10",
        "devices/virtual/thermal/thermal_zone9",
        "devices/virtual/thermal/thermal_zone10",
        "devices/LNXSYSTM:00/LNXSYBUS:00",
        "devices/pci0000:00/0000:00:02.0",
        "devices/pci0000:00/0000:00:1f.3",
        "devices/pci0000:00/0000:09:00.0",
        "devices/pci0000:00/0000:0b:00.0",
        "devices/pci0000:00/0000:19:00.0",
        "devices/pci0000:00/0000:1a:00.0",
        "devices/pci0000:00/0000:1a:00.0/nvme/nvme2",
        "devices/pci0000:00/0000:1a:00.0/nvme/nvme10",
    };
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(device_path_less(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_FALSE(device_path_less(ordered[i + 1], ordered[i])) << ordered[i + 1] << " < " << ordered[i];
    }
}

TEST(DevicePathOrder, IsAStrictTotalOrderEvenOnOddNames)
{
    // Sorting with anything less than a strict weak order is undefined
    // behaviour; a hostile tree must not crash the host.
    const std::vector<std::string> names{"x10", "x1a", "x9", "x01", "x1", "x", "x/", "x/1", "x:1", "x:10",
                                         "x:9", "a1b2", "a01b2", "a1b02", "", "0", "00", "10:0", "9"};
    for (const auto& a : names) {
        EXPECT_FALSE(device_path_less(a, a)) << a;
        for (const auto& b : names) {
            if (a != b) {
                EXPECT_NE(device_path_less(a, b), device_path_less(b, a)) << a << " vs " << b;
            }
            for (const auto& c : names) {
                if (device_path_less(a, b) && device_path_less(b, c)) {
                    EXPECT_TRUE(device_path_less(a, c)) << a << " < " << b << " < " << c;
                }
            }
        }
    }
}

} // namespace
} // namespace kelvix::providers
