// The shared sensor-tree reader against the sample machines and against
// trees with broken, blocking or sleeping parts.
#include "sensor_tree.h"

#include "cpu_load.h"
#include "device_path_order.h"
#include "support/scratch_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvix::providers {
namespace {

using test::scratch_machine;

// Keeps the order of the input as well as empty and repeated names, so that one comparison in a
// test checks which devices were found and how they were sorted.
std::vector<std::string> names_of(const std::vector<hwmon_device>& devices)
{
    std::vector<std::string> names;
    for (const auto& device : devices) {
        names.push_back(device.name);
    }
    return names;
}

// Gives the N of each tempN_input in the order the reader stored the channels. Nothing is sorted
// here, so comparing the result also tests the reader's order, and a skipped channel shows up as a
// gap such as {1, 7, 8}.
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
    // The first device by path has hwmon number 3, so the expectations below also show that the
    // position in the list does not follow the hwmon number.
    const hwmon_device& cpu = devices.front();
    EXPECT_EQ(cpu.identity, "devices/platform/coretemp.0");
    EXPECT_EQ(cpu.number, 3);
    // An ASSERT, because the lines below index the vector up to position 4 and would read past the
    // end of a shorter one.
    ASSERT_EQ(cpu.temperatures.size(), 5u);
    EXPECT_EQ(cpu.temperatures[0].label, "Package id 0");
    EXPECT_EQ(cpu.temperatures[0].millidegrees, 49000);
    EXPECT_EQ(cpu.temperatures[4].label, "Core 3");
    // Position and index differ: the vector counts from 0, the channel numbers here from 1, so the
    // fifth channel sits at position 4 and carries index 5.
    EXPECT_EQ(cpu.temperatures[4].index, 5);

    EXPECT_EQ(devices[2].identity, "devices/virtual/thermal/thermal_zone0");
    EXPECT_EQ(devices[2].temperatures.at(0).label, ""); // acpitz has no labels
    EXPECT_TRUE(devices[4].temperatures.empty());       // the battery only reports a voltage

    // A suspended device stays in the list with its flag set and its channels left out. It is not
    // dropped, so the nvme behind it keeps its place.
    const hwmon_device& gpu = devices[6];
    EXPECT_TRUE(gpu.suspended);
    EXPECT_TRUE(gpu.temperatures.empty());
}

TEST(SensorTree, ChannelsOrderByIndexNumerically)
{
    const auto devices = read_sensor_tree(test::sample_machine("intel-server") / "sys");
    // Searches by identity and not by name, since a machine with two processor packages has two
    // devices named coretemp; the path tells coretemp.1 from coretemp.0.
    const auto package = std::find_if(devices.begin(), devices.end(), [](const hwmon_device& d) {
        return d.identity == "devices/platform/coretemp.1";
    });
    ASSERT_NE(package, devices.end());
    const auto indexes = indexes_of(*package);
    // The highest index is 30 although there are just 21 channels, so the numbers have gaps and a
    // channel's position cannot stand in for its index.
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
    // The channel numbers are kept as they are in the tree: temp2 is absent, and temp3 and temp4
    // are not moved up to fill the gap.
    EXPECT_EQ(indexes_of(devices[0]), (std::vector<int>{1, 3, 4}));
}

// One row of a tree for comparison. The hwmon number is left out on purpose: it is the one thing
// that renumbering changes, while name, identity, label, value and the order of the rows have to
// stay the same.
struct flattened_channel {
    std::string name, identity, label;
    long millidegrees;
    bool operator==(const flattened_channel& other) const
    {
        return name == other.name && identity == other.identity && label == other.label &&
               millidegrees == other.millidegrees;
    }
};

std::vector<flattened_channel> flatten(const std::vector<hwmon_device>& devices)
{
    std::vector<flattened_channel> channels;
    for (const auto& device : devices) {
        // The device gets a row of its own ahead of its channels. Without it a device that has no
        // temperatures, such as the laptop's battery or its suspended GPU, could vanish or move
        // without the comparison noticing.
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
        // The mapping gives each number a different new one, so no two devices collide: hwmon0
        // becomes hwmon20 and hwmon3 becomes hwmon17. The order by number is turned round
        // completely, which a reader sorting by number would show at once.
        machine.renumber_hwmon([](int number) { return 20 - number; }); // reversed, and two digits
        const auto after = read_sensor_tree(machine.sys());
        EXPECT_EQ(flatten(after), before);
        // Proves that the renumbering reached the reader. The laptop's first device has number 3
        // in the sample and 17 afterwards; had nothing been renamed, the comparison above would
        // hold without testing anything.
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
    std::filesystem::create_symlink("temp2_input.gone", hwmon / "temp2_input"); // vanished file
    std::filesystem::create_directory(hwmon / "temp3_input");                   // read error (EISDIR)
    // A plain open of a FIFO for reading waits until a writer comes, and none does here, so a
    // reader that opened it the usual way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((hwmon / "temp4_input").c_str(), 0644), 0);              // would block
    test::write_file(hwmon / "temp5_input", "");                                // no data
    test::write_file(hwmon / "temp6_input", "N/A\n");                           // not a number
    scratch_machine::add_temperature(hwmon, 7, "", -62000);
    std::filesystem::create_symlink("temp7_label.gone", hwmon / "temp7_label"); // label lost, value kept
    test::write_file(hwmon / "temp8_input", "41000");                           // no newline is fine
    const auto unnamed = machine.add_hwmon(2, "", "platform/unnamed.0");
    // Takes the name file away, so this is a device with no name file at all and not one whose
    // name file is empty. It is still expected in the list, with an empty name and its channel
    // read.
    std::filesystem::remove(unnamed / "name");
    scratch_machine::add_temperature(unnamed, 1, "", 30000);

    const auto devices = read_sensor_tree(machine.sys());
    // Two of the three entries remain: the dangling hwmon0 is gone, while the chip with five
    // unreadable channels and the device without a name both stay.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "nct6798");
    // Channels 2 to 6 each fail in their own way and leave a gap. Channel 7 loses just its label
    // and keeps its value.
    EXPECT_EQ(indexes_of(devices[0]), (std::vector<int>{1, 7, 8}));
    EXPECT_EQ(devices[0].temperatures[1].millidegrees, -62000);
    EXPECT_EQ(devices[0].temperatures[1].label, "");
    EXPECT_EQ(devices[1].name, "");
    EXPECT_EQ(indexes_of(devices[1]), (std::vector<int>{1}));
}

// One hostile temp1_input per case, beside a sound temp2_input: the walk
// must neither hang nor crash, must skip what is no temperature and go on.
struct hostile_input {
    const char* label;
    // Receives a path at which nothing exists yet and creates the case's object there: a file, a
    // FIFO, a link or a directory.
    std::function<void(const std::filesystem::path& input)> plant;
    std::optional<long> expected; // what temp1 reads as; nothing: skipped
};

void plant_text(const std::filesystem::path& input, const std::string& text)
{
    test::write_file(input, text);
}

TEST(SensorTree, HostileInputFilesAreBoundedAndSkipped)
{
    int fifo_writer = -1; // a writer that never writes: a read would block
    // What counts as a temperature here is one optional sign, digits, at most a newline after
    // them, and a value from absolute zero up to the largest 32-bit number. The case wider than 32
    // bits is chosen so that cutting it down would look plausible: 4294967336000 is 1000 times
    // 2^32 plus 40000, so its low 32 bits read as 40 degrees.
    const hostile_input cases[] = {
        {"abc", [](const auto& in) { plant_text(in, "abc\n"); }, std::nullopt},
        {"empty", [](const auto& in) { plant_text(in, ""); }, std::nullopt},
        {"40 digits", [](const auto& in) { plant_text(in, std::string(40, '9') + "\n"); }, std::nullopt},
        {"+-5", [](const auto& in) { plant_text(in, "+-5\n"); }, std::nullopt},
        {"++5", [](const auto& in) { plant_text(in, "++5\n"); }, std::nullopt},
        {"sign alone", [](const auto& in) { plant_text(in, "-\n"); }, std::nullopt},
        {"explicit plus", [](const auto& in) { plant_text(in, "+42000\n"); }, 42000},
        {"no newline", [](const auto& in) { plant_text(in, "42000"); }, 42000},
        {"trailing junk", [](const auto& in) { plant_text(in, "42000 C\n"); }, std::nullopt},
        {"embedded NUL",
         [](const auto& in) {
             // The length of 7 is given because a string built from the bare literal would end at
             // the NUL. The literal is in two parts because an octal escape takes up to three
             // digits: written in one piece, two of the zeros would become part of the escape.
             plant_text(in, std::string("42\0"
                                        "000\n",
                                        7));
         },
         std::nullopt},
        {"wider than 32 bits", [](const auto& in) { plant_text(in, "4294967336000\n"); }, std::nullopt},
        {"largest 32-bit value", [](const auto& in) { plant_text(in, "2147483647\n"); }, 2147483647},
        {"below absolute zero", [](const auto& in) { plant_text(in, "-273151\n"); }, std::nullopt},
        {"unconnected input", [](const auto& in) { plant_text(in, "-62000\n"); }, -62000},
        {"1 MiB of digits", [](const auto& in) { plant_text(in, std::string(1 << 20, '4')); }, std::nullopt},
        {"1 MiB, a number first", [](const auto& in) { plant_text(in, "42000\n" + std::string(1 << 20, ' ')); },
         std::nullopt},
        {"FIFO without data",
         [&](const auto& in) {
             // An ASSERT inside a lambda leaves the lambda and not the test, and it needs a lambda
             // that returns nothing.
             ASSERT_EQ(::mkfifo(in.c_str(), 0644), 0);
             // On Linux, opening a FIFO for both reading and writing succeeds without a partner.
             // The FIFO then has a writer, so a non-blocking read reports EAGAIN and not end of
             // file, which is a different path from that of an empty file.
             fifo_writer = ::open(in.c_str(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(fifo_writer, 0);
         },
         std::nullopt},
        {"link to /dev/zero", [](const auto& in) { std::filesystem::create_symlink("/dev/zero", in); }, std::nullopt},
        {"directory", [](const auto& in) { std::filesystem::create_directory(in); }, std::nullopt},
        // Reading address 0 of a process's memory fails with EIO.
        {"read error (EIO)", [](const auto& in) { std::filesystem::create_symlink("/proc/self/mem", in); },
         std::nullopt},
        {"dangling link (vanished)", [](const auto& in) { std::filesystem::create_symlink("gone", in); }, std::nullopt},
        {"looping link", [](const auto& in) { std::filesystem::create_symlink(in.filename(), in); }, std::nullopt},
    };
    for (const hostile_input& c : cases) {
        SCOPED_TRACE(c.label);
        scratch_machine machine;
        const auto hwmon = machine.add_hwmon(0, "nct6798", "platform/nct6775.656");
        c.plant(hwmon / "temp1_input");
        scratch_machine::add_temperature(hwmon, 2, "SYSTIN", 36000);

        const auto devices = read_sensor_tree(machine.sys());
        ASSERT_EQ(devices.size(), 1u);
        const auto& channels = devices[0].temperatures;
        // With a readable temp1 there are two channels and the front one is temp1; otherwise temp2
        // is alone. In both cases the back one is the sound temp2, which shows that the walk went
        // on.
        ASSERT_EQ(channels.size(), c.expected ? 2u : 1u);
        if (c.expected) {
            EXPECT_EQ(channels.front().millidegrees, *c.expected);
        }
        EXPECT_EQ(channels.back().millidegrees, 36000);
        // The writer has to stay open until the tree has been read, so it is closed here and not
        // in the lambda that opened it. Setting it back to -1 keeps the later cases from closing
        // that number again.
        if (fifo_writer >= 0) {
            ::close(fifo_writer);
            fifo_writer = -1;
        }
    }
}

TEST(SensorTree, HostileDeviceLinksKeepTheDeviceAndItsChannels)
{
    for (const char* target : {"device", "nowhere"}) { // looping, dangling
        SCOPED_TRACE(target);
        scratch_machine machine;
        const auto hwmon = machine.add_hwmon(0, "nct6798", "platform/nct6775.656");
        // The link has to go first, since creating a symlink fails where the name is already
        // taken. A link named device that points to "device" leads to itself.
        std::filesystem::remove(hwmon / "device");
        std::filesystem::create_symlink(target, hwmon / "device");
        scratch_machine::add_temperature(hwmon, 1, "", 36000);
        const auto devices = read_sensor_tree(machine.sys());
        ASSERT_EQ(devices.size(), 1u);
        // The identity is still the full device path although the device link cannot be followed,
        // so it must not depend on that link alone.
        EXPECT_EQ(devices[0].identity, "devices/platform/nct6775.656");
        EXPECT_EQ(indexes_of(devices[0]), (std::vector<int>{1}));
    }
}

TEST(SensorTree, TenThousandDevicesAreAllRead)
{
    scratch_machine machine;
    constexpr int count = 10000;
    for (int n = 0; n < count; ++n) {
        const auto hwmon = machine.sys() / "devices/virtual/hwmon" / ("hwmon" + std::to_string(n));
        test::write_file(hwmon / "name", "dummy\n");
        test::write_file(hwmon / "temp1_input", std::to_string(n) + "\n");
        std::filesystem::create_directory_symlink("../../devices/virtual/hwmon/hwmon" + std::to_string(n),
                                                  machine.sys() / "class/hwmon" / ("hwmon" + std::to_string(n)));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto devices = read_sensor_tree(machine.sys());
    const auto took = std::chrono::steady_clock::now() - started;
    // Reported, not asserted: the walk is linear in the devices.
    std::printf("10000 hwmon devices read in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ASSERT_EQ(devices.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(devices.front().number, 0);
    EXPECT_EQ(devices.back().number, count - 1); // hwmon10 after hwmon9, by number
    // Each device's temperature equals its own number, so the last value, 9999, shows that number
    // and channel come from the same folder.
    EXPECT_EQ(devices.back().temperatures.at(0).millidegrees, count - 1);
}

TEST(ProcStat, TruncatedOrGarbageLinesAreLeftOut)
{
    struct stat_case {
        const char* label;
        std::string text;
        std::size_t cpus;
    };
    // Five columns make a CPU line; three are too few. The aggregate line has no number after
    // "cpu" and is not counted. The binary text is built with its length, 19, because it begins
    // with a NUL. 18446744073709551616 is one more than 64 bits hold, and the wrapping case adds
    // 10 to the largest value that still fits.
    const stat_case cases[] = {
        {"empty", "", 0},
        {"aggregate only", "cpu  1 2 3 4 5 6 7 8 0 0\n", 0},
        {"cut after the name", "cpu0", 0},
        {"cut after three columns", "cpu0 1 2 3", 0},
        {"cut after five columns, no newline", "cpu0 1 2 3 4 5", 1},
        {"letters", "cpu0 a b c d e\n", 0},
        {"binary", std::string("\x00\xff\ncpu\x01 1 2 3 4 5\n\x7f", 19), 0},
        {"negative number", "cpu-1 1 2 3 4 5\n", 0},
        {"number beyond int", "cpu99999999999 1 2 3 4 5\n", 0},
        {"counter beyond 64 bits", "cpu0 18446744073709551616 2 3 4 5\n", 0},
        {"counters whose sum wraps", "cpu0 18446744073709551615 0 10 0 0\n", 0},
        {"one good among bad", "cpu0 x\ncpu1 10 0 10 80 0\ncpu2\n", 1},
    };
    for (const stat_case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto cpus = parse_proc_stat(c.text);
        EXPECT_EQ(cpus.size(), c.cpus);
        // Busy time is a part of the total, so a busy time above the total would reveal counters
        // that were added up wrongly.
        for (const auto& [number, times] : cpus) {
            EXPECT_LE(times.busy, times.total) << "cpu" << number;
        }
    }
}

TEST(ProcStat, SharesStayWithinOneWhenIdleTimeGoesBackwards)
{
    // The kernel's idle and iowait counters can go backwards (proc(5) says
    // so of iowait): then busy time grows by more than the total does.
    cpu_load_tracker tracker;
    auto cpus = parse_proc_stat("cpu0 100 0 0 1000 500 0 0 0\n");
    // The first sample gives the tracker its starting point, so its result is not looked at; a
    // share needs two readings to compare.
    tracker.sample(cpus);
    // The total goes from 1600 to 1700, while the time outside idle and iowait goes from 100 to
    // 500. The plain quotient would be 400 / 100 = 4, a load of 400 percent, which has to come out
    // between 0 and 1.
    parse_proc_stat("cpu0 500 0 0 1000 200 0 0 0\n", cpus);
    const auto& shares = tracker.sample(cpus);
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].number, 0);
    EXPECT_GE(shares[0].share, 0.0);
    EXPECT_LE(shares[0].share, 1.0);
}

TEST(SensorTree, MissingOrEmptyTreeGivesNoDevices)
{
    // A root that does not exist is an ordinary answer with no devices, not an exception, and so
    // is a tree whose folders hold no device.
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
    // The device is read when it is active, when it has no runtime power management or when the
    // file is missing. Any other text counts as asleep, the two transitions, an error and an empty
    // file among them.
    const power_case cases[] = {{"active", true},      {"unsupported", true}, {nullptr, true},  {"suspended", false},
                                {"suspending", false}, {"resuming", false},   {"error", false}, {"", false}};
    for (const power_case& c : cases) {
        SCOPED_TRACE(c.status == nullptr ? "(no file)" : c.status);
        scratch_machine machine;
        const std::string gpu = "pci0000:00/0000:00:01.0/0000:01:00.0";
        // The channel is planted in every case, so an empty list further down means that it was
        // left unread and not that there was nothing to read.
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
    // Decimal numbers go by value, so coretemp.2 comes before coretemp.10, but bus addresses are
    // hexadecimal and go as text. Taking the digits of 09, 0b, 19 and 1a by value would give 9, 0,
    // 19 and 1 and so the wrong order 0b, 1a, 09, 19.
    const std::vector<std::string> ordered{
        "devices/platform/coretemp.2",
        "devices/platform/coretemp.10",
        "devices/virtual/thermal/thermal_zone9",
        "devices/virtual/thermal/thermal_zone10",
        "devices/LNXSYSTM:00/LNXSYBUS:00",
        "devices/pci0000:00/0000:00:02.0",
        "devices/pci0000:00/0000:00:1f.3",
        "devices/pci0000:00/0000:00:1f.4/i2c-0/0-0018",
        "devices/pci0000:00/0000:00:1f.4/i2c-0/0-0019",
        "devices/pci0000:00/0000:00:1f.4/i2c-0/0-001a",
        "devices/pci0000:00/0000:00:1f.4/i2c-0/0-004c",
        "devices/pci0000:00/0000:00:1f.4/i2c-2/2-0018",
        "devices/pci0000:00/0000:00:1f.4/i2c-10/10-0018",
        "devices/pci0000:00/0000:09:00.0",
        "devices/pci0000:00/0000:0b:00.0",
        "devices/pci0000:00/0000:19:00.0",
        "devices/pci0000:00/0000:1a:00.0",
        "devices/pci0000:00/0000:1a:00.0/nvme/nvme2",
        "devices/pci0000:00/0000:1a:00.0/nvme/nvme10",
    };
    // Compares neighbours, in both directions, so that a tie is caught as well as a wrong order.
    // Conclusions across longer distances rest on transitivity, which the next test checks.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(device_path_less(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_FALSE(device_path_less(ordered[i + 1], ordered[i])) << ordered[i + 1] << " < " << ordered[i];
    }
}

TEST(DevicePathOrder, IsAStrictTotalOrderEvenOnOddNames)
{
    // Sorting with anything less than a strict weak order is undefined
    // behaviour; a hostile tree must not crash the host.
    const std::vector<std::string> names{"x10",     "x1a",     "x9",     "x01",  "x1",    "x",      "x/",
                                         "x/1",     "x:1",     "x:10",   "x:9",  "a1b2",  "a01b2",  "a1b02",
                                         "",        "0",       "00",     "10:0", "9",     "0-0018", "0-001a",
                                         "0-0019x", "10-0018", "2-0018", "0-00", "-0018", "x-001a"};
    for (const auto& a : names) {
        EXPECT_FALSE(device_path_less(a, a)) << a;
        for (const auto& b : names) {
            // For two different names exactly one direction must be true. This is stricter than
            // sorting needs: x1 and x01 have the same numeric value and still may not tie, or
            // their order would depend on how the folder was listed.
            if (a != b) {
                EXPECT_NE(device_path_less(a, b), device_path_less(b, a)) << a << " vs " << b;
            }
            // Goes through all triples of the 27 names, 19683 in total, since a comparison that
            // mixes numeric and textual rules can form a cycle that no single pair shows.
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
