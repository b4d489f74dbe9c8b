// kelvix-host reading SpeedFan's shared record through the real module. The
// record's name is machine-wide, so ctest runs these one at a time with every
// other test that uses it.
#include "fake_records.h"
#include "support/fake_sources.h"
#include "support/host_under_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;

constexpr const char* record_name = contracts::speedfan::posix_object;
// The object's size, its mapping and the copy into it all use this one constant, so they cannot
// drift apart.
constexpr std::size_t record_size = contracts::speedfan::record_size;

// SpeedFan's record while it runs, holding `hundredths`. Removed afterwards.
class published_record {
public:
    explicit published_record(const std::vector<std::int32_t>& hundredths)
    {
        // A run that died before its destructor leaves its record behind, and O_EXCL below would
        // then fail on the old name.
        shm_unlink(record_name);
        const int fd = shm_open(record_name, O_CREAT | O_EXCL | O_RDWR, 0600);
        // Without the record no test here can say anything, so a failure ends the whole test
        // process and not just one case.
        if (fd < 0 || ftruncate(fd, record_size) != 0)
            std::abort();
        void* view = mmap(nullptr, record_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        if (view == MAP_FAILED)
            std::abort();
        const auto record = kelvix::test::speedfan_record(static_cast<std::uint16_t>(hundredths.size()), hundredths);
        // This reads record_size bytes, so the record built above must be at least that long.
        std::memcpy(view, record.data(), record_size);
        // Unmapping does not remove the object: its contents stay under the name, for the host
        // process to open, until the destructor unlinks it.
        munmap(view, record_size);
    }
    ~published_record() { shm_unlink(record_name); }
    // A copy would unlink the same name when it went, taking the record away from the one still in
    // use.
    published_record(const published_record&) = delete;
    published_record& operator=(const published_record&) = delete;
};

child_result run_speedfan(const scratch_folder& folder, std::vector<std::string> arguments)
{
    // The vector is a copy, so putting the interface in front leaves the caller's list as it was.
    arguments.insert(arguments.begin(), {"--interface", "speedfan"});
    child_options options;
    options.variables = with_fake_script(folder, "");
    return run_host(folder, arguments, options);
}

TEST(host_with_speedfan, a_published_record_as_table_and_as_json)
{
    // Values are in hundredths of a degree: 4550 is read as 45.5 and -150 as -1.5, which also
    // checks that the sign survives. The record has to outlive both runs below.
    const published_record record({4550, 3000, -150});
    scratch_folder folder;

    const child_result as_json = run_speedfan(folder, {"--json"});
    ASSERT_TRUE(as_json.exited && as_json.exit_code == 0) << as_json.describe();
    const std::vector<json> readings = json_lines(as_json);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0]["source"], "speedfan");
    const json& sensors = readings[0]["sensors"];
    ASSERT_EQ(sensors.size(), 3u);
    const double expected[] = {45.5, 30.0, -1.5};
    for (std::size_t i = 0; i < 3; ++i) {
        // Indexes and names both count from 1, so i = 0 is sensor 1, "speedfan_1".
        EXPECT_EQ(sensors[i]["index"], static_cast<int>(i) + 1);
        EXPECT_EQ(sensors[i]["name"], "speedfan_" + std::to_string(i + 1));
        EXPECT_DOUBLE_EQ(sensors[i]["temperature"].get<double>(), expected[i]);
        EXPECT_TRUE(sensors[i]["load"].is_null());
    }

    const child_result table = run_speedfan(folder, {});
    ASSERT_TRUE(table.exited && table.exit_code == 0) << table.describe();
    const std::vector<std::string> rows = table.out_lines();
    // Three sensors make five rows: the summary, one more row, then the sensors, so rows[2] is the
    // first and rows[4] the third.
    ASSERT_EQ(rows.size(), 5u) << table.out;
    EXPECT_EQ(rows[0], "speedfan: 3 sensors");
    EXPECT_NE(rows[2].find("speedfan_1"), std::string::npos);
    // The literal is split because a hex escape takes in every hex digit after it, and the C would
    // become part of \xB0.
    EXPECT_NE(rows[2].find("45.5 \xC2\xB0"
                           "C"),
              std::string::npos)
        << rows[2];
    EXPECT_NE(rows[4].find("-1.5 \xC2\xB0"
                           "C"),
              std::string::npos)
        << rows[4];
}

TEST(host_with_speedfan, no_speedfan_running_exits_1_with_the_plugins_reason)
{
    // Clears any record left over, so the outcome does not hang on what ran before.
    shm_unlink(record_name);
    scratch_folder folder;
    const child_result result = run_speedfan(folder, {"--json"});
    EXPECT_TRUE(result.exited && result.exit_code == 1) << result.describe();
    // The failed reading is a JSON line of its own; the reason goes to stderr.
    const std::vector<nlohmann::json> lines = json_lines(result);
    ASSERT_EQ(lines.size(), 1u) << result.describe();
    EXPECT_EQ(lines[0]["source"], "speedfan");
    EXPECT_TRUE(lines[0]["error"].is_string()) << lines[0].dump();
    EXPECT_TRUE(lines[0]["time"].is_number()) << lines[0].dump();
    // An error line has no sensors key at all, not an empty list, so a reader can tell the two
    // kinds of line apart by their keys.
    EXPECT_FALSE(lines[0].contains("sensors")) << lines[0].dump();
    EXPECT_NE(result.err.find("kelvix plugin: unable to read temperatures from (speedfan): maybe not running or "
                              "device not present?"),
              std::string::npos)
        << result.err;
}

} // namespace
} // namespace kelvix::host::test
