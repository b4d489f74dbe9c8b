// kelvix-sfpublish feeding the real module's SpeedFan reader, in the
// recording host and in kelvix-host (each test runs with a private /dev/shm).
#include "child_process.h"
#include "recording_host.h"
#include "scratch_folder.h"
#include "support/scratch_machine.h"

#include "kelvix_contracts/speedfan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace kelvix::providers {
namespace {

using kelvix::test::child_process;
using kelvix::test::run_child;

constexpr const char* record_name = contracts::speedfan::posix_object;
constexpr const char* description_name = contracts::speedfan::posix_description_object;

// The plugin falls back to a file in the current folder when no publisher
// runs; each test works in a folder of its own so nothing is left behind.
class SpeedFanWithProviders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::shm_unlink(record_name);
        ::shm_unlink(description_name);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        ::shm_unlink(record_name);
        ::shm_unlink(description_name);
    }

private:
    kelvix::test::scratch_folder folder_{"speedfan"};
    std::filesystem::path previous_;
};

TEST_F(SpeedFanWithProviders, PluginReadsWhatThePublisherWrote)
{
    const auto published =
        run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment("intel-server"), 20);
    ASSERT_TRUE(published.finished());
    ASSERT_EQ(published.exit_code, 0) << published.output;

    kelvix::test::recording_host host;
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    ASSERT_TRUE(host.option("interface", "speedfan"));
    ASSERT_TRUE(host.request_and_wait());
    const auto readings = host.readings();
    ASSERT_FALSE(readings.empty()) << (host.prints().empty() ? "" : host.prints()[0].text);
    const auto& reading = readings.front();
    EXPECT_EQ(reading.source, "speedfan");
    ASSERT_EQ(reading.sensor_count, 32); // of the server's 46
    EXPECT_EQ(reading.sensors[0].name, "speedfan_1");
    EXPECT_EQ(reading.sensors[31].name, "speedfan_32");
    EXPECT_FLOAT_EQ(static_cast<float>(reading.sensors[0].temperature), 48.0f);  // Package id 0
    EXPECT_FLOAT_EQ(static_cast<float>(reading.sensors[21].temperature), 51.0f); // Package id 1
    host.shutdown();
    host.unload();
}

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
    child_process publisher({KELVIX_SFPUBLISH, "--interval", "0.2"}, test::sample_machine_environment("laptop"));
    ASSERT_TRUE(wait_for_publisher());

    const auto run = run_child({KELVIX_HOST, "--interface", "speedfan", "--json"}, {}, 20);
    ASSERT_TRUE(run.finished());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto reading = nlohmann::json::parse(run.output.substr(0, run.output.find('\n')));
    EXPECT_EQ(reading["source"], "speedfan");
    const auto& sensors = reading["sensors"];
    ASSERT_EQ(sensors.size(), 11u);
    // coretemp's five channels, then the ThinkPad's, ACPI, Wi-Fi, PCH, NVMe.
    const double expected[] = {49.0, 47.0, 48.0, 46.0, 49.0, 47.0, 39.0, 45.0, 41.0, 52.0, 33.85};
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        EXPECT_EQ(sensors[i]["name"], "speedfan_" + std::to_string(i + 1));
        EXPECT_NEAR(sensors[i]["temperature"].get<double>(), expected[i], 1e-4) << i;
    }

    publisher.send(SIGTERM);
    const auto stopped = publisher.wait(20);
    ASSERT_TRUE(stopped.finished());
    EXPECT_EQ(stopped.exit_code, 0);
    const auto after = run_child({KELVIX_HOST, "--interface", "speedfan"}, {}, 20);
    EXPECT_EQ(after.exit_code, 1) << after.output; // nobody publishes any more
}

kelvix::test::child_result publish_once(const std::string& machine)
{
    return run_child({KELVIX_SFPUBLISH, "--once"}, test::sample_machine_environment(machine), 20);
}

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
    ASSERT_EQ(rows.size(), 18u) << table.out;
    EXPECT_EQ(rows[1], "  index  name         temperature  sensor                 limits");
    EXPECT_EQ(rows[5], "      4  speedfan_4      -62.0 \xC2\xB0" "C  nct6798 AUXTIN1");
    EXPECT_EQ(rows[7], "      6  speedfan_6       97.0 \xC2\xB0" "C  nct6798 AUXTIN3");
    EXPECT_EQ(rows[9], "      8  speedfan_8       39.8 \xC2\xB0" "C  nvme Composite         max 81.8 \xC2\xB0" "C, crit 84.8 \xC2\xB0" "C");

    const auto reading = host_json();
    const auto& sixth = reading["sensors"][5];
    EXPECT_EQ(sixth["name"], "speedfan_6"); // the plugin's name stays the key
    EXPECT_EQ(sixth["chip"], "nct6798");
    EXPECT_EQ(sixth["label"], "AUXTIN3");
    EXPECT_EQ(sixth["device"], "platform/nct6775.656");
    EXPECT_TRUE(sixth["max"].is_null());
    const auto& edge = reading["sensors"][10];
    EXPECT_EQ(edge["label"], "edge");
    EXPECT_EQ(edge["max"], 100);
    EXPECT_EQ(edge["crit"], 105);
    EXPECT_EQ(reading["not_shown"], 0);

    ASSERT_EQ(publish_once("intel-server").exit_code, 0);
    const auto server = host_json();
    EXPECT_EQ(server["sensors"].size(), 32u);
    EXPECT_EQ(server["not_shown"], 14); // of 46
    EXPECT_EQ(server["sensors"][0]["label"], "Package id 0");
    EXPECT_EQ(server["sensors"][21]["label"], "Package id 1");
    const auto server_table = run_child({KELVIX_HOST, "--interface", "speedfan"}, {}, 20);
    EXPECT_EQ(server_table.out_lines().back(),
              "  14 more sensors on this machine than this reading holds (kelvix-sfpublish --list names them)");
}

TEST_F(SpeedFanWithProviders, HostShowsNoDescriptionThatIsNotTheRecords)
{
    ASSERT_EQ(publish_once("amd-desktop").exit_code, 0);
    std::string text;
    {
        const int fd = ::shm_open(description_name, O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        char buffer[8192];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    const auto generation_at = text.find("generation\t");
    const auto generation_end = text.find('\n', generation_at);
    const std::string generation = text.substr(generation_at + 11, generation_end - generation_at - 11);
    const std::string other_generation = std::to_string(std::stoul(generation) + 1);
    struct description_case {
        const char* what;
        std::string text;
    };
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
            const int fd = ::shm_open(description_name, O_WRONLY | O_TRUNC, 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
            ::close(fd);
        }
        const auto reading = host_json();
        ASSERT_EQ(reading["sensors"].size(), 16u);
        EXPECT_FALSE(reading["sensors"][0].contains("chip"));
        EXPECT_FALSE(reading.contains("not_shown"));
        const auto table = run_child({KELVIX_HOST, "--interface", "speedfan"}, {}, 20);
        EXPECT_EQ(table.out_lines().at(1), "  index  name         temperature");
    }
}

} // namespace
} // namespace kelvix::providers
