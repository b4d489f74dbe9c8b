// kelvix-sfpublish, run as a program, and the record it leaves in the
// machine-wide shared memory "/SFSharedMemory_ALM" (each test runs with a
// private /dev/shm of its own).
#include "child_process.h"
#include "scratch_folder.h"
#include "support/scratch_machine.h"

#include "kelvix_contracts/sensor_description.h"
#include "kelvix_contracts/speedfan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::providers {
namespace {

using kelvix::test::child_process;
using kelvix::test::run_child;

constexpr const char* record_name = contracts::speedfan::posix_object;
// Spelled out here, with the offsets read_record reads: the record's bytes as
// SpeedFan's readers expect them, whatever the shared header says.
constexpr std::size_t record_size = 402;

// A copy of the record, taken field by field without a lock, so its fields need not come from the
// same moment while a daemon is running. For an object shorter than the record just the size is
// filled in and the rest keeps its defaults.
struct speedfan_view {
    std::size_t size = 0; // of the mapping
    std::uint16_t version = 0;
    std::uint16_t flags = 0;
    std::uint32_t record_size = 0; // the size field at 4
    std::uint16_t count = 0;
    std::uint16_t fan_count = 0;
    std::uint16_t voltage_count = 0;
    std::array<std::int32_t, 32> temperatures{};
    std::array<std::int32_t, 32> fans{};     // RPM
    std::array<std::int32_t, 32> voltages{}; // hundredths of a volt
    std::uint32_t generation = 0;            // ours, at offset 8: the description's
    bool other_bytes_zero = true;            // every slot beyond its table's count
};

// Reads the record the way the plugin does: a read-only view.
std::optional<speedfan_view> read_record()
{
    // No object gives nullopt, and so does a failed mapping. An object that is too short gives a
    // view with nothing but its size, so tests can tell a missing record from an unfinished one.
    const int fd = ::shm_open(record_name, O_RDONLY, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    ::fstat(fd, &info);
    speedfan_view view;
    view.size = static_cast<std::size_t>(info.st_size);
    // Touching a mapped page that lies wholly beyond the end of the object raises SIGBUS, so a
    // short object is reported by its size and never mapped.
    if (view.size < record_size) {
        ::close(fd);
        return view;
    }
    void* mapping = ::mmap(nullptr, record_size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const unsigned char*>(mapping);
    // Copied with memcpy because the tables start at offset 18, which is no multiple of four, so
    // reading them through an int32 pointer would be misaligned. Each table takes 32 * 4 = 128
    // bytes: 18, then 146, then 274, ending at 402, the size of the record.
    std::memcpy(&view.version, bytes + 0, sizeof view.version);
    std::memcpy(&view.flags, bytes + 2, sizeof view.flags);
    std::memcpy(&view.record_size, bytes + 4, sizeof view.record_size);
    std::memcpy(&view.generation, bytes + 8, sizeof view.generation);
    std::memcpy(&view.count, bytes + 12, sizeof view.count);
    std::memcpy(&view.fan_count, bytes + 14, sizeof view.fan_count);
    std::memcpy(&view.voltage_count, bytes + 16, sizeof view.voltage_count);
    std::memcpy(view.temperatures.data(), bytes + 18, sizeof view.temperatures);
    std::memcpy(view.fans.data(), bytes + 146, sizeof view.fans);
    std::memcpy(view.voltages.data(), bytes + 274, sizeof view.voltages);
    const struct {
        std::uint16_t count;
        const std::array<std::int32_t, 32>& values;
    } tables[] = {{view.count, view.temperatures}, {view.fan_count, view.fans}, {view.voltage_count, view.voltages}};
    // Starts behind the last counted slot. A count above 32 leaves nothing to check, and one stray
    // value anywhere keeps the flag false.
    for (const auto& table : tables) {
        for (std::size_t i = table.count; i < table.values.size(); ++i) {
            view.other_bytes_zero = view.other_bytes_zero && table.values[i] == 0;
        }
    }
    ::munmap(mapping, record_size);
    return view;
}

constexpr const char* description_name = contracts::speedfan::posix_description_object;

std::string read_description_text()
{
    // A missing description and an empty one both come back as empty text. A publisher writes a
    // description under another name and renames it, so the object opened here stays one whole
    // version even if a newer one takes its name during the loop.
    const int fd = ::shm_open(description_name, O_RDONLY, 0);
    std::string text;
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<sensor_description> read_description()
{
    return parse_sensor_description(read_description_text());
}

// "device chip label" of each slot, in slot order.
std::vector<std::string> slot_titles(const sensor_description& description)
{
    std::vector<std::string> titles;
    for (const auto& sensor : description.sensors) {
        // Slot 0 marks a sensor that has no place in the record, be it excluded by a pattern or
        // beyond the 32 slots. Such sensors stay in the description but are left out here.
        if (sensor.slot > 0) {
            titles.push_back(sensor_title(sensor));
        }
    }
    return titles;
}

// Both objects have fixed names shared by the whole machine, so they are removed before and after
// each test; otherwise one test would find the record of another. Removing a name that does not
// exist merely fails, and that is ignored. A test that goes through several rounds can call these
// two methods itself in between.
class SpeedFanPublisher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::shm_unlink(record_name);
        ::shm_unlink(description_name);
    }
    void TearDown() override
    {
        ::shm_unlink(record_name);
        ::shm_unlink(description_name);
    }
};

TEST_F(SpeedFanPublisher, OncePublishesEverySensorInHundredthsAndLeavesTheRecord)
{
    // With --once the program has ended by the time the record is read, so what follows also shows
    // that the record stays behind. A daemon, by contrast, removes it when told to stop.
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("amd-desktop"), 20);
    ASSERT_TRUE(result.finished());
    EXPECT_EQ(result.exit_code, 0) << result.output;

    const auto record = read_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size, record_size);
    ASSERT_EQ(record->count, 16);
    // nct6798 (a named platform device) first, then the PCI devices by
    // address: nvme, amdgpu, k10temp. Negative values survive.
    const std::vector<std::int32_t> expected{3600, 4550, 3250, -6200, 2600, 9700, 6150, 3985,
                                             3985, 4385, 4700, 5200,  5600, 6150, 5875, 5500};
    // The kernel's thousandths of a degree divided by ten: 39850 is stored as 3985, and -62000 as
    // -6200 with its sign intact.
    EXPECT_EQ(std::vector<std::int32_t>(record->temperatures.begin(), record->temperatures.begin() + 16), expected);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->flags, 0);
    EXPECT_EQ(record->record_size, record_size);
    // The nct6798's seven headers (the stopped ones at 0, the one with an
    // alarm too), then the GPU's fan in zero-RPM mode.
    ASSERT_EQ(record->fan_count, 8);
    // Fans at a standstill take up slots like the others. If they were dropped, the fans behind
    // them would change places whenever one of them stopped or started.
    EXPECT_EQ(std::vector<std::int32_t>(record->fans.begin(), record->fans.begin() + 8),
              (std::vector<std::int32_t>{0, 1214, 0, 0, 843, 652, 0, 0}));
    // in0..in14 of the nct6798, then the GPU's vddgfx (806 mV).
    ASSERT_EQ(record->voltage_count, 16);
    EXPECT_EQ(std::vector<std::int32_t>(record->voltages.begin(), record->voltages.begin() + 16),
              (std::vector<std::int32_t>{102, 101, 339, 333, 102, 103, 66, 339, 326, 182, 0, 105, 104, 94, 30, 81}));
    EXPECT_TRUE(record->other_bytes_zero);
}

TEST_F(SpeedFanPublisher, MachineWithMoreSensorsPublishesTheFirst32)
{
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("intel-server"), 20);
    ASSERT_TRUE(result.finished());
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto record = read_record();
    ASSERT_TRUE(record);
    // The first 32 in tree order are published and the other 14 left out. Package id 1 at position
    // 21 shows that the first processor's 21 channels fill positions 0 to 20 without gaps.
    ASSERT_EQ(record->count, 32);              // of 46
    EXPECT_EQ(record->temperatures[0], 4800);  // Package id 0
    EXPECT_EQ(record->temperatures[21], 5100); // Package id 1
    EXPECT_TRUE(record->other_bytes_zero);
}

TEST_F(SpeedFanPublisher, MachineWithoutSensorsPublishesAnEmptyRecord)
{
    test::scratch_machine machine;
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_TRUE(result.finished());
    // Having no sensors is not a failure: the exit code is 0, a message says so, and a complete
    // record with a count of 0 is published.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("no temperature sensors"), std::string::npos) << result.output;
    const auto record = read_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->count, 0);
    EXPECT_TRUE(record->other_bytes_zero);
}

// Polls (bounded) until the daemon has published.
bool wait_for_record()
{
    // 500 attempts with 20 ms between them, about ten seconds at most, and much less when the
    // record appears at once.
    const timespec step{0, 20 * 1000 * 1000};
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Existing is not enough: an object that is still too short, or still zeroed, reads as a
        // count of 0 and is waited out.
        if (const auto record = read_record(); record && record->count > 0) {
            return true;
        }
        ::nanosleep(&step, nullptr);
    }
    return false;
}

TEST_F(SpeedFanPublisher, DaemonRefusesASecondPublisherAndRemovesTheRecordOnStop)
{
    for (const int stop_signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(stop_signal));
        child_process daemon({KELVIX_SFPUBLISH, "--interval", "0.05"}, test::sample_machine_environment("laptop"));
        ASSERT_TRUE(wait_for_record());

        // The refused ones are given a different machine on purpose. The laptop has 12
        // temperatures and this one 16, so the count of 12 further down proves that the owner's
        // record was left alone.
        for (const auto& arguments :
             std::vector<std::vector<std::string>>{{KELVIX_SFPUBLISH, "--once"}, {KELVIX_SFPUBLISH}}) {
            const auto second = run_child(arguments, test::sample_machine_environment("amd-desktop"), 20);
            ASSERT_TRUE(second.finished());
            // The exit code 3 stands for a record that is already taken, apart from 2 for wrong
            // usage and 1 for other failures, so that a caller can tell them apart.
            EXPECT_EQ(second.exit_code, 3);
            EXPECT_NE(second.output.find(std::string("another publisher owns ") + record_name), std::string::npos)
                << second.output;
        }
        const auto record = read_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->count, 12) << "the refused publisher overwrote the record";

        daemon.send(stop_signal);
        const auto stopped = daemon.wait(20);
        ASSERT_TRUE(stopped.finished());
        EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
        EXPECT_FALSE(read_record()) << "the record outlived its publisher";
    }
}

TEST_F(SpeedFanPublisher, DaemonKeepsTheRecordCurrent)
{
    test::scratch_machine machine;
    const auto hwmon = machine.add_hwmon(0, "acpitz", "virtual/thermal/thermal_zone0", false);
    test::scratch_machine::add_temperature(hwmon, 1, "", 30000);
    child_process daemon({KELVIX_SFPUBLISH, "--interval", "0.05"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}});
    // Waiting for the first record before changing the file makes sure that the new value can only
    // arrive through a refresh, and not through the reading done at start.
    ASSERT_TRUE(wait_for_record());

    test::scratch_machine::add_temperature(hwmon, 1, "", 35500);
    const timespec step{0, 20 * 1000 * 1000};
    std::int32_t seen = 0;
    // Ends as soon as the value is seen. 35500 thousandths become 3550 hundredths; if they never
    // come, the loop runs out and the comparison below reports the last value read.
    for (int attempt = 0; attempt < 500 && seen != 3550; ++attempt) {
        if (const auto record = read_record()) {
            seen = record->temperatures[0];
        }
        ::nanosleep(&step, nullptr);
    }
    EXPECT_EQ(seen, 3550);
    daemon.send(SIGTERM);
    EXPECT_EQ(daemon.wait(20).exit_code, 0);
}

// Polls (bounded) until the record holds `count` temperatures.
bool wait_for_count(std::uint16_t count)
{
    const timespec step{0, 20 * 1000 * 1000};
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Asks for the exact count, so that a test can tell the state after a change from the
        // state before it.
        if (const auto record = read_record(); record && record->count == count) {
            return true;
        }
        ::nanosleep(&step, nullptr);
    }
    return false;
}

TEST_F(SpeedFanPublisher, SighupReReadsTheSensorTreeAndTheDaemonGoesOn)
{
    test::scratch_machine machine;
    const auto zone = machine.add_hwmon(0, "acpitz", "virtual/thermal/thermal_zone0", false);
    test::scratch_machine::add_temperature(zone, 1, "", 30000);
    // An interval of an hour: only SIGHUP can make it read the tree again.
    child_process daemon({KELVIX_SFPUBLISH, "--interval", "3600"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}});
    ASSERT_TRUE(wait_for_count(1));

    // A device comes (a drive plugged in), then its first reading changes.
    const auto drive = machine.add_hwmon(1, "nvme", "pci0000:00/0000:00:1d.0/0000:3d:00.0");
    test::scratch_machine::add_temperature(drive, 1, "Composite", 41000);
    // Sent after the drive's files are complete, since a re-read in the middle of creating them
    // could find the device without its channel and nothing would read the tree again.
    daemon.send(SIGHUP);
    ASSERT_TRUE(wait_for_count(2)) << "SIGHUP did not re-read the tree";
    test::scratch_machine::add_temperature(zone, 1, "", 31000);
    // A second SIGHUP shows that the first did not use up the handling of the signal. With an
    // interval of an hour, the value 3100 cannot come from an ordinary refresh.
    daemon.send(SIGHUP);
    const timespec step{0, 20 * 1000 * 1000};
    std::int32_t seen = 0;
    for (int attempt = 0; attempt < 500 && seen != 3100; ++attempt) {
        if (const auto record = read_record()) {
            seen = record->temperatures[0];
        }
        ::nanosleep(&step, nullptr);
    }
    EXPECT_EQ(seen, 3100);

    daemon.send(SIGTERM);
    const auto stopped = daemon.wait(20);
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
    // The message goes to standard output and gives the count after the re-read, 2 and not the 1
    // the daemon started with.
    EXPECT_NE(stopped.out.find("re-read the sensors: publishing 2 temperatures"), std::string::npos) << stopped.out;
    EXPECT_FALSE(read_record());
}

// The service manager's end of $NOTIFY_SOCKET: a datagram socket bound to a
// path or to an abstract address ("@name").
class notify_socket {
public:
    // Needs an address that is not empty and fits into sun_path, 108 bytes on Linux. Whether bind
    // worked is kept for bound(), because a constructor cannot use the ASSERT macros.
    explicit notify_socket(const std::string& address) : address_(address)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un own{};
        own.sun_family = AF_UNIX;
        std::memcpy(own.sun_path, address.data(), address.size());
        // An abstract address starts with a NUL byte, which is written as '@' in the environment
        // variable.
        if (address[0] == '@') {
            own.sun_path[0] = '\0';
        }
        // The length covers just the bytes of the address. In an abstract name each byte counts,
        // so passing the size of the whole structure would bind a different name, padded with
        // zeros.
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&own),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size())) == 0;
    }
    ~notify_socket()
    {
        ::close(fd_);
        // A socket bound to a path leaves a file that has to be removed by hand; an abstract name
        // disappears with its socket.
        if (address_[0] == '/') {
            ::unlink(address_.c_str());
        }
    }
    // A copy would close the same descriptor and unlink the same path a second time.
    notify_socket(const notify_socket&) = delete;
    notify_socket& operator=(const notify_socket&) = delete;

    bool bound() const { return bound_; }
    // Queues datagrams until the queue takes no more, as a manager that
    // stopped reading leaves it. False when it never filled.
    bool fill()
    {
        // Sends to the address as it is written, so this is for sockets bound to a path; a leading
        // '@' is not turned into a NUL here.
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un peer{};
        peer.sun_family = AF_UNIX;
        std::memcpy(peer.sun_path, address_.data(), address_.size());
        bool full = false;
        for (int sent = 0; sent < 1000000 && !full; ++sent) {
            // MSG_DONTWAIT turns a full queue into EAGAIN instead of a wait. Any other error does
            // not count as full, and the bound on the loop then ends it with false.
            full = ::sendto(sender, "x", 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size())) < 0 &&
                   errno == EAGAIN;
        }
        ::close(sender);
        return full;
    }
    // The next message, or "" after 20 s.
    std::string next()
    {
        pollfd waiting{fd_, POLLIN, 0};
        // The result is 1 when a message is waiting, 0 after the timeout and -1 on an error; the
        // last two both give "".
        if (::poll(&waiting, 1, 20000) != 1) {
            return {};
        }
        char message[512];
        // On a datagram socket one recv takes exactly one message, so two notifications sent in
        // quick succession still arrive as two results. One longer than the buffer would be cut.
        const ssize_t size = ::recv(fd_, message, sizeof message, 0);
        return size > 0 ? std::string(message, static_cast<std::size_t>(size)) : std::string();
    }

private:
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(SpeedFanPublisher, TellsTheServiceManagerWhenReadyReloadingAndStopping)
{
    kelvix::test::scratch_folder folder("notify");
    // A notification is a list of assignments on separate lines, here the state and a status text.
    // The text is compared whole, so it also fixes the singular in "1 fan" next to the plural in
    // "2 voltages".
    const std::string ready =
        std::string("READY=1\nSTATUS=publishing 12 temperatures, 1 fan and 2 voltages to ") + record_name;
    // Both forms of the address are tried. Abstract names are not files and are not covered by the
    // scratch folder, so the process id keeps two runs at the same time apart.
    for (const std::string& address :
         {(folder.path() / "notify").string(), "@kelvix-notify-" + std::to_string(::getpid())}) {
        SCOPED_TRACE(address);
        notify_socket manager(address);
        ASSERT_TRUE(manager.bound());
        auto variables = test::sample_machine_environment("laptop");
        variables.emplace_back("NOTIFY_SOCKET", address);
        child_process daemon({KELVIX_SFPUBLISH, "--interval", "3600"}, variables);

        // The interval of an hour leaves start, SIGHUP and SIGTERM as the causes of the messages,
        // so they can be expected one by one and in this order.
        EXPECT_EQ(manager.next(), ready);
        const auto record = read_record(); // ready means published
        ASSERT_TRUE(record);
        EXPECT_EQ(record->count, 12);
        daemon.send(SIGHUP);
        // RELOADING=1 has to come before the second READY=1: a manager that follows the protocol
        // takes the reload as running from the one to the other.
        EXPECT_EQ(manager.next(), "RELOADING=1");
        EXPECT_EQ(manager.next(), ready);
        daemon.send(SIGTERM);
        EXPECT_EQ(manager.next(), "STOPPING=1");
        EXPECT_EQ(daemon.wait(20).exit_code, 0);
    }
}

TEST_F(SpeedFanPublisher, AServiceManagerThatNeverReadsHoldsUpNeitherTheRecordNorTheStop)
{
    kelvix::test::scratch_folder folder("notify");
    const std::string address = (folder.path() / "notify").string();
    notify_socket manager(address);
    ASSERT_TRUE(manager.bound());
    // The queue is filled before the daemon starts, so even its first notification, READY=1, meets
    // a manager that takes nothing.
    ASSERT_TRUE(manager.fill());
    test::scratch_machine machine;
    const auto zone = machine.add_hwmon(0, "acpitz", "virtual/thermal/thermal_zone0", false);
    test::scratch_machine::add_temperature(zone, 1, "", 30000);
    child_process daemon({KELVIX_SFPUBLISH, "--interval", "0.05"},
                         {{"KELVIX_SYSFS_ROOT", machine.sys().string()}, {"NOTIFY_SOCKET", address}});
    ASSERT_TRUE(wait_for_record());

    // Past READY=1, and through SIGHUP's two notifications, it goes on.
    const timespec step{0, 20 * 1000 * 1000};
    // Two rounds, 35500 becoming 3550 and 36500 becoming 3650. Each needs the daemon to get past
    // both notifications of a SIGHUP, and the second shows that the first round did not leave it
    // stuck.
    for (const long millidegrees : {35500L, 36500L}) {
        test::scratch_machine::add_temperature(zone, 1, "", millidegrees);
        daemon.send(SIGHUP);
        std::int32_t seen = 0;
        for (int attempt = 0; attempt < 500 && seen != millidegrees / 10; ++attempt) {
            if (const auto record = read_record()) {
                seen = record->temperatures[0];
            }
            ::nanosleep(&step, nullptr);
        }
        EXPECT_EQ(seen, millidegrees / 10) << "the record froze";
    }
    daemon.send(SIGTERM);
    const auto stopped = daemon.wait(20);
    ASSERT_TRUE(stopped.finished()) << "SIGTERM was not heeded";
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
    const std::string warning = "cannot notify the service manager at " + address;
    const auto first = stopped.err.find(warning);
    EXPECT_NE(first, std::string::npos) << stopped.err;
    // Searches again just behind the first hit. Several notifications fail during this test, and
    // the warning may appear once, or a manager that stays deaf would fill the log.
    EXPECT_EQ(stopped.err.find(warning, first + 1), std::string::npos) << "said more than once: " << stopped.err;
    EXPECT_FALSE(read_record());
}

// Reads one table of the record in a loop as SpeedFan's readers do (the
// count, then that many values, no lock) and counts what no publisher ever
// stored.
struct racing_reader {
    // The flag and the list of given values are references to objects of the test, which have to
    // outlive the threads. The list must not change while they run, since it is read without a
    // lock.
    std::atomic<bool>& stop;
    const std::vector<std::int32_t>& given;
    std::size_t count_offset; // 12, 14, 16: temperatures, fans, voltages
    std::size_t values_offset;
    // The counters are plain numbers: just the reader's own thread writes them, and the test looks
    // at them after the join.
    long reads = 0;
    long foreign = 0; // a value within the count that was never given
    std::string first_foreign;

    void operator()()
    {
        const int fd = ::shm_open(record_name, O_RDONLY, 0);
        void* mapping = fd < 0 ? MAP_FAILED : ::mmap(nullptr, record_size, PROT_READ, MAP_SHARED, fd, 0);
        if (fd >= 0) {
            ::close(fd);
        }
        if (mapping == MAP_FAILED) {
            // Marks a reader that never got its mapping. The test expects 0, so -1 fails there and
            // is not mistaken for a run without findings.
            foreign = -1;
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(mapping);
        while (!stop.load(std::memory_order_relaxed)) {
            std::atomic_signal_fence(std::memory_order_seq_cst); // read it anew each time
            std::uint16_t count = 0;
            std::memcpy(&count, bytes + count_offset, sizeof count);
            std::atomic_signal_fence(std::memory_order_seq_cst); // the count before the values
            // Bounded by the size of the table, so that a wrong count cannot lead the reader into
            // the next table or past the end of the mapping.
            for (std::size_t i = 0; i < std::min<std::size_t>(count, 32); ++i) {
                std::int32_t value = 0;
                std::memcpy(&value, bytes + values_offset + 4 * i, sizeof value);
                // The post-increment counts each foreign value, while its old value of 0 lets just
                // the first one be described.
                if (std::find(given.begin(), given.end(), value) == given.end() && foreign++ == 0) {
                    first_foreign = "slot " + std::to_string(i + 1) + " of " + std::to_string(count) + " at " +
                                    std::to_string(value);
                }
            }
            ++reads;
        }
        ::munmap(mapping, record_size);
    }
};

TEST_F(SpeedFanPublisher, ReadersRacingAChangingSensorSetSeeOnlyValuesGivenAndWholeDescriptions)
{
    // Six channels of each kind, of distinct values; the last three of each
    // come and go (renamed, so a file is never seen half-written), as fast
    // as the test can.
    test::scratch_machine machine;
    const auto chip = machine.add_hwmon(0, "nct6798", "platform/nct6775.656");
    std::vector<std::int32_t> given;
    std::vector<std::int32_t> given_fans;
    std::vector<std::int32_t> given_voltages;
    for (int index = 1; index <= 6; ++index) {
        // The three sets share no value: temperatures run from 3101 to 3606, fans from 1007 to
        // 1042, voltages from 100 to 600. Zero is in none of them, so a cleared slot still inside
        // the count, or a value from another table, is noticed as foreign.
        test::scratch_machine::add_temperature(chip, index, "", 30000 + 1010 * index);
        given.push_back((30000 + 1010 * index) / 10);
        test::write_file(chip / ("fan" + std::to_string(index) + "_input"), std::to_string(1000 + 7 * index) + "\n");
        given_fans.push_back(1000 + 7 * index);
        test::write_file(chip / ("in" + std::to_string(index) + "_input"), std::to_string(1000 * index) + "\n");
        given_voltages.push_back(100 * index);
    }
    child_process daemon({KELVIX_SFPUBLISH, "--interval", "0.001"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}});
    ASSERT_TRUE(wait_for_count(6));

    std::atomic<bool> stop{false};
    std::vector<racing_reader> readers;
    // Two readers for each table, six in all, given the offsets of the count and of the values: 12
    // and 18, 14 and 146, 16 and 274.
    for (int twice = 0; twice < 2; ++twice) {
        readers.push_back({stop, given, 12, 18, 0, 0, {}});
        readers.push_back({stop, given_fans, 14, 146, 0, 0, {}});
        readers.push_back({stop, given_voltages, 16, 274, 0, 0, {}});
    }
    std::vector<std::thread> threads;
    for (auto& reader : readers) {
        // std::ref makes the thread work on the element itself; a copy would take its counts with
        // it. The vector must not grow from here on, since moving its elements would leave the
        // references dangling.
        threads.emplace_back(std::ref(reader));
    }
    long descriptions = 0;
    std::vector<std::string> broken;
    std::thread description_reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const std::string text = read_description_text();
            ++descriptions;
            // Keeps the first three texts that do not parse, enough to see what went wrong without
            // flooding the output. The list and the counter are used by the main thread after the
            // join, so they need no lock.
            if (!parse_sensor_description(text) && broken.size() < 3) {
                broken.push_back(text.empty() ? "(none)" : text);
            }
        }
    });
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto deadline = now.tv_sec + 2;
    long changes = 0;
    // The deadline is in whole seconds, so the changes go on for between one and two seconds:
    // started at 10.9, the loop ends at 12.0.
    for (; now.tv_sec < deadline; ::clock_gettime(CLOCK_MONOTONIC, &now)) {
        for (int index = 4; index <= 6; ++index) {
            for (const std::string kind : {"temp", "fan", "in"}) {
                const auto shown = chip / (kind + std::to_string(index) + "_input");
                const auto hidden = chip / ("hidden_" + kind + std::to_string(index));
                const bool present = std::filesystem::exists(shown);
                // Turns each channel on or off by renaming its file, depending on where it is now.
                // A name with the prefix hidden_ is no channel name, so the re-read finds the
                // channel gone, and renaming it back brings the complete file in one step.
                std::filesystem::rename(present ? shown : hidden, present ? hidden : shown);
            }
            daemon.send(SIGHUP); // only a re-read gives the slots anew
            const timespec pause{0, 300 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        ++changes;
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // The readers are joined before SIGTERM is sent. A stopping daemon removes the description,
    // and a reader still at work would then find none and could report it as broken.
    description_reader.join();
    daemon.send(SIGTERM);
    EXPECT_EQ(daemon.wait(20).exit_code, 0);

    for (const auto& reader : readers) {
        // Without this a reader that never got to run would pass, having seen nothing foreign.
        EXPECT_GT(reader.reads, 0);
        EXPECT_EQ(reader.foreign, 0) << "first: " << reader.first_foreign << " (" << changes << " changes)";
    }
    EXPECT_GT(descriptions, 0);
    // The text behind << is evaluated just when the check fails, which is when the list has a
    // first element to show.
    EXPECT_TRUE(broken.empty()) << "a description that does not parse: " << broken.front();
}

TEST(SpeedFanPublisherUsage, VersionIsTheProjectVersion)
{
    const auto result = run_child({KELVIX_SFPUBLISH, "--version"}, {}, 20);
    ASSERT_TRUE(result.finished());
    EXPECT_EQ(result.exit_code, 0);
    // The literals and the version macro are joined by the compiler. Standard output is compared
    // whole, so an extra line would fail the test as well.
    EXPECT_EQ(result.out, "kelvix-sfpublish " KELVIX_VERSION "\n");
}

TEST_F(SpeedFanPublisher, TakesOverARecordNobodyOwns)
{
    // Left behind by a publisher that was killed: wrong size, stale bytes.
    for (const std::size_t size : {std::size_t{4096}, std::size_t{10}, std::size_t{0}}) {
        // The three sizes ask for different things: 4096 has to shrink to 402, 10 has to grow, and
        // 0 is an object that was created but never given a size.
        SCOPED_TRACE(size);
        ::shm_unlink(record_name);
        const int fd = ::shm_open(record_name, O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Filled with a byte that is not zero, so that old content surviving behind the new counts
        // would show up in other_bytes_zero.
        const std::vector<unsigned char> junk(size, 0x5A);
        ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(size));
        ::close(fd);

        const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("laptop"), 20);
        ASSERT_TRUE(result.finished());
        ASSERT_EQ(result.exit_code, 0) << result.output;
        const auto record = read_record();
        ASSERT_TRUE(record);
        // The size has to be exact in each case, since readers take it as part of the format and
        // an object left at 4096 bytes would still hold the old size.
        EXPECT_EQ(record->size, record_size);
        EXPECT_EQ(record->count, 12);
        EXPECT_TRUE(record->other_bytes_zero);
    }
}

TEST_F(SpeedFanPublisher, ValuesNoKernelMeansAreSkippedNotClamped)
{
    test::scratch_machine machine;
    const auto hwmon = machine.add_hwmon(0, "nct6798", "platform/nct6775.656");
    // In 32 bits this number would turn into 40000, a believable 40 degrees: it is 1000 * 2^32 +
    // 40000. The channel must be dropped, not published with that value.
    test::write_file(hwmon / "temp1_input", "4294967336000\n");
    test::write_file(hwmon / "temp2_input", "+-5\n");
    test::scratch_machine::add_temperature(hwmon, 3, "SYSTIN", 36000);
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_TRUE(result.finished());
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto record = read_record();
    ASSERT_TRUE(record);
    // The third channel is the first readable one and takes the first slot; the two skipped ones
    // leave no empty slots before it.
    EXPECT_EQ(record->count, 1);
    EXPECT_EQ(record->temperatures[0], 3600);
}

TEST_F(SpeedFanPublisher, KilledPublisherIsTakenOverByTheNextOne)
{
    child_process killed({KELVIX_SFPUBLISH, "--interval", "0.05"}, test::sample_machine_environment("laptop"));
    ASSERT_TRUE(wait_for_record());
    // SIGKILL cannot be handled, so the daemon has no chance to clean up and its record stays.
    killed.send(SIGKILL);
    const auto dead = killed.wait(20);
    ASSERT_TRUE(dead.abnormal && dead.signal == SIGKILL) << dead.describe();
    ASSERT_TRUE(read_record()) << "a killed publisher cannot remove its record";

    // Finding a record is therefore no proof that somebody owns it. The next publisher must not
    // answer with exit code 3 here, and its 16 temperatures in place of 12 show that it really
    // wrote.
    const auto next = run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("amd-desktop"), 20);
    ASSERT_TRUE(next.finished());
    EXPECT_EQ(next.exit_code, 0) << next.output;
    const auto record = read_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->count, 16);
}

TEST_F(SpeedFanPublisher, OfTwoStartedAtOnceOneRunsAndTheOtherIsRefused)
{
    // bash: the first of the two to end is the refused one (3); the other
    // runs until told to stop (0), and removes the record.
    const std::string script = R"(
        "$0" --interval 0.05 & a=$!
        "$0" --interval 0.05 & b=$!
        wait -n -p first; first_status=$?
        other=$a; [ "$first" = "$a" ] && other=$b
        kill -TERM "$other"; wait "$other"; other_status=$?
        echo "statuses $first_status $other_status")";
    // With bash -c the first argument after the script becomes $0, so the script finds the program
    // there. wait -n returns when the first of the two ends, -p stores which one it was, and the
    // other is then stopped, so the result is the same whichever of them wins.
    const auto result =
        run_child({"/bin/bash", "-c", script, KELVIX_SFPUBLISH}, test::sample_machine_environment("laptop"), 30);
    ASSERT_TRUE(result.finished()) << result.describe();
    EXPECT_NE(result.out.find("statuses 3 0"), std::string::npos) << result.describe();
    EXPECT_NE(result.err.find(std::string("another publisher owns ") + record_name), std::string::npos) << result.err;
    EXPECT_FALSE(read_record());
}

TEST_F(SpeedFanPublisher, FullSharedMemoryIsReportedAndLeavesNoRecord)
{
    // Fill this test's private /dev/shm up to the last page.
    const std::string filler = "/dev/shm/kelvix-filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(1 << 16, 'x');
        // Writes blocks of 65536 bytes until one no longer fits completely, then halves the size
        // down to single bytes, so that no room is left for even one byte more.
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(fd);
    }
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("laptop"), 20);
    ::unlink(filler.c_str());
    ASSERT_TRUE(result.finished());
    // The failure has to come out as an exit code with a message. Memory that is merely mapped
    // gets its pages on first use, and running out at that point would end the program with
    // SIGBUS, hence the check that it exited by itself.
    EXPECT_TRUE(result.exited && result.exit_code == 1) << result.describe();
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    EXPECT_FALSE(read_record()) << "a record without pages kills the readers that map it";
}

// Creates the record as user nobody from a child process (tests run as
// root, or as root of a user namespace where nobody may not exist).
bool create_record_as_nobody(mode_t mode)
{
    // Done in a child because giving up root cannot be undone in the process that runs the tests.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user has been changed, the process no longer has the
        // right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::shm_open(record_name, O_RDWR | O_CREAT | O_EXCL, mode);
        // The mode given at creation is reduced by the umask, so fchmod sets it again in full;
        // 0666 would otherwise typically end up as 0644.
        if (fd < 0 || ::fchmod(fd, mode) != 0 || ::ftruncate(fd, record_size) != 0) {
            ::_exit(1);
        }
        // The byte at offset 12 is the low byte of the temperature count, so the forged record
        // claims one temperature. That makes it recognisable later, as the laptop would give 12.
        const std::array<unsigned char, record_size> forged{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        ::_exit(::write(fd, forged.data(), forged.size()) == record_size ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and is caught by the first condition. The child exits with 0 just
    // when each of its steps worked, so any obstacle makes the calling test skip.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SpeedFanPublisher, AnotherAccountsRecordIsRefusedAndLeftAsItIs)
{
    if (!create_record_as_nobody(0666)) {
        GTEST_SKIP() << "cannot act as user nobody here";
    }
    // Both ways of running are tried, since a daemon might otherwise keep going and retry where a
    // single run gives up.
    for (const char* mode : {"--once", "--interval"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> arguments{KELVIX_SFPUBLISH, mode};
        if (std::string(mode) == "--interval") {
            arguments.push_back("0.05");
        }
        const auto result = run_child(arguments, test::sample_machine_environment("laptop"), 20);
        ASSERT_TRUE(result.finished());
        EXPECT_TRUE(result.exited && result.exit_code == 1) << result.describe();
        EXPECT_NE(result.err.find("belongs to another account"), std::string::npos) << result.err;
    }
    const int fd = ::shm_open(record_name, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    // Owner and mode are compared with what the child set up: the refusal must not take over the
    // object or repair its permissions on the way.
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0666u) << "its mode was changed";
    const auto record = read_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->count, 1) << "the publisher wrote into it";
}

TEST_F(SpeedFanPublisher, ClosedStandardDescriptorsNeverReachTheRecord)
{
    // Service launchers may start a daemon with any of them closed; the
    // record must not become standard output and receive the banner, which
    // the daemon prints (and flushes) right after its first write.
    for (const char* redirection : {">&-", "2>&-", "<&- >&- 2>&-"}) {
        // A new descriptor gets the lowest free number. With standard output closed, the next
        // object opened could become descriptor 1, and whatever is printed would then be written
        // into it.
        SCOPED_TRACE(redirection);
        // exec replaces the shell with the publisher, so the signals sent later reach the daemon
        // itself. The long interval keeps a refresh from covering up bytes that the banner might
        // have overwritten.
        const std::string script = std::string("exec \"$0\" --interval 600 ") + redirection;
        child_process daemon({"/bin/sh", "-c", script, KELVIX_SFPUBLISH}, test::sample_machine_environment("laptop"));
        ASSERT_TRUE(wait_for_record());
        const timespec settle{0, 100 * 1000 * 1000}; // past the banner; the next refresh is minutes away
        ::nanosleep(&settle, nullptr);
        const auto record = read_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->size, record_size);
        EXPECT_EQ(record->count, 12);
        EXPECT_EQ(record->temperatures[0], 4900); // the laptop's CPU package
        EXPECT_TRUE(record->other_bytes_zero);
        daemon.send(SIGTERM);
        const auto stopped = daemon.wait(20);
        EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
    }
}

TEST_F(SpeedFanPublisher, DescriptionMapsEverySlotAndNamesTheSensorsWithoutRoom)
{
    const auto published =
        run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("intel-server"), 20);
    ASSERT_EQ(published.exit_code, 0) << published.output;
    // Said at start, by name.
    EXPECT_NE(published.err.find("14 more not published: coretemp Core 16 (platform/coretemp.1)"), std::string::npos)
        << published.err;
    EXPECT_NE(published.err.find("nvme Composite (pci0000:5d/0000:5d:02.0/0000:5e:00.0/nvme/nvme0)"),
              std::string::npos);

    const auto record = read_record();
    const auto description = read_description();
    ASSERT_TRUE(record && description);
    EXPECT_NE(record->generation, 0u);
    // The same number in both objects tells a reader that this description belongs to the slots of
    // this record. Zero is ruled out above, as a zeroed record would carry it too.
    EXPECT_EQ(record->generation, description->generation);
    ASSERT_EQ(description->sensors.size(), 46u);
    EXPECT_EQ(description->slots(), 32u);
    EXPECT_EQ(description->unpublished(), 14u);
    const described_sensor& first = description->sensors[0];
    EXPECT_EQ(first.slot, 1);
    EXPECT_EQ(sensor_title(first), "coretemp Package id 0");
    EXPECT_EQ(first.device, "platform/coretemp.0");
    EXPECT_EQ(first.max, 86000);
    EXPECT_EQ(first.crit, 96000);
    // Every slot's value is the one in the record.
    for (std::size_t i = 0; i < 32; ++i) {
        // Slots count from 1 and the record's table from 0, so slot 1 is temperatures[0]. The
        // description keeps thousandths of a degree, the record hundredths.
        EXPECT_EQ(description->sensors[i].slot, static_cast<int>(i + 1));
        EXPECT_EQ(description->sensors[i].millidegrees / 10, record->temperatures[i]) << i;
    }
    EXPECT_EQ(sensor_title(description->sensors.back()), "nvme Sensor 2");
    EXPECT_EQ(description->sensors.back().reason, unpublished_reason::full);
}

TEST_F(SpeedFanPublisher, PlantedNamesAndLimitsCannotForgeTheDescription)
{
    // A label or chip name holding the format's separators would otherwise
    // end the description early or add a sensor of its own making; a byte
    // that is not UTF-8 would make the file something else than text.
    test::scratch_machine machine;
    // The name holds a tab, which separates the fields of the format, and a byte that can never
    // occur in UTF-8.
    const auto hwmon = machine.add_hwmon(0, "evil\tchip\xff", "platform/evil.0");
    test::scratch_machine::add_temperature(hwmon, 1, "A\tB\nend\nsensor\t9", 36000);
    test::write_file(hwmon / "temp1_max", "4294967336000\n"); // no temperature: no limit
    test::write_file(hwmon / "temp1_crit", "garbage\n");
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto description = read_description();
    ASSERT_TRUE(description) << read_description_text();
    // The label contains a line that looks like the end of the description and another that starts
    // like a sensor. Had the newlines been kept, the text would have ended early or held a
    // different number of sensors.
    ASSERT_EQ(description->sensors.size(), 1u);
    const described_sensor& sensor = description->sensors[0];
    // The two kinds of bad bytes are treated differently: control characters become '?', while the
    // invalid byte becomes U+FFFD, the replacement character, which is EF BF BD in UTF-8.
    EXPECT_EQ(sensor.chip, "evil?chip\xEF\xBF\xBD");
    EXPECT_EQ(sensor.label.substr(0, 8), "A?B?end?");
    // A limit that cannot be read is absent, not zero, and does not cost the sensor its place: the
    // reading of 36000 is still there.
    EXPECT_FALSE(sensor.max);
    EXPECT_FALSE(sensor.crit);
    EXPECT_EQ(sensor.millidegrees, 36000);
}

TEST_F(SpeedFanPublisher, DescriptionKeepsWithinItsBoundsAndMarksWhatItCuts)
{
    // Overlong names (a planted tree) and more sensors than the bound holds.
    test::scratch_machine machine;
    const std::string chip(100, 'c');
    // The degree sign takes bytes 61 and 62, so a cut after 61 bytes would leave half of it in the
    // text.
    const std::string label = std::string(60, 'l') + "\xC2\xB0" + std::string(100, 'l'); // a '°' across the cut
    const auto hwmon = machine.add_hwmon(0, chip, "platform/" + std::string(150, 'd') + "/" + std::string(150, 'e'));
    // A thousand channels with labels of 57 bytes are far more than the description may hold, so
    // some of them can appear in it just as a number.
    for (int index = 1; index <= 1000; ++index) {
        test::scratch_machine::add_temperature(hwmon, index, index == 1 ? label : "Sensor " + std::string(50, 'x'),
                                               30000);
    }
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string text = read_description_text();
    EXPECT_LE(text.size(), max_description_bytes);
    std::string refusal;
    const auto description = parse_sensor_description(text, refusal);
    ASSERT_TRUE(description) << refusal;
    EXPECT_EQ(description->slots(), 32u);
    // The figure includes the sensors that did not fit into the text: 968 are without a slot
    // whether they are listed or merely counted in unlisted.
    EXPECT_EQ(description->unpublished(), 1000u - 32u) << "the sensors left out are all counted";
    EXPECT_GT(description->unlisted, 0u);
    const described_sensor& first = description->sensors[0];
    // 61 bytes and three dots make the limit of 64. The label below ends one byte earlier, at 60,
    // because byte 61 is the first half of the degree sign.
    EXPECT_EQ(first.chip, std::string(61, 'c') + "...");
    EXPECT_EQ(first.device.size(), max_device_bytes);
    EXPECT_EQ(first.label, std::string(60, 'l') + "..."); // not half a character
    EXPECT_EQ(first.channel, "temp1");
}

TEST_F(SpeedFanPublisher, RemovesOnlyItsOwnLeftoverDescriptionFiles)
{
    // What a publisher killed between writing a description and renaming it
    // leaves, its own; beside it another account's file of the same form and
    // a file of ours of another form.
    const std::string ours = "/dev/shm/SFSharedMemory_ALM.sensors.a1B2c3";
    const std::string other_form = "/dev/shm/SFSharedMemory_ALM.sensors.keep";
    const std::string theirs = "/dev/shm/SFSharedMemory_ALM.sensors.z9Y8x7";
    test::write_file(ours, "half a descr");
    test::write_file(other_form, "not ours to judge");
    const pid_t child = ::fork();
    if (child == 0) {
        // If open fails it gives -1, and closing -1 fails in turn, so this one expression covers
        // both steps.
        const bool made = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                          ::close(::open(theirs.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0;
        ::_exit(made ? 0 : 1);
    }
    ::waitpid(child, nullptr, 0);
    // The child's exit status is not used: the file itself shows whether acting as nobody worked,
    // and without it the check on the other account's file is left out.
    const bool nobody = std::filesystem::exists(theirs);
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("laptop"), 20);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_FALSE(std::filesystem::exists(ours));
    EXPECT_TRUE(std::filesystem::exists(other_form));
    if (nobody) {
        EXPECT_TRUE(std::filesystem::exists(theirs));
    }
    ::unlink(other_form.c_str());
    ::unlink(theirs.c_str());
}

TEST_F(SpeedFanPublisher, OnlyAndSkipChooseTheSlotsWhichKeepTheTreeOrder)
{
    struct pattern_case {
        std::vector<std::string> arguments;
        std::vector<std::string> published;
    };
    // A pattern without a colon takes the whole chip, several --only add up, and --skip wins over
    // --only, as the third case shows by losing Tctl. The second case names k10temp first and
    // still gets amdgpu first, because the slots follow the tree and not the arguments.
    const pattern_case cases[] = {
        {{"--skip", "nct6798:AUXTIN*"},
         {"nct6798 SYSTIN", "nct6798 CPUTIN", "nct6798 SMBUSMASTER 0", "nvme Composite", "nvme Sensor 1",
          "nvme Sensor 2", "amdgpu edge", "amdgpu junction", "amdgpu mem", "k10temp Tctl", "k10temp Tccd1",
          "k10temp Tccd2"}},
        {{"--only", "k10temp:*", "--only", "amdgpu:edge"},
         {"amdgpu edge", "k10temp Tctl", "k10temp Tccd1", "k10temp Tccd2"}},
        {{"--only", "k10temp", "--skip", "*:Tctl"}, {"k10temp Tccd1", "k10temp Tccd2"}},
        {{"--only", "nvme:Sensor ?"}, {"nvme Sensor 1", "nvme Sensor 2"}},
        {{"--only", "nvme:Sensor [!1]"}, {"nvme Sensor 2"}},
        {{"--only", "k10temp:T[a-c]cd[!0-1]"}, {"k10temp Tccd2"}},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::vector<std::string> argv{KELVIX_SFPUBLISH, "--once"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto published = run_child(argv, test::sample_machine_environment("amd-desktop"), 20);
        ASSERT_EQ(published.exit_code, 0) << published.output;
        const auto description = read_description();
        ASSERT_TRUE(description);
        EXPECT_EQ(slot_titles(*description), c.published);
        // Excluding a sensor takes away its slot but not its entry, so the description still names
        // the whole machine.
        EXPECT_EQ(description->sensors.size(), 16u); // the rest are named as excluded
        EXPECT_EQ(read_record()->count, c.published.size());
    }
    // An unlabelled channel matches by its name; the DIMMs sit in address order.
    const auto published = run_child({KELVIX_SFPUBLISH, "--once", "--only", "jc42:temp1"},
                                     test::sample_machine_environment("workstation"), 20);
    ASSERT_EQ(published.exit_code, 0) << published.output;
    const auto description = read_description();
    ASSERT_TRUE(description);
    // An ASSERT, since the lines below look at the first two sensors. They are the chips at 0018
    // and 001a, and the pattern picks temp1 although these channels have no label.
    ASSERT_EQ(description->slots(), 2u);
    EXPECT_EQ(description->sensors[0].device, "pci0000:00/0000:00:1f.4/i2c-0/0-0018");
    EXPECT_EQ(description->sensors[1].device, "pci0000:00/0000:00:1f.4/i2c-0/0-001a");
    EXPECT_EQ(description->sensors[0].alarm, false);
    EXPECT_EQ(description->sensors[0].min, 0);
}

TEST_F(SpeedFanPublisher, ListShowsEverySensorWithItsSlotValueAndLimitsAndPublishesNothing)
{
    const auto listed = run_child({KELVIX_SFPUBLISH, "--list", "--skip", "nct6798:AUXTIN1", "--skip", "nct6798:fan2"},
                                  test::sample_machine_environment("amd-desktop"), 20);
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    const auto lines = listed.out_lines();
    // Of each kind a summary and the heading: 16 sensors, a blank line, 8
    // fans, a blank line, 16 voltages.
    ASSERT_EQ(lines.size(), 48u) << listed.out;
    EXPECT_EQ(lines[0], "16 temperature sensors, 15 published, 1 not published");
    EXPECT_EQ(lines[19], "8 fans, 7 published, 1 not published");
    EXPECT_EQ(lines[30], "16 voltages, 16 published, 0 not published");
    // Gives the first line that contains the text, or an empty one, on which the comparisons fail
    // without reading out of range.
    const auto row_of = [&lines](const std::string& sensor) {
        for (const auto& line : lines) {
            if (line.find(sensor) != std::string::npos) {
                return line;
            }
        }
        return std::string();
    };
    // AUXTIN1 would have had slot 4. Leaving it out closes the gap, so AUXTIN3 moves from slot 6
    // to slot 5.
    EXPECT_EQ(row_of("AUXTIN3").substr(0, 3), "5  ");
    // The literal is broken up before each C because a hexadecimal escape takes as many hex digits
    // as follow, and C is one of them.
    EXPECT_NE(row_of("nvme Composite")
                  .find("39.9 \xC2\xB0"
                        "C    -          81.8 \xC2\xB0"
                        "C    84.8 \xC2\xB0"
                        "C"),
              std::string::npos)
        << row_of("nvme Composite");
    const std::string skipped = row_of("AUXTIN1");
    EXPECT_EQ(skipped.substr(0, 13), "not published");
    EXPECT_NE(skipped.find("-62.0 \xC2\xB0"
                           "C"),
              std::string::npos);
    EXPECT_NE(skipped.find("(--only/--skip)"), std::string::npos);
    // Fans in RPM with their minimum and alarm; the skipped one after the slots.
    EXPECT_EQ(row_of("nct6798 fan3").substr(0, 3), "2  ");
    EXPECT_NE(row_of("nct6798 fan3").find("0 RPM       200 RPM     -           yes"), std::string::npos)
        << row_of("nct6798 fan3");
    EXPECT_EQ(row_of("nct6798 fan2").substr(0, 13), "not published");
    EXPECT_NE(row_of("nct6798 fan2").find("1214 RPM"), std::string::npos);
    EXPECT_NE(row_of("amdgpu vddgfx").find("0.806 V     -           -           -"), std::string::npos)
        << row_of("amdgpu vddgfx");
    // Listing must not touch shared memory, so that it can be used beside a running publisher.
    EXPECT_FALSE(read_record());
    EXPECT_EQ(read_description_text(), "");
}

TEST_F(SpeedFanPublisher, GenerationChangesExactlyWhenASlotHoldsAnotherSensor)
{
    test::scratch_machine machine;
    const auto zone = machine.add_hwmon(1, "acpitz", "virtual/thermal/thermal_zone0", false);
    test::scratch_machine::add_temperature(zone, 1, "", 30000);
    child_process daemon({KELVIX_SFPUBLISH, "--interval", "0.05"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}});
    ASSERT_TRUE(wait_for_record());
    const timespec step{0, 20 * 1000 * 1000};
    // Returns the description that met the condition and not a later one, so the checks that
    // follow look at the same state. After about ten seconds it gives up with nothing.
    const auto wait_for = [&](auto&& condition) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            const auto description = read_description();
            if (description && condition(*description)) {
                return description;
            }
            ::nanosleep(&step, nullptr);
        }
        return std::optional<sensor_description>();
    };
    const auto first = wait_for([](const sensor_description& d) { return d.slots() == 1; });
    ASSERT_TRUE(first);
    // A new value keeps the map, and so the generation.
    test::scratch_machine::add_temperature(zone, 1, "", 35500);
    const auto warmer = wait_for([](const sensor_description& d) { return d.sensors[0].millidegrees == 35500; });
    ASSERT_TRUE(warmer);
    // The generation speaks about which sensor sits in which slot. A changed value alone must
    // leave it as it is, or readers would look up the names again at each refresh.
    EXPECT_EQ(warmer->generation, first->generation);
    // A value that fails keeps the slot and its last value.
    test::write_file(zone / "temp1_input", "garbage\n");
    // 300 ms are several refreshes at an interval of 50 ms, time enough for a wrong reaction to
    // show.
    const timespec refreshes{0, 300 * 1000 * 1000};
    ::nanosleep(&refreshes, nullptr);
    EXPECT_EQ(read_record()->temperatures[0], 3550);
    EXPECT_EQ(read_description()->generation, first->generation);
    // Makes the channel readable again before the next step, since the re-read would otherwise
    // plan the slots without it and the count would not reach 2.
    test::scratch_machine::add_temperature(zone, 1, "", 35500);
    // A device that sorts first moves the zone to slot 2 once SIGHUP plans
    // the slots again, not before: a new generation, in the record too.
    test::scratch_machine::add_temperature(machine.add_hwmon(0, "coretemp", "platform/coretemp.0"), 2, "Core 0", 41000);
    ::nanosleep(&refreshes, nullptr);
    EXPECT_EQ(read_description()->slots(), 1u);
    EXPECT_EQ(read_description()->generation, first->generation);
    daemon.send(SIGHUP);
    const auto moved = wait_for([](const sensor_description& d) { return d.slots() == 2; });
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->generation, first->generation);
    EXPECT_EQ(sensor_title(moved->sensors[0]), "coretemp Core 0");
    std::uint32_t record_generation = 0;
    // The record and the description are two objects and are not replaced in one instant, so the
    // record's generation is waited for on its own.
    for (int attempt = 0; attempt < 500 && record_generation != moved->generation; ++attempt) {
        record_generation = read_record()->generation;
        ::nanosleep(&step, nullptr);
    }
    EXPECT_EQ(record_generation, moved->generation);

    daemon.send(SIGTERM);
    const auto stopped = daemon.wait(20);
    EXPECT_EQ(stopped.exit_code, 0);
    // Outside a SIGHUP the daemon changes no slots but says what it noticed: a channel that is no
    // longer read, and a device that turned up, each with the hint that SIGHUP acts on it.
    EXPECT_NE(stopped.err.find("acpitz temp1 (virtual/thermal/thermal_zone0) is not read any more; slot 1 keeps its "
                               "last value until SIGHUP"),
              std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("coretemp Core 0 (platform/coretemp.0) turned up; SIGHUP"), std::string::npos);
    EXPECT_FALSE(read_record());
    EXPECT_EQ(read_description_text(), "") << "the description outlived its publisher";

    // A publisher that starts again goes on from the generation left behind.
    ASSERT_EQ(run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20).exit_code,
              0);
    const auto again = read_description();
    ASSERT_EQ(run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20).exit_code,
              0);
    ASSERT_TRUE(again && read_description());
    // The tree is the same in both runs, yet the number goes up by one. A new publisher continues
    // from the record it finds, so a reader notices the change of publisher.
    EXPECT_EQ(read_description()->generation, again->generation + 1);
}

// The laptop's discrete GPU, and what its slot holds.
constexpr const char* laptop_gpu = "pci0000:00/0000:00:1c.0/0000:3c:00.0";

// Polls (bounded) until the description satisfies `condition`.
template <typename Condition>
std::optional<sensor_description> wait_for_description(Condition&& condition)
{
    const timespec step{0, 20 * 1000 * 1000};
    for (int attempt = 0; attempt < 500; ++attempt) {
        // The description is parsed anew in each attempt and a missing one just means another try,
        // so this can be called before the daemon has published anything.
        if (const auto description = read_description(); description && condition(*description)) {
            return description;
        }
        ::nanosleep(&step, nullptr);
    }
    return std::nullopt;
}

// Opens of files in a folder (not listings of it), counted as they come.
class open_watch {
public:
    // The members are set up in the order of their declaration: fd_ has to come first, as adding
    // the watch uses it. Opens by any process are counted, not just those of the daemon.
    explicit open_watch(const std::filesystem::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watching_(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) >= 0)
    {
    }
    ~open_watch() { ::close(fd_); }
    open_watch(const open_watch&) = delete;
    open_watch& operator=(const open_watch&) = delete;
    bool watching() const { return watching_; }
    // The files opened since the last call, by name, but `name`: the hwmon
    // core's own attribute, which every reader of the tree reads.
    std::vector<std::string> opened()
    {
        std::vector<std::string> names;
        // The buffer is aligned for the event structure because its bytes are read through a
        // pointer to that type.
        alignas(inotify_event) char events[8192];
        // The descriptor does not block, so read fails once the queue is empty and the loop ends
        // there.
        for (ssize_t size; (size = ::read(fd_, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // Listing the folder also counts as opening it; such events carry the directory
                // flag or no name, and are passed over.
                if (event->len > 0 && (event->mask & IN_ISDIR) == 0 && std::strcmp(event->name, "name") != 0) {
                    names.emplace_back(event->name);
                }
                // Events differ in length: the fixed part is followed by len bytes holding the
                // name and its padding, so the next event starts behind both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
    bool watching_;
};

TEST_F(SpeedFanPublisher, ASleepingDeviceKeepsItsSlotAndNoOtherSensorMoves)
{
    // Asleep or awake when the publisher starts, the GPU sleeps, wakes and
    // sleeps again: every slot keeps its sensor, the count stays, the
    // generation stays, and the GPU's files are never opened while it sleeps.
    for (const std::string start : {"active", "suspended"}) {
        SCOPED_TRACE("the GPU " + start + " at start");
        // The fixture prepares the test once but the loop runs twice, so each round cleans up by
        // itself, here and with TearDown at its end.
        SetUp();
        test::scratch_machine machine;
        machine.copy_sample("laptop");
        machine.set_runtime_status(laptop_gpu, start);
        // The folder is watched before the daemon starts, so the opens done at its start are in
        // the queue too, until they are thrown away below.
        open_watch gpu_files(machine.sys() / "devices" / laptop_gpu / "hwmon/hwmon7");
        ASSERT_TRUE(gpu_files.watching());
        const kelvix::test::environment laptop{{"KELVIX_SYSFS_ROOT", machine.sys().string()},
                                               {"KELVIX_PROC_STAT", machine.proc_stat().string()}};
        child_process daemon({KELVIX_SFPUBLISH, "--interval", "0.05"}, laptop);
        const auto first = wait_for_description([](const sensor_description& d) { return d.slots() == 12; });
        ASSERT_TRUE(first) << read_description_text();
        const std::vector<std::string> titles = slot_titles(*first);
        EXPECT_EQ(titles[10], "nouveau temp1");
        EXPECT_EQ(titles[11], "nvme Composite");

        // Position 10 is slot 11, the GPU's. The drive comes right behind it at position 11 and
        // would be the first to move if the sleeping GPU lost its place.
        const auto gpu_slot = [](const sensor_description& d) { return d.sensors[10]; };
        const auto expect_unmoved = [&](const sensor_description& d, bool asleep) {
            EXPECT_EQ(slot_titles(d), titles);
            EXPECT_EQ(d.generation, first->generation) << "no slot holds another sensor";
            const auto record = read_record();
            ASSERT_TRUE(record);
            EXPECT_EQ(record->count, 12);
            // While the GPU sleeps its slot holds 0, and when it wakes the reading of 42 degrees
            // comes back in the same slot. The record has no room for a mark of sleep, so that is
            // in the description.
            EXPECT_EQ(record->temperatures[10], asleep ? 0 : 4200);
            EXPECT_EQ(record->temperatures[11], 3385); // the NVMe stays in slot 12
            EXPECT_EQ(record->generation, first->generation);
            for (std::size_t i = 0; i < d.sensors.size(); ++i) {
                EXPECT_EQ(d.sensors[i].asleep, asleep && i == 10) << i;
            }
            // Its core voltage keeps the second voltage slot, behind the battery's.
            ASSERT_EQ(record->voltage_count, 2);
            EXPECT_EQ(record->voltages[0], 1242);
            EXPECT_EQ(record->voltages[1], asleep ? 0 : 86);
            ASSERT_EQ(d.voltages.size(), 2u);
            EXPECT_EQ(sensor_title(d.voltages[1]), "nouveau GPU core");
            EXPECT_EQ(d.voltages[1].asleep, asleep);
        };
        const auto asleep = [&](bool want) {
            return wait_for_description([&](const sensor_description& d) {
                // Being awake is accepted only together with the value 42000, so the checks that
                // follow do not run on a description that is no longer marked asleep but has no
                // reading yet.
                return d.slots() == 12 && gpu_slot(d).asleep == want && (want || gpu_slot(d).millidegrees == 42000);
            });
        };
        for (const std::string state : {"suspended", "active", "suspended"}) {
            SCOPED_TRACE("then " + state);
            machine.set_runtime_status(laptop_gpu, state);
            // Throws away the opens recorded so far. The last call here is in the last round, with
            // the GPU asleep, so the check at the end covers everything from then on: the
            // refreshes, --list and the re-read.
            gpu_files.opened();
            const bool sleeping = state == "suspended";
            const auto now = asleep(sleeping);
            ASSERT_TRUE(now) << read_description_text();
            expect_unmoved(*now, sleeping);
            if (sleeping) {
                EXPECT_EQ(gpu_slot(*now).alarm, std::nullopt);
                const std::string text = read_description_text();
                // The mark is a line of its own that names the device, not a field of each sensor,
                // so one line serves the GPU's temperature and its voltage.
                EXPECT_NE(text.find(std::string("asleep\t") + laptop_gpu + "\n"), std::string::npos) << text;
            }
        }

        // --list names it, asleep, in its slot; SIGHUP while it sleeps
        // plans the same slots.
        const auto listed = run_child({KELVIX_SFPUBLISH, "--list"}, laptop, 20);
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
        EXPECT_NE(listed.out.find("1 asleep"), std::string::npos) << listed.out;
        const auto lines = listed.out_lines();
        ASSERT_EQ(lines.size(), 23u)
            << listed.out; // 12 sensors, 1 fan and 2 voltages, each kind with two heading lines
        EXPECT_EQ(lines[12].substr(0, 3), "11 ");
        EXPECT_NE(lines[22].find("nouveau GPU core"), std::string::npos) << lines[22];
        EXPECT_NE(lines[22].find("asleep"), std::string::npos) << lines[22];
        EXPECT_NE(lines[12].find("nouveau temp1"), std::string::npos) << lines[12];
        EXPECT_NE(lines[12].find("asleep"), std::string::npos) << lines[12];
        daemon.send(SIGHUP);
        const auto reread = wait_for_description([](const sensor_description& d) { return d.slots() == 12; });
        ASSERT_TRUE(reread);
        // There were 12 slots before the SIGHUP too, so the wait above cannot tell whether the
        // re-read has happened yet. The pause gives it time, and the output checked at the end
        // confirms it.
        const timespec settle{0, 200 * 1000 * 1000};
        ::nanosleep(&settle, nullptr); // a few refreshes after the re-read
        expect_unmoved(*read_description(), true);

        // Labels are read when slots are planned (--list, SIGHUP): the
        // driver's fixed text, as the temperatures' labels are. Nothing else.
        for (const std::string& opened : gpu_files.opened()) {
            EXPECT_EQ(opened, "in0_label") << "a sleeping GPU's file was opened";
        }
        daemon.send(SIGTERM);
        const auto stopped = daemon.wait(20);
        EXPECT_EQ(stopped.exit_code, 0) << stopped.describe();
        EXPECT_NE(stopped.out.find("re-read the sensors: publishing 12 temperatures"), std::string::npos);
        TearDown();
    }
}

TEST_F(SpeedFanPublisher, SleepingDevicesMarksKeepWithinTheBound)
{
    // More sleeping devices of long names than a description holds: each
    // sensor it lists is marked asleep, and the text stays within its bound.
    test::scratch_machine machine;
    for (int number = 0; number < 600; ++number) {
        // Each device path is over 240 bytes long and its mark repeats it, so the marks take about
        // as much room as the sensors themselves and have to be counted against the bound.
        const std::string device = "platform/" + std::string(230, 'd') + "." + std::to_string(number);
        test::scratch_machine::add_temperature(machine.add_hwmon(number, "amdgpu", device), 1, "edge", 40000);
        machine.set_runtime_status(device, "suspended");
    }
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string text = read_description_text();
    EXPECT_LE(text.size(), max_description_bytes);
    const auto description = parse_sensor_description(text);
    ASSERT_TRUE(description) << text.substr(0, 400);
    EXPECT_EQ(description->slots(), 32u);
    EXPECT_GT(description->unlisted, 0u);
    // Nothing is lost: the listed sensors and the number of unlisted ones add up to the 600
    // devices.
    EXPECT_EQ(description->sensors.size() + description->unlisted, 600u);
    for (const described_sensor& sensor : description->sensors) {
        // A sensor listed without its mark would look like one that is awake and reads 0 degrees.
        EXPECT_TRUE(sensor.asleep) << sensor.device;
        EXPECT_EQ(sensor.label, "edge") << "the label is known without waking the device";
    }
    EXPECT_EQ(read_record()->count, 32);
}

TEST_F(SpeedFanPublisher, APatternThatMatchesNothingIsAUsageError)
{
    struct pattern_case {
        std::string sample;
        std::vector<std::string> arguments;
        std::vector<std::string> said; // each in the message
    };
    const pattern_case cases[] = {
        {"laptop",
         {"--only", "K10TEMP"},
         {"--only 'K10TEMP' matches no sensor of this machine; chips here: BAT0, acpitz, coretemp, iwlwifi_1, nouveau, "
          "nvme"}},
        {"amd-desktop", {"--only", "K10TEMP"}, {"(names are case-sensitive: k10temp)"}},
        {"laptop",
         {"--skip", "coretemp:Core 9"},
         {"--skip 'coretemp:Core 9' matches no sensor of this machine; its chip's sensors: coretemp:Package id 0, "
          "coretemp:Core 0"}},
        {"laptop",
         {"--only", "coretemp:*", "--only", "nvme:Sensor 7", "--skip", "thinkpad", "--skip", "jc42"},
         {"--only 'nvme:Sensor 7' matches", "--skip 'jc42' matches", "nvme:Composite"}},
        {"intel-server", {"--list", "--only", "coretemp:Core 99"}, {"coretemp:Core 8, coretemp:Core 9 and 14 more"}},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        std::vector<std::string> argv{KELVIX_SFPUBLISH};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        for (const char* mode : {"--once", "--interval=3600"}) {
            std::vector<std::string> run = argv;
            // The case with --list already has its mode and runs as it is. The others run once as
            // a single publication and once as a daemon, which must refuse to start and not wait
            // for its first refresh.
            if (c.arguments[0] != "--list") {
                run.insert(run.begin() + 1, mode);
            }
            const auto refused = run_child(run, test::sample_machine_environment(c.sample), 20);
            ASSERT_TRUE(refused.finished());
            EXPECT_EQ(refused.exit_code, 2) << refused.output;
            for (const std::string& part : c.said) {
                EXPECT_NE(refused.err.find(part), std::string::npos) << refused.err;
            }
            // The message goes to standard error alone, so a script that reads the output gets
            // nothing instead of half a list.
            EXPECT_EQ(refused.out, "");
            EXPECT_FALSE(read_record()) << "published before the usage was checked";
        }
        // The patterns that matched are not named.
        if (c.arguments.size() > 2) {
            const auto refused = run_child(argv, test::sample_machine_environment(c.sample), 20);
            EXPECT_EQ(refused.err.find("'coretemp:*'"), std::string::npos) << refused.err;
            EXPECT_EQ(refused.err.find("'thinkpad'"), std::string::npos) << refused.err;
        }
    }
    // A sleeping device's sensors are the machine's too.
    const auto gpu = run_child({KELVIX_SFPUBLISH, "--once", "--only", "nouveau:temp1"},
                               test::sample_machine_environment("laptop"), 20);
    // The GPU is suspended in this sample and its channel is not read, but the pattern still finds
    // it and it gets its slot.
    EXPECT_EQ(gpu.exit_code, 0) << gpu.output;
    EXPECT_EQ(read_record()->count, 1);
}

// ---- fans and voltages ------------------------------------------------------

// fanN_* / inN_* files of one channel: {"input", "1200"}, {"min", "300"}...
void write_channel(const std::filesystem::path& hwmon, const std::string& stem,
                   const std::vector<std::pair<std::string, std::string>>& files)
{
    // Each pair becomes one file: the stem fan1 with {"min", "300"} gives fan1_min holding "300"
    // and a newline. Files that are not listed do not exist, which some tests rely on.
    for (const auto& [suffix, value] : files) {
        test::write_file(hwmon / (stem + "_" + suffix), value + "\n");
    }
}

std::vector<std::int32_t> first_values(const std::array<std::int32_t, 32>& values, std::size_t count)
{
    // Needs a count of at most 32; the tests pass one they have just compared with the expected
    // number or read from the record.
    return std::vector<std::int32_t>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST_F(SpeedFanPublisher, FansThatStandStillArePublishedAsZeroAndSwitchedOffOnesAreLeftOut)
{
    test::scratch_machine machine;
    const auto chip = machine.add_hwmon(0, "it8688", "platform/it87.2624");
    struct fan_case {
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::int32_t> published; // none: left out
    };
    const fan_case cases[] = {
        {{{"input", "1500"}, {"min", "300"}, {"alarm", "0"}}, 1500},
        {{{"input", "0"}, {"min", "300"}, {"alarm", "1"}}, 0}, // stopped below its minimum: the alarm says so
        {{{"input", "0"}, {"alarm", "0"}}, 0},
        {{{"input", "0"}, {"min", "0"}}, 0},
        {{{"input", "0"}}, 0},                                // no minimum, no alarm: lm-sensors shows it, so do we
        {{{"input", "2200"}, {"enable", "0"}}, std::nullopt}, // switched off
        {{{"input", "2200"}, {"enable", "1"}}, 2200},
        {{{"input", "-1"}}, std::nullopt}, // no speed the kernel gives
        {{{"input", "fast"}}, std::nullopt},
        {{{"label", "no input"}}, std::nullopt},
    };
    std::vector<std::int32_t> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Channel numbers start at 1, so cases[0] is fan1. The expected list grows just by those
        // that are published, so it has no gaps and a fan's slot can be lower than its number.
        write_channel(chip, "fan" + std::to_string(i + 1), cases[i].files);
        if (cases[i].published) {
            expected.push_back(*cases[i].published);
        }
    }
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto record = read_record();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->fan_count, expected.size());
    EXPECT_EQ(first_values(record->fans, expected.size()), expected);
    EXPECT_TRUE(record->other_bytes_zero);
    const auto description = read_description();
    ASSERT_TRUE(description);
    // Fans that are switched off or unreadable are missing from the description as well. That
    // differs from fans excluded by a pattern, which stay listed without a slot.
    ASSERT_EQ(description->fans.size(), expected.size());
    EXPECT_EQ(description->fans[1].channel, "fan2");
    EXPECT_EQ(description->fans[1].min, 300);
    EXPECT_EQ(description->fans[1].alarm, true);
    // The fifth fan has no alarm file, and an unknown alarm is not the same as one that is off.
    EXPECT_EQ(description->fans[4].alarm, std::nullopt);
    EXPECT_EQ(description->fans[5].channel, "fan7") << "fan6 is switched off";
}

TEST_F(SpeedFanPublisher, VoltagesAreHundredthsOfAVoltRoundedToNearest)
{
    test::scratch_machine machine;
    const auto chip = machine.add_hwmon(0, "ina3221", "platform/ina3221.0");
    struct voltage_case {
        long millivolts;
        std::int32_t hundredths;
    };
    // Halves go away from zero on both sides: 1235 gives 124 and -1235 gives -124, while 4 and -4
    // both give 0. The two extremes, 214748364.7 and 214748364.8 before rounding, would overflow
    // if 5 were added in 32 bits ahead of the division.
    const voltage_case cases[] = {
        {1234, 123},
        {1235, 124},
        {1236, 124},
        {1244, 124},
        {1245, 125},
        {0, 0},
        {4, 0},
        {5, 1},
        {-4, 0},
        {-5, -1},
        {-6, -1},
        {-1235, -124},
        {-12040, -1204},
        {2147483647, 214748365},
        {-2147483647 - 1, -214748365},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        write_channel(chip, "in" + std::to_string(i), {{"input", std::to_string(cases[i].millivolts)}});
    }
    write_channel(chip, "in" + std::to_string(std::size(cases)), {{"input", "2147483648"}}); // beyond 32 bits: skipped
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto record = read_record();
    ASSERT_TRUE(record);
    // The channel with 2147483648, one more than 32 bits hold, is not among them: it is dropped
    // and not cut down to the largest value.
    ASSERT_EQ(record->voltage_count, std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(record->voltages[i], cases[i].hundredths) << cases[i].millivolts << " mV";
    }
    const auto description = read_description();
    ASSERT_TRUE(description);
    ASSERT_EQ(description->voltages.size(), std::size(cases));
    // Position 11 is the channel with -1235 mV, stored as -124 in the record. The description
    // keeps the last digit, so nothing is lost to rounding there.
    EXPECT_EQ(description->voltages[11].value, -1235) << "the description keeps the kernel's millivolts";
}

TEST_F(SpeedFanPublisher, FansAndVoltagesBeyond32AreNamedAndLeftOut)
{
    test::scratch_machine machine;
    const auto chip = machine.add_hwmon(0, "w83795adg", "platform/w83795.0");
    for (int i = 1; i <= 40; ++i) {
        write_channel(chip, "fan" + std::to_string(i), {{"input", std::to_string(1000 + i)}});
        // Voltage channels start at in0 and fans at fan1. The last one with a slot is therefore
        // in31 with 3200 mV, which is 320 in the record, and in32 is the first without room.
        write_channel(chip, "in" + std::to_string(i - 1), {{"input", std::to_string(100 * i)}});
    }
    const auto result = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto record = read_record();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->fan_count, 32);
    ASSERT_EQ(record->voltage_count, 32);
    EXPECT_EQ(record->fans[0], 1001);
    EXPECT_EQ(record->fans[31], 1032) << "by index, fan10 after fan9";
    EXPECT_EQ(record->voltages[31], 320);
    // The ones without room: in the notice and the description.
    EXPECT_NE(result.err.find("the record holds 32 fans; 8 more not published: w83795adg fan33 (platform/w83795.0)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("32 voltages; 8 more not published: w83795adg in32"), std::string::npos) << result.err;
    const auto description = read_description();
    ASSERT_TRUE(description);
    ASSERT_EQ(description->fans.size(), 40u);
    // The list holds all 40 fans, so its size does not say how many are published; slotted counts
    // those that have a slot.
    EXPECT_EQ(slotted(description->fans), 32u);
    EXPECT_EQ(description->fans[32].reason, unpublished_reason::full);
    EXPECT_EQ(description->fans[39].channel, "fan40");
    EXPECT_EQ(slotted(description->voltages), 32u);
    const auto listed = run_child({KELVIX_SFPUBLISH, "--list"}, {{"KELVIX_SYSFS_ROOT", machine.sys().string()}}, 20);
    EXPECT_NE(listed.out.find("40 fans, 32 published, 8 not published"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("40 voltages, 32 published, 8 not published"), std::string::npos) << listed.out;
}

TEST_F(SpeedFanPublisher, FanAndVoltageSlotsSurviveRenumberingOfHwmonDevices)
{
    test::scratch_machine machine;
    machine.copy_sample("amd-desktop");
    const kelvix::test::environment environment{{"KELVIX_SYSFS_ROOT", machine.sys().string()}};
    ASSERT_EQ(run_child({KELVIX_SFPUBLISH, "--once"}, environment, 20).exit_code, 0);
    const auto before = read_record();
    const auto described_before = read_description();
    ASSERT_TRUE(before && described_before);
    // hwmon0 becomes hwmon13, hwmon1 becomes hwmon10 and hwmon2 becomes hwmon7. The steps of three
    // leave no two alike, and the mix of one and two digits would also upset an order by text.
    machine.renumber_hwmon([](int number) { return 13 - 3 * number; }); // reversed, and two digits
    ASSERT_EQ(run_child({KELVIX_SFPUBLISH, "--once"}, environment, 20).exit_code, 0);
    const auto after = read_record();
    const auto described_after = read_description();
    ASSERT_TRUE(after && described_after);
    EXPECT_EQ(after->fan_count, 8);
    // Compares all 32 places, so a value left behind the count would be noticed too.
    EXPECT_EQ(after->fans, before->fans);
    EXPECT_EQ(after->voltage_count, 16);
    EXPECT_EQ(after->voltages, before->voltages);
    const auto titles = [](const std::vector<described_reading>& readings) {
        std::vector<std::string> names;
        for (const auto& reading : readings) {
            // The device path is part of the comparison, as equal values and titles alone would
            // not show that two similar chips had changed places.
            names.push_back(sensor_title(reading) + " " + reading.device);
        }
        return names;
    };
    EXPECT_EQ(titles(described_after->fans), titles(described_before->fans));
    EXPECT_EQ(titles(described_after->voltages), titles(described_before->voltages));
    EXPECT_EQ(described_after->fans.back().chip, "amdgpu") << "the platform device's fans come first";
}

TEST_F(SpeedFanPublisher, OnlyAndSkipChooseFansAndVoltagesByTheSameNames)
{
    struct pattern_case {
        std::vector<std::string> arguments;
        std::vector<std::int32_t> fans;
        std::size_t voltages;
        std::size_t temperatures;
    };
    // The set [1347] takes four of the seven headers away and leaves fan2, fan5, fan6 and the
    // GPU's fan. In the last case ? stands for exactly one character, so in10 to in14 match, five
    // in all, and in1 does not.
    const pattern_case cases[] = {
        {{"--skip", "nct6798:fan[1347]"}, {1214, 843, 652, 0}, 16, 16},
        {{"--skip", "amdgpu"}, {0, 1214, 0, 0, 843, 652, 0}, 15, 13},
        {{"--only", "nct6798:fan2", "--only", "amdgpu:vddgfx"}, {1214}, 1, 0},
        {{"--only", "*:in1?"}, {}, 5, 0},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::vector<std::string> argv{KELVIX_SFPUBLISH, "--once"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto published = run_child(argv, test::sample_machine_environment("amd-desktop"), 20);
        ASSERT_EQ(published.exit_code, 0) << published.output;
        const auto record = read_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(first_values(record->fans, record->fan_count), c.fans);
        EXPECT_EQ(record->voltage_count, c.voltages);
        EXPECT_EQ(record->count, c.temperatures);
        const auto description = read_description();
        ASSERT_TRUE(description);
        EXPECT_EQ(description->fans.size(), 8u) << "the rest are named as excluded";
        // The fans in the list without a slot have to be exactly those the patterns took out, for
        // example 8 - 4 = 4 in the first case.
        EXPECT_EQ(description->fans.size() - slotted(description->fans), 8u - c.fans.size());
    }
    // A pattern that matches only a fan is no usage error; one that matches
    // nothing names the fans and voltages among the chip's sensors.
    EXPECT_EQ(run_child({KELVIX_SFPUBLISH, "--list", "--only", "thinkpad:fan1"},
                        test::sample_machine_environment("laptop"), 20)
                  .exit_code,
              0);
    const auto refused = run_child({KELVIX_SFPUBLISH, "--list", "--only", "thinkpad:fan9"},
                                   test::sample_machine_environment("laptop"), 20);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("its chip's sensors: thinkpad:temp1, thinkpad:temp2, thinkpad:fan1"), std::string::npos)
        << refused.err;
}

TEST(SensorDescriptionFormat, FanAndVoltageLinesRoundTripAndReadersOfTemperaturesSkipThem)
{
    sensor_description description;
    description.generation = 7;
    described_sensor cpu;
    cpu.slot = 1;
    cpu.chip = "k10temp";
    cpu.device = "pci0000:00/0000:00:18.3";
    cpu.channel = "temp1";
    cpu.label = "Tctl";
    cpu.millidegrees = 61500;
    description.sensors.push_back(cpu);
    described_reading fan;
    fan.slot = 1;
    fan.chip = "nct6798";
    fan.device = "platform/nct6775.656";
    fan.channel = "fan3";
    fan.min = 200;
    fan.alarm = true;
    // Starts as a copy of the fan and then loses its slot and its alarm, so the text has to carry
    // an absent alarm beside one that is on.
    described_reading spare = fan;
    spare.slot = 0;
    spare.reason = unpublished_reason::excluded;
    spare.channel = "fan4";
    spare.alarm.reset();
    described_reading rail;
    rail.slot = 1;
    rail.chip = "ina3221";
    rail.device = "platform/ina3221.0";
    rail.channel = "in0";
    rail.label = "-12V";
    rail.value = -12040;
    rail.min = -12600;
    rail.max = -11400;
    rail.asleep = true;
    // The fan without a slot is put first on purpose, so the order found in the text is the
    // writer's doing and not simply that of the list.
    description.fans = {spare, fan};
    description.voltages = {rail};
    const std::string text = write_sensor_description(description);
    // Slotted lines before the others, whatever their kind.
    EXPECT_LT(text.find("fan\t1\t"), text.find("fan\texcluded\t")) << text;
    const auto parsed = parse_sensor_description(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_EQ(parsed->fans.size(), 2u);
    // After reading the text back the fan with a slot comes first, the reverse of the list that
    // was written.
    EXPECT_EQ(parsed->fans[0].channel, "fan3");
    EXPECT_EQ(parsed->fans[0].min, 200);
    EXPECT_EQ(parsed->fans[0].max, std::nullopt);
    EXPECT_EQ(parsed->fans[0].alarm, true);
    EXPECT_EQ(parsed->fans[1].reason, unpublished_reason::excluded);
    ASSERT_EQ(parsed->voltages.size(), 1u);
    EXPECT_EQ(parsed->voltages[0].label, "-12V");
    EXPECT_EQ(parsed->voltages[0].value, -12040);
    EXPECT_EQ(parsed->voltages[0].min, -12600);
    EXPECT_EQ(parsed->voltages[0].asleep, true);
    EXPECT_EQ(parsed->sensors.size(), 1u);
    // The mark applies by device: it names the device of the voltage, which the temperature does
    // not belong to.
    EXPECT_FALSE(parsed->sensors[0].asleep) << "another device's mark";

    // A reader of temperatures only sees what it saw before fans were added:
    // the lines of kinds it does not know are all that differ.
    sensor_description temperatures_only = description;
    temperatures_only.fans.clear();
    temperatures_only.voltages.clear();
    std::string without_new_kinds;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start + 1);
        // rfind with position 0 looks at the start of the line alone, so a label that contains one
        // of these words does not remove its line.
        if (line.rfind("fan\t", 0) != 0 && line.rfind("voltage\t", 0) != 0 && line.rfind("asleep\t", 0) != 0) {
            without_new_kinds += line;
        }
    }
    EXPECT_EQ(without_new_kinds, write_sensor_description(temperatures_only));

    // A malformed fan line refuses the whole description, as a sensor line does.
    for (const std::string& broken :
         std::vector<std::string>{"fan\t1\tnct6798\tplatform/nct6775.656\tfan3\t\tfast\t-\t-\t-\n",
                                  "voltage\t1\tnct6798\tplatform/nct6775.656\tin0\t\t1000\t-\t-\n",
                                  "fan\t1\t" + std::string(65, 'c') + "\tp\tfan1\t\t0\t-\t-\t-\n"}) {
        SCOPED_TRACE(broken);
        std::string refused = text;
        // Goes in before the closing line, so the broken line is part of the description and not
        // text behind its end. The three are a word for a number, a voltage line with a field too
        // few, and a chip name of 65 bytes, one above the limit of 64.
        refused.insert(refused.find("end\n"), broken);
        EXPECT_FALSE(parse_sensor_description(refused));
    }
}

TEST(SpeedFanPublisherUsage, BadArgumentsAreRefusedBeforeTouchingTheRecord)
{
    // An interval of 0.0001 is refused while another test runs with 0.001, so the lower bound lies
    // between the two. 0x2 and inf are texts that strtod would accept as numbers, so the check has
    // to be stricter than that.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{KELVIX_SFPUBLISH, "--bogus"},
                                                                       {KELVIX_SFPUBLISH, "--interval"},
                                                                       {KELVIX_SFPUBLISH, "--interval", "0"},
                                                                       {KELVIX_SFPUBLISH, "--interval", "soon"},
                                                                       {KELVIX_SFPUBLISH, "--interval", "1e-9"},
                                                                       {KELVIX_SFPUBLISH, "--interval", "0.0001"},
                                                                       {KELVIX_SFPUBLISH, "--interval", "0x2"},
                                                                       {KELVIX_SFPUBLISH, "--interval", "inf"},
                                                                       {KELVIX_SFPUBLISH, "--only"},
                                                                       {KELVIX_SFPUBLISH, "--skip", ""}}) {
        // No machine is given in the environment, since the arguments have to be refused before
        // the sensors matter.
        const auto result = run_child(arguments, {}, 20);
        ASSERT_TRUE(result.finished());
        EXPECT_EQ(result.exit_code, 2) << arguments.back();
        EXPECT_NE(result.output.find("Usage: kelvix-sfpublish"), std::string::npos);
    }
}

} // namespace
} // namespace kelvix::providers
