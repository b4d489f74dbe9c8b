// kelvix-sfpublish feeding the real module's SpeedFan reader, in the
// recording host and in kelvix-host (each test runs with a private /dev/shm).
#include "child_process.h"
#include "recording_host.h"
#include "scratch_folder.h"
#include "support/scratch_machine.h"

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

constexpr const char* record_name = "/SFSharedMemory_ALM";

// The plugin falls back to a file in the current folder when no publisher
// runs; each test works in a folder of its own so nothing is left behind.
class SpeedFanWithProviders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::shm_unlink(record_name);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        ::shm_unlink(record_name);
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

} // namespace
} // namespace kelvix::providers
