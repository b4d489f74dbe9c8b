// kelvix-sfpublish feeding the real module's SpeedFan reader, in the
// recording host and in kelvix-host (each test runs with a private /dev/shm).
#include "child_process.h"
#include "recording_host.h"
#include "scratch_folder.h"
#include "support/scratch_machine.h"
#include "support/speedfan_record_test.h"

#include "kelvix_contracts/speedfan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace kelvix::providers {
namespace {

using kelvix::test::child_process;
using kelvix::test::run_child;

// Both names are passed to shm_open. Tests that need a path put "/dev/shm" directly in front of
// the description's name, so that name has to begin with a slash.
constexpr const char* record_name = contracts::speedfan::posix_object;
constexpr const char* description_name = contracts::speedfan::posix_description_object;

class SpeedFanWithProviders : public test::speedfan_record_test {
protected:
    SpeedFanWithProviders() : speedfan_record_test("speedfan") {}
};

TEST_F(SpeedFanWithProviders, PluginReadsWhatThePublisherWrote)
{
    // The publisher has exited before anything reads. Shared memory objects last until they are
    // unlinked, so the record outlives the process that wrote it.
    const auto published =
        run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("intel-server"), 20);
    ASSERT_TRUE(published.finished());
    ASSERT_EQ(published.exit_code, 0) << published.output;

    // The module runs inside the test process here. The interface is chosen after init and before
    // the request, and shutdown comes before unload.
    kelvix::test::recording_host host;
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    ASSERT_TRUE(host.option("interface", "speedfan"));
    ASSERT_TRUE(host.request_and_wait());
    const auto readings = host.readings();
    // The module's first print, if it made one, explains an empty list. The check also protects
    // front() below.
    ASSERT_FALSE(readings.empty()) << (host.prints().empty() ? "" : host.prints()[0].text);
    const auto& reading = readings.front();
    EXPECT_EQ(reading.source, "speedfan");
    // Only the first 32 sensors fit. Names count from 1, so sensors[31] is speedfan_32 and the
    // remaining 14 get no slot.
    ASSERT_EQ(reading.sensor_count, 32); // of the server's 46
    EXPECT_EQ(reading.sensors[0].name, "speedfan_1");
    EXPECT_EQ(reading.sensors[31].name, "speedfan_32");
    EXPECT_FLOAT_EQ(static_cast<float>(reading.sensors[0].temperature), 48.0f);  // Package id 0
    EXPECT_FLOAT_EQ(static_cast<float>(reading.sensors[21].temperature), 51.0f); // Package id 1
    host.shutdown();
    host.unload();
}

// Polls until the record's name can be opened and returns false after 500 tries, about 10 seconds
// of sleeping. Success says that the name exists; nothing of its content is read.
bool wait_for_publisher()
{
    const timespec step{0, 20 * 1000 * 1000};
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = ::shm_open(record_name, O_RDONLY, 0);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        ::nanosleep(&step, nullptr);
    }
    return false;
}

TEST_F(SpeedFanWithProviders, HostShowsEverySensorWhileThePublisherRuns)
{
    // Unlike the --once runs, this publisher must still be alive while the host reads, so it is
    // held as an object and stopped explicitly below.
    child_process publisher({KELVIX_SFPUBLISH, "--interval", "0.2"}, test::sample_machine_environment("laptop"));
    ASSERT_TRUE(wait_for_publisher());

    const auto run = run_child({KELVIX_HOST, "--interface", "speedfan", "--json"}, {}, 20);
    ASSERT_TRUE(run.finished());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Only the first line is parsed, since anything after it would make the text invalid as a
    // single JSON document.
    const auto reading = nlohmann::json::parse(run.output.substr(0, run.output.find('\n')));
    EXPECT_EQ(reading["source"], "speedfan");
    const auto& sensors = reading["sensors"];
    ASSERT_EQ(sensors.size(), 12u);
    // coretemp's five channels, then the ThinkPad's, ACPI, Wi-Fi, PCH, the
    // sleeping GPU's slot at 0, NVMe.
    const double expected[] = {49.0, 47.0, 48.0, 46.0, 49.0, 47.0, 39.0, 45.0, 41.0, 52.0, 0.0, 33.85};
    // The size was asserted to be 12 above, which keeps expected[i] in range. The tolerance is
    // there because a value such as 33.85 has no exact binary form.
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        EXPECT_EQ(sensors[i]["name"], "speedfan_" + std::to_string(i + 1));
        EXPECT_NEAR(sensors[i]["temperature"].get<double>(), expected[i], 1e-4) << i;
    }

    // Exit code 0 shows that the publisher handles SIGTERM and ends normally instead of being
    // killed by it. The wait has to come before the next host run, which expects to find nothing
    // published.
    publisher.send(SIGTERM);
    const auto stopped = publisher.wait(20);
    ASSERT_TRUE(stopped.finished());
    EXPECT_EQ(stopped.exit_code, 0);
    const auto after = run_child({KELVIX_HOST, "--interface", "speedfan"}, {}, 20);
    EXPECT_EQ(after.exit_code, 1) << after.output; // nobody publishes any more
}

// Runs one publishing pass to its end and leaves the record and its description behind for the
// host. Callers check the exit code themselves.
kelvix::test::child_result publish_once(const std::string& machine)
{
    return run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment(machine), 20);
}

// Gives the first JSON line of a fresh host run. The exit code check is an EXPECT because ASSERT
// cannot be used in a function that returns a value; if the output is no JSON, parse throws and
// the test fails there.
nlohmann::json host_json()
{
    const auto run = run_child({KELVIX_HOST, "--interface", "speedfan", "--json"}, {}, 20);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
}

TEST_F(SpeedFanWithProviders, HostSaysWhatEachSlotIsAndHowManySensorsTheRecordLeavesOut)
{
    ASSERT_EQ(publish_once("amd-desktop").exit_code, 0);
    const auto table = run_child({KELVIX_HOST, "--interface", "speedfan"}, {}, 20);
    ASSERT_EQ(table.exit_code, 0) << table.output;
    const auto rows = table.out_lines();
    // 16 temperatures, then 8 fans and 16 voltages, each under its heading.
    ASSERT_EQ(rows.size(), 18u + 2u + 8u + 2u + 16u) << table.out;
    // Rows 0 and 1 are the temperatures' heading and column names, and rows 2 to 17 their 16
    // slots. The fans then start at 18 and the voltages at 18 + 2 + 8 = 28.
    EXPECT_EQ(rows[18], "fans: 8");
    EXPECT_EQ(rows[28], "voltages: 16");
    EXPECT_EQ(rows[1], "  index  name         temperature  sensor                 limits");
    // Slot n stands in rows[n + 1]. The literals are split after \xB0 because C is a hex digit too
    // and would otherwise be read as part of the escape.
    EXPECT_EQ(rows[5], "      4  speedfan_4      -62.0 \xC2\xB0"
                       "C  nct6798 AUXTIN1");
    EXPECT_EQ(rows[7], "      6  speedfan_6       97.0 \xC2\xB0"
                       "C  nct6798 AUXTIN3");
    EXPECT_EQ(rows[9], "      8  speedfan_8       39.8 \xC2\xB0"
                       "C  nvme Composite         max 81.8 \xC2\xB0"
                       "C, crit 84.8 \xC2\xB0"
                       "C");

    const auto reading = host_json();
    const auto& sixth = reading["sensors"][5];
    EXPECT_EQ(sixth["name"], "speedfan_6"); // the plugin's name stays the key
    EXPECT_EQ(sixth["chip"], "nct6798");
    EXPECT_EQ(sixth["label"], "AUXTIN3");
    EXPECT_EQ(sixth["device"], "platform/nct6775.656");
    // The key has to be present with a null value: operator[] on a const json does not add a
    // missing key, so a limit the sensor lacks is still written out.
    EXPECT_TRUE(sixth["max"].is_null());
    const auto& edge = reading["sensors"][10];
    EXPECT_EQ(edge["label"], "edge");
    EXPECT_EQ(edge["max"], 100);
    EXPECT_EQ(edge["crit"], 105);
    EXPECT_EQ(reading["not_shown"], 0);

    // Publishing again under the same names must replace the desktop's record and description
    // together; the labels and the count below can only come from the server.
    ASSERT_EQ(publish_once("intel-server").exit_code, 0);
    const auto server = host_json();
    EXPECT_EQ(server["sensors"].size(), 32u);
    EXPECT_EQ(server["not_shown"], 14); // of 46
    EXPECT_EQ(server["sensors"][0]["label"], "Package id 0");
    EXPECT_EQ(server["sensors"][21]["label"], "Package id 1");
    const auto server_table = run_child({KELVIX_HOST, "--interface", "speedfan"}, {}, 20);
    // The count closes the temperatures, before the fans.
    const auto server_rows = server_table.out_lines();
    // The row is searched for because the line about left-out sensors shifts it. Both asserts are
    // needed before stepping back: at begin() there is no previous row, and at end() it would be
    // an unrelated last row.
    const auto fans = std::find(server_rows.begin(), server_rows.end(), "fans: 10");
    ASSERT_NE(fans, server_rows.begin()) << server_table.out;
    ASSERT_NE(fans, server_rows.end()) << server_table.out;
    EXPECT_EQ(*(fans - 1),
              "  14 more sensors on this machine than this reading holds (kelvix-sfpublish --list names them)");
}

// The host joins description to record by the generation number. Each case spoils the description
// and leaves the record alone, so the readings must stay while everything taken from the
// description disappears.
TEST_F(SpeedFanWithProviders, HostShowsNoDescriptionThatIsNotTheRecords)
{
    ASSERT_EQ(publish_once("amd-desktop").exit_code, 0);
    std::string text;
    {
        const int fd = ::shm_open(description_name, O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        char buffer[8192];
        // Reads until end of file, since the description may be longer than one buffer.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    const auto generation_at = text.find("generation\t");
    const auto generation_end = text.find('\n', generation_at);
    // The 11 skips "generation" and its tab. With the key at 15 and the newline at 27, the number
    // starts at 26 and is 27 - 15 - 11 = 1 character long.
    const std::string generation = text.substr(generation_at + 11, generation_end - generation_at - 11);
    const std::string other_generation = std::to_string(std::stoul(generation) + 1);
    struct description_case {
        const char* what;
        std::string text;
    };
    // Every case is cut from the text read at the start, not from the previous case's file. The
    // empty one must stay last: it unlinks the name, and the open used for the others does not
    // create it.
    const description_case cases[] = {
        {"another generation", text.substr(0, generation_at + 11) + other_generation + text.substr(generation_end)},
        {"cut short", text.substr(0, text.size() / 2)},
        {"no description", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text.empty()) {
            ::shm_unlink(description_name);
        } else {
            // O_TRUNC matters for the shortened text, which would otherwise keep the tail of the
            // longer one before it.
            const int fd = ::shm_open(description_name, O_WRONLY | O_TRUNC, 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
            ::close(fd);
        }
        const auto reading = host_json();
        ASSERT_EQ(reading["sensors"].size(), 16u);
        // contains() is used because the keys must be absent altogether, not null as for a limit
        // that a described sensor lacks.
        EXPECT_FALSE(reading["sensors"][0].contains("chip"));
        EXPECT_FALSE(reading.contains("not_shown"));
        const auto table = run_child({KELVIX_HOST, "--interface", "speedfan"}, {}, 20);
        EXPECT_EQ(table.out_lines().at(1), "  index  name         temperature");
    }
}

// Returns the whole description, or an empty string when the name cannot be opened, so callers
// have to check for content they expect.
std::string description_text()
{
    std::string text;
    const int fd = ::shm_open(description_name, O_RDONLY, 0);
    if (fd < 0) {
        return text;
    }
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Runs `work` in a child that has become user nobody; false when it failed
// or this machine lets no process become nobody.
bool as_nobody(const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    // The group is changed first, because after setuid the process may no longer change it. The
    // child has its own copy of memory, so `work` reports back only through its result and the
    // files it touches. _exit keeps the child from running the parent's exit handlers or flushing
    // its copied buffers.
    if (child == 0) {
        ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && work() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts `text` under the description's name with `mode`, as whoever calls it.
bool plant_description(const std::string& text, mode_t mode)
{
    ::shm_unlink(description_name);
    // The old name is removed first so that the new object belongs to the caller. If the unlink
    // was refused, O_EXCL makes the open fail instead of writing into somebody else's object.
    const int fd = ::shm_open(description_name, O_RDWR | O_CREAT | O_EXCL, mode);
    // fchmod sets the exact mode, since the umask trims the one given at creation: 0666 under
    // umask 022 would become 0644.
    const bool written = fd >= 0 && ::fchmod(fd, mode) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// The genuine description with every slot renamed and given a low crit.
std::string forged(const std::string& genuine)
{
    std::string text;
    std::size_t start = 0;
    for (std::size_t end; (end = genuine.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = genuine.substr(start, end - start);
        if (line.compare(0, 7, "sensor\t") == 0) {
            // Keeps the tag and slot number and replaces the rest: "sensor", tab, "3", tab and so
            // on is cut at the second tab, the first one after position 7. Other lines pass
            // unchanged, the generation among them, so the forgery still matches the record.
            line = line.substr(0, line.find('\t', 7)) +
                   "\tforged\tplatform/forged.0\ttemp1\tFORGED\t20000\t-\t20000\t-\t1";
        }
        text += line + "\n";
    }
    return text;
}

TEST_F(SpeedFanWithProviders, HostTakesNoDescriptionThatAnotherAccountCouldHaveWritten)
{
    ASSERT_EQ(publish_once("laptop").exit_code, 0);
    const std::string genuine = description_text();
    ASSERT_NE(genuine.find("generation\t"), std::string::npos);
    const std::string fake = forged(genuine);
    const std::string shown = std::string("/dev/shm") + description_name;
    std::string long_label = genuine;
    // 60 added characters and the 12 of "Package id 0" make a label of 72 bytes, over the bound of
    // 64.
    long_label.insert(long_label.find("Package id 0"), std::string(60, 'x'));
    std::string huge = genuine.substr(0, genuine.rfind("end\n"));
    // The sensor lines are repeated until the size passes 262144 bytes, with the end line taken
    // off before and put back after. The loop ends only because the genuine text has at least one
    // sensor line.
    while (huge.size() <= 256 * 1024) { // the bound of a description
        huge += genuine.substr(genuine.find("sensor\t"), genuine.rfind("end\n") - genuine.find("sensor\t"));
    }
    huge += "end\n";

    struct planted_case {
        const char* what;
        // Planting waits until the loop reaches the case, because all cases use the same name. The
        // lambdas refer to the texts above, which must outlive them.
        std::function<bool()> plant;
        std::string warning;
    };
    const planted_case cases[] = {
        {"another account's",
         [&] {
             ::shm_unlink(description_name); // /dev/shm is sticky: nobody cannot replace root's
             // The mode is 0644 and the generation matches, so the owner is the only ground for
             // refusal. The expected warning names owner 0, which holds when the record was
             // published by root.
             return as_nobody([&] { return plant_description(fake, 0644); });
         },
         "ignoring " + shown + ": owned by uid 65534, not the record's owner 0"},
        {"writable by others", [&] { return plant_description(fake, 0666); },
         "ignoring " + shown + ": writable by other accounts (mode 0666)"},
        {"writable by the group", [&] { return plant_description(fake, 0664); },
         "ignoring " + shown + ": writable by other accounts (mode 0664)"},
        {"a link to the genuine one",
         [&] {
             ::shm_unlink(description_name);
             // The link's target has the genuine text, owner and mode, so only the link itself can
             // be refused. The next planting unlinks the link, not its target, which is why the
             // loop removes the .real file separately.
             return plant_description(genuine, 0644) && std::filesystem::exists(shown) &&
                    ::rename(shown.c_str(), (shown + ".real").c_str()) == 0 &&
                    ::symlink((shown + ".real").c_str(), shown.c_str()) == 0;
         },
         "ignoring " + shown + ": a symbolic link"},
        {"larger than the bound", [&] { return plant_description(huge, 0644); },
         "ignoring " + shown + ": larger than 262144 bytes"},
        {"a label beyond its bound", [&] { return plant_description(long_label, 0644); },
         "ignoring " + shown + ": a label longer than 64 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.plant()) {
            // A case that cannot be set up counts as a failure, but the remaining cases still run.
            ADD_FAILURE() << "could not plant it";
            continue;
        }
        // Three readings, one warning.
        const auto run =
            run_child({KELVIX_HOST, "--interface", "speedfan", "--json", "--count", "3", "--watch", "0.05"}, {}, 20);
        ASSERT_EQ(run.exit_code, 0) << run.describe();
        const auto reading = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
        ASSERT_EQ(reading["sensors"].size(), 12u); // the laptop's sleeping GPU included
        EXPECT_FALSE(reading["sensors"][0].contains("chip")) << reading.dump();
        EXPECT_FALSE(reading["sensors"][0].contains("crit")) << reading.dump();
        EXPECT_EQ(run.out.find("FORGED"), std::string::npos);
        const auto first = run.err.find(c.warning);
        EXPECT_NE(first, std::string::npos) << run.err;
        // The expected warning itself begins with "ignoring", so the search for a second one
        // starts one character later. If the first was not found, npos + 1 wraps to 0 and the
        // whole text is searched.
        EXPECT_EQ(run.err.find("ignoring", first + 1), std::string::npos) << run.err;
        ::unlink((shown + ".real").c_str());
    }
    // The same text, the record's owner's and written by nobody else, is taken.
    ASSERT_TRUE(plant_description(fake, 0644));
    // This is the control for the cases above: the forged text is well formed and matches the
    // record, so their refusals came from how the file was planted.
    const auto run = run_child({KELVIX_HOST, "--interface", "speedfan", "--json"}, {}, 20);
    EXPECT_EQ(run.err.find("ignoring"), std::string::npos) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out.substr(0, run.out.find('\n')))["sensors"][0]["label"], "FORGED");
}

TEST_F(SpeedFanWithProviders, PublisherTakesNothingFromAnotherAccountsDescription)
{
    // The planted generation is chosen so that continuing from it would give 4000000001, the value
    // ruled out below.
    const std::string planted = "kelvix-sensors 1\ngeneration\t4000000000\nsensor\t1\tforged\tplatform/forged.0\t"
                                "temp1\tFORGED\t20000\t-\t20000\t-\t1\nend\n";
    // The name is planted before any publishing, so the publisher meets a foreign file at its
    // first start. Without the right to change user there is nothing to test, hence a skip.
    if (!as_nobody([&] { return plant_description(planted, 0644); })) {
        GTEST_SKIP() << "cannot act as user nobody here";
    }
    ASSERT_EQ(publish_once("laptop").exit_code, 0);
    const auto reading = host_json();
    ASSERT_EQ(reading["sensors"].size(), 12u); // the laptop's sleeping GPU included
    EXPECT_EQ(reading["sensors"][0]["chip"], "coretemp") << reading.dump();
    std::uint32_t generation = 0;
    const int fd = ::shm_open(record_name, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // The record keeps its generation as a 32-bit number at byte 8, read here in the machine's own
    // byte order.
    EXPECT_EQ(::pread(fd, &generation, sizeof generation, 8), static_cast<ssize_t>(sizeof generation));
    ::close(fd);
    EXPECT_NE(generation, 4000000001u) << "its generation came from the planted file";
    const std::string text = description_text();
    // The tab and newline around the number force a full match, so 12 is not found inside 123.
    EXPECT_NE(text.find("generation\t" + std::to_string(generation) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("FORGED"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((std::string("/dev/shm") + description_name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid()) << "root replaces the planted name with its own";
    // The mask drops the file type from st_mode and keeps the permission and special bits, so a
    // stray setuid or sticky bit would fail too.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

} // namespace
} // namespace kelvix::providers
