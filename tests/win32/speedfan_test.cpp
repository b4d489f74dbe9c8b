// SpeedFan's shared memory on Windows: a record published by another
// process reaches the plugin; without a publisher the plugin's fallback
// leaves a 402-byte file in the current directory and reports nothing.
#include "kelvix_contracts/speedfan.h"

#include "background_process.h"
#include "build_path.h"
#include "plugin_fixture.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

using namespace kelvix::test;
namespace fs = std::filesystem;

namespace {

// Reads SpeedFan's shared record through the plugin, with a separate publisher process supplying
// it, and checks both readings and failures. The fixture moves the test process into a scratch
// folder, since the plugin's fallback writes to the current directory, and selects the speedfan
// interface. Tests start a publisher, wait for its "ready" line and call read_once(), which
// returns a reading or leaves a message for prints_text() to compare. The shared name can have one
// publisher at a time, so one must stop before the next starts.
const std::string unreadable =
    "kelvix plugin: unable to read temperatures from (speedfan): maybe not running or device not present?";

class speedfan_win32_test : public plugin_test {
protected:
    void SetUp() override
    {
        // The module is loaded before the current directory moves away from
        // the build tree.
        plugin_test::SetUp();
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        ASSERT_TRUE(host.option("interface", "speedfan"));
    }

    // The base class is torn down while the scratch folder is still current. The old directory
    // must be restored before folder_ is destroyed, because Windows does not remove a folder that
    // is a process's current directory, and the destructor ignores that error.
    void TearDown() override
    {
        plugin_test::TearDown();
        fs::current_path(previous_);
    }

    // One request; the reading it produced, if any (else a message).
    std::optional<delivered_reading> read_once()
    {
        host.clear_records();
        // Not an ASSERT, because those return without a value and cannot be used in a function
        // that returns one.
        EXPECT_TRUE(host.request_and_wait());
        auto readings = host.readings();
        if (readings.empty())
            return std::nullopt;
        EXPECT_EQ(readings.size(), 1u);
        return readings.front();
    }

    // Reduces the messages to their text, so that a test can compare the whole list and also catch
    // an extra message.
    std::vector<std::string> prints_text() const
    {
        std::vector<std::string> texts;
        for (const printed& p : host.prints())
            texts.push_back(p.text);
        return texts;
    }

    scratch_folder folder_{"speedfan"};
    fs::path previous_;
};

std::vector<std::string> publisher_command(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{build_path(KELVIX_WIN32_SPEEDFAN_PUBLISHER).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

TEST_F(speedfan_win32_test, a_record_published_by_another_process_is_read)
{
    struct expected_sensor {
        std::string name;
        float temperature;
    };
    struct publication {
        std::vector<std::string> arguments; // count, then hundredths of a degree
        std::vector<expected_sensor> sensors;
    };
    // Claims 40 temperatures but supplies 32, worth 1.00 to 32.00 degrees. The publisher writes
    // the count as given, so the reader has to limit it to the table's size.
    std::vector<std::string> forty{"40"};
    for (int i = 1; i <= 32; ++i)
        forty.push_back(std::to_string(i * 100));
    // Values are in hundredths, so 455 becomes 4.55 and -1250 becomes -12.5. The second row checks
    // only the first and last of its 32 sensors by name.
    const publication cases[] = {
        {{"3", "455", "-1250", "10000"}, {{"speedfan_1", 4.55f}, {"speedfan_2", -12.5f}, {"speedfan_3", 100.0f}}},
        {forty, {{"speedfan_1", 1.0f}, {"speedfan_32", 32.0f}}},
    };

    for (const publication& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " temperatures published");
        background_process speedfan(publisher_command(c.arguments));
        ASSERT_TRUE(speedfan.started());
        ASSERT_EQ(speedfan.read_line(), "ready");

        std::optional<delivered_reading> reading = read_once();
        ASSERT_TRUE(reading) << ::testing::PrintToString(prints_text());
        EXPECT_EQ(reading->source, "speedfan");
        // The first argument is the published count: 3 stays 3, and 40 is cut to 32.
        const std::size_t count = std::min<std::size_t>(std::stoul(c.arguments.front()), 32);
        EXPECT_EQ(reading->sensor_count, static_cast<std::int32_t>(count));
        ASSERT_EQ(reading->sensors.size(), count);
        for (const expected_sensor& e : c.sensors) {
            auto found = std::find_if(reading->sensors.begin(), reading->sensors.end(),
                                      [&](const sensor_event& s) { return s.name == e.name; });
            // Fatal, since found is dereferenced next and must not be the end iterator.
            ASSERT_NE(found, reading->sensors.end()) << e.name;
            EXPECT_FLOAT_EQ(static_cast<float>(found->temperature), e.temperature) << e.name;
            EXPECT_EQ(found->load, 0.0) << e.name;
        }
        // Ends this publisher before the next case starts one. Otherwise the new process would
        // find the name in use and print "taken".
        EXPECT_EQ(speedfan.stop(), 0);
    }

    // Once the publisher is gone the record is gone with it.
    EXPECT_FALSE(read_once());
    EXPECT_EQ(prints_text(), std::vector<std::string>{unreadable});
}

TEST_F(speedfan_win32_test, a_publisher_reporting_no_temperatures_yields_no_reading)
{
    // The value 4000 is stored in the record, but the count of 0 decides. The plugin then gives
    // the same message as for a missing record.
    background_process speedfan(publisher_command({"0", "4000"}));
    ASSERT_EQ(speedfan.read_line(), "ready");
    EXPECT_FALSE(read_once());
    EXPECT_EQ(prints_text(), std::vector<std::string>{unreadable});
}

TEST_F(speedfan_win32_test, without_a_publisher_the_fallback_file_is_left_and_nothing_is_reported)
{
    // The second request runs with the fallback file already in the folder, and must fail in the
    // same way instead of taking that file for a record.
    for (int request = 0; request < 2; ++request) {
        EXPECT_FALSE(read_once()) << request;
        EXPECT_EQ(prints_text(), std::vector<std::string>{unreadable}) << request;
    }
    // One more poll, to show that no reading arrives late.
    host.poll();
    EXPECT_TRUE(host.readings().empty());

    const fs::path file = folder_ / kelvix::contracts::speedfan::record_name;
    ASSERT_TRUE(fs::is_regular_file(file));
    // Binary mode keeps the byte count exact, as text mode on Windows may translate or stop at
    // some bytes.
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.size(), kelvix::contracts::speedfan::record_size);
    // As many zero bytes as the record is long, together with the size check, means that the file
    // holds nothing but zeros.
    EXPECT_EQ(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0')),
              kelvix::contracts::speedfan::record_size);
}

} // namespace
