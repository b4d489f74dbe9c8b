// kelvix-host's fans and voltages with kelvix-sfpublish beside it on the
// sample machines (a private /dev/shm per test): the record's values in
// every output, named from the description, judged by --check, filtered by
// --only/--skip.
#include "child_process.h"
#include "scratch_folder.h"
#include "support/scratch_machine.h"
#include "support/speedfan_record_test.h"

#include "kelvix_contracts/speedfan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace kelvix::providers {
namespace {

using kelvix::test::child_result;
using kelvix::test::environment;
using kelvix::test::run_child;
using nlohmann::json;
namespace layout = contracts::speedfan;

// Each test calls publish() first, since that sets the sysfs path that host() hands on. The
// publisher and the host then run as separate processes over the same tree, so record values can
// pass between them only through shared memory, where the helpers below read and change them.
class HostFansAndVoltages : public test::speedfan_record_test {
protected:
    HostFansAndVoltages() : speedfan_record_test("fans-voltages") {}

    // Waits for the one round to end, so the record is there before a test reads it. A failed
    // ASSERT here leaves only this helper: the test is marked as failed, but its body goes on.
    void publish(const std::string& sample)
    {
        sys_ = test::sample_machine(sample) / "sys";
        const auto published = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", sys_.string()}}, 20);
        ASSERT_TRUE(published.finished());
        ASSERT_EQ(published.exit_code, 0) << published.output;
    }

    // Takes the arguments by value because the program and its interface option are put in front
    // of them; callers pass only what differs.
    child_result host(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {KELVIX_HOST, "--interface", "speedfan"});
        return run_child(arguments, environment{{"KELVIX_SYSFS_ROOT", sys_.string()}}, 20);
    }

    // Only the first output line is parsed. With no output the result is an empty object, as
    // json::parse would throw on an empty string.
    json host_json(std::vector<std::string> arguments = {}) const
    {
        arguments.push_back("--json");
        const auto run = host(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.describe();
        const auto lines = run.out_lines();
        return lines.empty() ? json::object() : json::parse(lines[0]);
    }

private:
    std::filesystem::path sys_;
};

struct record_tables {
    std::vector<std::int32_t> fans;
    std::vector<std::int32_t> voltages; // hundredths of a volt
};

// Reads the shared memory directly and not through the host, so the expected values don't depend
// on the code under test.
record_tables read_record()
{
    // Starts zeroed, so when nothing can be read both counts are 0 and both tables come out empty.
    unsigned char record[layout::record_size] = {};
    const int fd = ::shm_open(layout::posix_object, O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    EXPECT_EQ(::pread(fd, record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
    ::close(fd);
    // The offsets are in bytes, so memcpy is used and no aligned pointer is needed. The count is
    // taken as it stands: call this on a record straight from publish(), not after store_counts()
    // has raised the counts beyond the tables.
    const auto table = [&](std::size_t count_offset, std::size_t values_offset) {
        std::uint16_t count = 0;
        std::memcpy(&count, record + count_offset, sizeof count);
        std::vector<std::int32_t> values(count);
        if (count > 0)
            std::memcpy(values.data(), record + values_offset, count * sizeof(std::int32_t));
        return values;
    };
    return {table(layout::fan_count_offset, layout::fans_offset),
            table(layout::voltage_count_offset, layout::voltages_offset)};
}

// The record's value at a fan slot (1-based), as the next round of the
// publisher would store it before it rewrites the description.
void store_fan(int slot, std::int32_t rpm)
{
    const int fd = ::shm_open(layout::posix_object, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Slot 1 lies at fans_offset itself, so slot 2 is one value_size further on.
    const auto offset = static_cast<off_t>(layout::fans_offset + (slot - 1) * layout::value_size);
    EXPECT_EQ(::pwrite(fd, &rpm, sizeof rpm, offset), static_cast<ssize_t>(sizeof rpm));
    ::close(fd);
}

// Changes the two counts and leaves the values and the description as published. Each write must
// return 2, the size of a 16-bit count.
void store_counts(std::uint16_t fans, std::uint16_t voltages)
{
    const int fd = ::shm_open(layout::posix_object, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, &fans, sizeof fans, layout::fan_count_offset), 2);
    EXPECT_EQ(::pwrite(fd, &voltages, sizeof voltages, layout::voltage_count_offset), 2);
    ::close(fd);
}

std::size_t lines_starting(const std::string& text, const std::string& start)
{
    std::size_t found = 0;
    std::istringstream lines(text);
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    // Comment lines of an exposition begin with a hash sign, so a metric's name as the prefix
    // counts its samples alone.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            ++found;
    return found;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

child_result lint(const char* name, const std::string& text, const std::string& command)
{
    const std::string file = (std::filesystem::current_path() / name).string();
    test::write_file(file, text);
    // With sh -c the first argument after the command becomes $0. The path thus travels as an
    // argument of its own and needs no escaping inside the command text.
    return run_child({"/bin/sh", "-c", command + " < \"$0\"", file}, {}, 30);
}

TEST_F(HostFansAndVoltages, EverySampleMachinesRecordInTheJsonTheTableAndBothExpositions)
{
    for (const std::string& sample : test::sample_machine_names()) {
        SCOPED_TRACE(sample);
        publish(sample);
        const record_tables record = read_record();
        const json reading = host_json();
        // Indexing a const json needs the key to be there, so both keys are checked before the
        // lines below use them.
        ASSERT_TRUE(reading.contains("fans") && reading.contains("voltages")) << reading.dump();
        ASSERT_EQ(reading["fans"].size(), record.fans.size());
        ASSERT_EQ(reading["voltages"].size(), record.voltages.size());
        // A sleeping fan keeps its entry in the JSON but gets no sample in the metrics, so the
        // expositions are compared with the awake fans and not with the record's count.
        std::size_t awake_fans = 0;
        for (std::size_t i = 0; i < record.fans.size(); ++i) {
            const json& fan = reading["fans"][i];
            // Slots count from 1 and nothing is filtered here, so the entry at index 0 must be
            // slot 1.
            EXPECT_EQ(fan["slot"], i + 1);
            EXPECT_EQ(fan["value"], record.fans[i]) << fan.dump();
            EXPECT_FALSE(fan["chip"].get<std::string>().empty()) << fan.dump();
            if (!fan.contains("asleep"))
                ++awake_fans;
        }
        // The record holds hundredths and the JSON holds volts: a stored 1234 must read 12.34. The
        // tolerance allows for the division.
        for (std::size_t i = 0; i < record.voltages.size(); ++i)
            EXPECT_NEAR(reading["voltages"][i]["value"].get<double>(), record.voltages[i] / 100.0, 1e-6);

        const auto table = host({});
        // Both sides are booleans: a machine with fans must show the heading with their number,
        // and one without must not show "fans: 0".
        EXPECT_EQ(has(table.out, "fans: " + std::to_string(record.fans.size())), !record.fans.empty()) << table.out;
        EXPECT_EQ(has(table.out, "voltages: " + std::to_string(record.voltages.size())), !record.voltages.empty())
            << table.out;

        const auto prometheus = host({"--format", "prometheus"});
        EXPECT_EQ(lines_starting(prometheus.out, "kelvix_fan_rpm{"), awake_fans) << prometheus.out;
        const auto promtool = lint("metrics.prom", prometheus.out, "promtool check metrics");
        // The output must be empty as well, so a remark from promtool fails the test even when the
        // exit code is 0.
        EXPECT_TRUE(promtool.exit_code == 0 && promtool.output.empty()) << promtool.output;

        const auto openmetrics = host({"--format", "openmetrics"});
        // A parse error raises in Python and gives a nonzero exit code. Otherwise each metric
        // family is printed as its name and unit, which is the text the fan check below looks for.
        const auto parsed = lint("metrics.om", openmetrics.out,
                                 "/usr/bin/python3 -c 'import sys\n"
                                 "from prometheus_client.openmetrics.parser import text_string_to_metric_families\n"
                                 "for f in text_string_to_metric_families(sys.stdin.read()): print(f.name, f.unit)'");
        EXPECT_EQ(parsed.exit_code, 0) << parsed.output << openmetrics.out;
        // With no awake fan the whole family has to be missing, not just its samples.
        EXPECT_EQ(has(parsed.out, "kelvix_fan_rpm rpm\n"), awake_fans > 0) << parsed.out;
        EXPECT_EQ(has(openmetrics.out, "# UNIT kelvix_voltage_volts volts\n"), !record.voltages.empty());
        const auto om_promtool = lint("metrics.om", openmetrics.out, "promtool check metrics");
        EXPECT_TRUE(om_promtool.exit_code == 0 && om_promtool.output.empty()) << om_promtool.output;
    }
}

// The steps build on each other: the fan value stored in the second step is still in the record
// when the third removes the description.
TEST_F(HostFansAndVoltages, NamesLimitsAndAlarmsFromTheDescriptionValuesFromTheRecord)
{
    publish("amd-desktop");
    const json before = host_json();
    // The JSON array counts from 0, so index 2 is slot 3.
    const json& stopped = before["fans"][2];
    EXPECT_EQ(stopped["name"], "nct6798 fan3");
    EXPECT_EQ(stopped["channel"], "fan3");
    EXPECT_EQ(stopped["min"], 200);
    EXPECT_EQ(stopped["alarm"], true);
    EXPECT_EQ(before["voltages"][4]["name"], "nct6798 in4");
    EXPECT_NEAR(before["voltages"][4]["min"].get<double>(), 1.1, 1e-6);

    // The record moves on; the description of the same generation keeps
    // the values of its own round. The host shows the record's.
    store_fan(2, 4321);
    // Only the record was written, so a value of 4321 under the described name shows that the host
    // joins the two sources by slot.
    const json after = host_json();
    EXPECT_EQ(after["fans"][1]["name"], "nct6798 fan2");
    EXPECT_EQ(after["fans"][1]["value"], 4321);
    const auto metrics = host({"--format", "prometheus"});
    EXPECT_TRUE(has(metrics.out, "sensor=\"nct6798 fan2\",plugin_sensor=\"fan_2\",chip=\"nct6798\""));
    EXPECT_TRUE(has(metrics.out, "device=\"platform/nct6775.656\"} 4321\n")) << metrics.out;

    // Without a description the record's slots name them.
    ::shm_unlink(layout::posix_description_object);
    // Each host run is a new process, so once the name is unlinked it has no earlier mapping to
    // fall back on.
    const json bare = host_json();
    ASSERT_EQ(bare["fans"].size(), 8u);
    EXPECT_EQ(bare["fans"][1]["name"], "fan_2");
    EXPECT_EQ(bare["fans"][1]["value"], 4321);
    // The fallback names count from 1 like the slots, so index 15 is volt_16.
    EXPECT_EQ(bare["voltages"][15]["name"], "volt_16");
    // Limits come from the description alone. Without it the minimum is null, which can't be
    // mistaken for a real limit of 0.
    EXPECT_TRUE(bare["fans"][1]["min"].is_null());
}

// A record that claims more than its tables hold (another program's, or a
// torn one) shows at most the 32 slots there are.
TEST_F(HostFansAndVoltages, CountsBeyondTheTablesAreCutToTheirSlots)
{
    publish("amd-desktop");
    // 65535 is the largest count the field can hold and 33 is one more than the table has, so the
    // cut is tried at the extreme and right at its edge.
    store_counts(65535, 33);
    const json reading = host_json();
    EXPECT_EQ(reading["fans"].size(), layout::max_fans);
    EXPECT_EQ(reading["voltages"].size(), layout::max_voltages);
    // Index 31 is the last slot, which the description doesn't cover, so it gets its slot name.
    // Slot 2 keeps its described name: a wrong count doesn't discard the description.
    EXPECT_EQ(reading["fans"][31]["name"], "fan_32");
    EXPECT_EQ(reading["fans"][1]["name"], "nct6798 fan2");
}

TEST_F(HostFansAndVoltages, AStoppedFanWithItsAlarmIsCriticalAndFanMinJudgesEachFan)
{
    publish("amd-desktop");
    struct check_case {
        const char* label;
        std::vector<std::string> arguments;
        int exit_code;
        std::vector<std::string> parts;
    };
    // The range ~:1000 has no lower end and no temperature here passes 1000, so the exit code 2 of
    // the first case comes from the alarm of fan3; the second case ignores alarms and gives 0.
    // With a minimum of 1000, fan5 at 843 fails and fan2 at 1214 passes, and the minimum appears
    // as "1000:" in the critical field of the fans but not of the temperatures. With a minimum of
    // 0 even a fan at 0 RPM passes.
    const check_case cases[] = {
        {"the alarm", {"--crit", "~:1000"}, 2, {"; nct6798 fan3 0 RPM alarm", " 'nct6798 fan2'=1214;; "}},
        {"alarms ignored", {"--crit", "~:1000", "--ignore-alarms"}, 0, {"KELVIX OK", "'nct6798 fan3'=0;;"}},
        {"a minimum alone",
         {"--fan-min", "1000", "--ignore-alarms"},
         2,
         {"nct6798 fan5 843 RPM below 1000 RPM", "'nct6798 fan2'=1214;;1000: ", "'nct6798 SYSTIN'=36.0;;"}},
        {"a minimum all pass", {"--fan-min", "0", "--ignore-alarms"}, 0, {"'amdgpu fan1'=0;;0:"}},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments{"--check"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run = host(arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
        for (const std::string& part : c.parts)
            EXPECT_TRUE(has(run.out, part)) << part << "\n" << run.out;
    }
}

TEST_F(HostFansAndVoltages, OnlyAndSkipChooseFansAndVoltagesToo)
{
    publish("amd-desktop");
    const json skipped = host_json({"--skip", "nct6798:fan*", "--skip", "nct6798:in*"});
    ASSERT_EQ(skipped["fans"].size(), 1u);
    EXPECT_EQ(skipped["fans"][0]["name"], "amdgpu fan1");
    // The fan keeps its slot in the record although the seven before it are skipped; filtering
    // doesn't renumber.
    EXPECT_EQ(skipped["fans"][0]["slot"], 8);
    ASSERT_EQ(skipped["voltages"].size(), 1u);
    EXPECT_EQ(skipped["voltages"][0]["name"], "amdgpu vddgfx");
    // The skip patterns name only fans and voltages of the chip, so the temperatures stay.
    EXPECT_EQ(skipped["sensors"].size(), 16u);

    // A pattern that only a fan matches is no mistake.
    const json only = host_json({"--only", "amdgpu:fan1"});
    // One --only pattern narrows all three kinds at once. host_json() also expects exit code 0, so
    // a reading with no temperatures left is not an error when a fan was chosen.
    EXPECT_EQ(only["fans"].size(), 1u);
    EXPECT_EQ(only["voltages"].size(), 0u);
    EXPECT_EQ(only["sensors"].size(), 0u);
}

} // namespace
} // namespace kelvix::providers
