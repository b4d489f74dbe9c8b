// kelvix-host on the sample machines with kelvix-sfpublish beside it (a
// private /dev/shm per test): every sensor of the machine in every output,
// by the machine's name, with its alarm; --only/--skip. Each test works in
// a folder of its own, where the plugin's fallback file would land.
#include "child_process.h"
#include "scratch_folder.h"
#include "support/scratch_machine.h"
#include "support/speedfan_record_test.h"

#include "kelvix_contracts/speedfan.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvix::providers {
namespace {

using kelvix::test::child_result;
using kelvix::test::environment;
using kelvix::test::run_child;
using nlohmann::json;

class HostEverySensor : public test::speedfan_record_test {
protected:
    HostEverySensor() : speedfan_record_test("every-sensor") {}

    // Publishes `sys` once, as kelvix-sfpublish --once does.
    void publish(const std::filesystem::path& sys)
    {
        const auto published = run_child({KELVIX_SFPUBLISH, "--once"}, {{"KELVIX_SYSFS_ROOT", sys.string()}}, 20);
        ASSERT_TRUE(published.finished());
        ASSERT_EQ(published.exit_code, 0) << published.output;
        sys_ = sys;
    }

    // kelvix-host with its providers reading the same machine.
    child_result host(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), KELVIX_HOST);
        environment variables{{"KELVIX_SYSFS_ROOT", sys_.string()}};
        const auto stat = sys_.parent_path() / "proc" / "stat";
        if (std::filesystem::exists(stat))
            variables.emplace_back("KELVIX_PROC_STAT", stat.string());
        return run_child(arguments, variables, 20);
    }

private:
    std::filesystem::path sys_;
};

std::vector<std::string> lines_starting(const std::string& text, const std::string& start)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            found.push_back(line);
    return found;
}

// The quoted labels of --check's performance data.
std::vector<std::string> perf_labels(const std::string& line)
{
    std::vector<std::string> labels;
    const std::string data = line.substr(line.find('|') + 1);
    static const std::regex label("'((?:[^']|'')*)'=");
    for (auto it = std::sregex_iterator(data.begin(), data.end(), label); it != std::sregex_iterator(); ++it)
        labels.push_back((*it)[1]);
    return labels;
}

// promtool (Debian's prometheus) lints the text from standard input.
void expect_promtool_clean(const std::string& exposition)
{
    const std::string file = (std::filesystem::current_path() / "exposition.txt").string();
    test::write_file(file, exposition);
    const auto lint = run_child({"/bin/sh", "-c", "promtool check metrics < \"$0\"", file}, {}, 30);
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(HostEverySensor, IntelServersFortySixSensorsInTheMetricsTheJsonAndTheCheck)
{
    publish(test::sample_machine("intel-server") / "sys");

    const auto metrics = host({"--interface", "speedfan", "--format", "openmetrics"});
    ASSERT_EQ(metrics.exit_code, 0) << metrics.output;
    const auto temperatures = lines_starting(metrics.out, "kelvix_temperature_celsius{");
    EXPECT_EQ(temperatures.size(), 46u) << metrics.out;
    const auto outside = std::count_if(temperatures.begin(), temperatures.end(),
                                       [](const std::string& l) { return has(l, "in_reading=\"false\""); });
    EXPECT_EQ(outside, 14); // the record holds 32
    // The drive the record had no room for, by its name, with no index.
    EXPECT_TRUE(std::any_of(temperatures.begin(), temperatures.end(), [](const std::string& l) {
        return has(l, "index=\"\",sensor=\"nvme Composite\"") && has(l, "in_reading=\"false\"");
    })) << metrics.out;
    // The plugin's entries keep their index and their own name.
    EXPECT_TRUE(has(metrics.out, "index=\"1\",sensor=\"coretemp Package id 0\",plugin_sensor=\"speedfan_1\""))
        << metrics.out;
    EXPECT_TRUE(has(metrics.out, "\nkelvix_sensors_not_shown{source=\"speedfan\"} 14\n")) << metrics.out;
    expect_promtool_clean(metrics.out);

    const auto reading = json::parse(host({"--interface", "speedfan", "--json"}).out);
    EXPECT_EQ(reading["sensors"].size() + reading["extra"].size() + reading["not_in_reading"].size(), 46u);

    // Its stopped fan8 raises the chip's alarm: ignored here. The ten fans
    // follow the 46 temperatures in the performance data.
    const auto check = host({"--interface", "speedfan", "--check", "--crit", "200", "--ignore-alarms"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const auto labels = perf_labels(check.out);
    EXPECT_EQ(labels.size(), 46u + 10u) << check.out;
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size()) << check.out;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "nvme Composite"), labels.end()) << check.out;
}

TEST_F(HostEverySensor, ASensorReachedThroughTwoSourcesIsJudgedOnce)
{
    publish(test::sample_machine("intel-server") / "sys");
    // speedfan and coretemp both reach the 42 CPU sensors; nvgpu is down.
    const auto check = host({"--check", "--crit", "200", "--ignore-alarms"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const auto labels = perf_labels(check.out);
    EXPECT_EQ(labels.size(), 46u + 10u) << check.out; // and speedfan's ten fans
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size()) << check.out;
    EXPECT_TRUE(has(check.out, "nvgpu down")) << check.out;
}

// A workstation copy whose first DIMM sensor reads 90 °C over its max of 85
// (crit 95), and the chip has raised its alarm.
class HostAlarms : public HostEverySensor {
protected:
    void SetUp() override
    {
        HostEverySensor::SetUp();
        machine_.copy_sample("workstation");
        const auto dimm = machine_.sys() / "class" / "hwmon" / "hwmon2";
        test::write_file(dimm / "temp1_input", "90000\n");
        test::write_file(dimm / "temp1_max_alarm", "1\n");
        publish(machine_.sys());
    }

    test::scratch_machine machine_;
};

TEST_F(HostAlarms, ARaisedAlarmIsCriticalAndShownEverywhere)
{
    const auto check = host({"--check", "--warn", "91", "--crit", "99"});
    EXPECT_EQ(check.exit_code, 2) << check.output;
    EXPECT_TRUE(
        has(check.out, "KELVIX CRITICAL - hottest jc42 temp1 (0-001a) 90.0 °C; jc42 temp1 (0-001a) 90.0 °C alarm"))
        << check.out;
    EXPECT_TRUE(has(check.out, "'jc42 temp1 (0-001a)'=90.0;91;99")) << check.out;

    const auto ignored = host({"--check", "--warn", "91", "--crit", "99", "--ignore-alarms"});
    EXPECT_EQ(ignored.exit_code, 0) << ignored.output;

    const auto metrics = host({"--interface", "speedfan", "--format", "openmetrics"});
    const auto alarms = lines_starting(metrics.out, "kelvix_temperature_alarm{");
    ASSERT_FALSE(alarms.empty()) << metrics.out;
    for (const std::string& line : alarms) {
        // Only chips with alarm flags: the DIMM sensors here, not ACPI's zone.
        EXPECT_TRUE(has(line, "chip=\"jc42\"")) << line;
        EXPECT_EQ(line.back(), has(line, "sensor=\"jc42 temp1 (0-001a)\"") ? '1' : '0') << line;
    }
    expect_promtool_clean(metrics.out);

    const auto reading = json::parse(host({"--interface", "speedfan", "--json"}).out);
    bool found = false;
    for (const json& sensor : reading["sensors"])
        if (sensor.value("sensor", "") == "jc42 temp1 (0-001a)")
            found = sensor["alarm"] == true;
    EXPECT_TRUE(found) << reading.dump();
}

TEST_F(HostAlarms, EachSensorsOwnLimitsAsThresholds)
{
    // 90 °C is above the DIMM's max (85), under its crit (95).
    const auto check = host({"--check", "--warn", "max", "--crit", "crit", "--ignore-alarms"});
    EXPECT_EQ(check.exit_code, 1) << check.output;
    EXPECT_TRUE(has(check.out, "jc42 temp1 (0-001a) 90.0 °C above 85 °C")) << check.out;
    // Judged above the limit only: in range form, ~:LIMIT.
    EXPECT_TRUE(has(check.out, "'jc42 temp1 (0-001a)'=90.0;~:85;~:95")) << check.out;
    // A sensor without the limit is not judged by it: ACPI's zone has a crit, no max.
    EXPECT_TRUE(has(check.out, "'acpitz temp1'=27.8;;~:119")) << check.out;

    const auto critical = host({"--check", "--crit", "max", "--ignore-alarms"});
    EXPECT_EQ(critical.exit_code, 2) << critical.output;
}

TEST_F(HostAlarms, OnlyAndSkipLeaveSensorsOutOfEveryOutput)
{
    const auto only = host({"--interface", "speedfan", "--only", "jc42"});
    EXPECT_EQ(only.exit_code, 0) << only.output;
    EXPECT_TRUE(has(only.out, "speedfan: 2 sensors\n")) << only.out;
    EXPECT_FALSE(has(only.out, "coretemp")) << only.out;

    // The hot DIMM left out: the check judges the rest.
    const auto check = host({"--check", "--crit", "80", "--skip", "jc42:temp1", "--skip", "acpitz"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_FALSE(has(check.out, "jc42")) << check.out;
    EXPECT_FALSE(has(check.out, "acpitz")) << check.out;

    const auto metrics = host({"--interface", "speedfan", "--format", "openmetrics", "--only", "coretemp:Core*"});
    const auto temperatures = lines_starting(metrics.out, "kelvix_temperature_celsius{");
    EXPECT_FALSE(temperatures.empty()) << metrics.out;
    for (const std::string& line : temperatures)
        EXPECT_TRUE(has(line, "label=\"Core ")) << line;

    for (const auto& [arguments, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"--interface", "speedfan", "--only", "K10TEMP"}, 2},
             {{"--interface", "speedfan", "--json", "--skip", "nosuch:*"}, 2},
             {{"--format", "openmetrics", "--only", "jc42", "--only", "nosuch"}, 2},
             {{"--check", "--crit", "99", "--skip", "nosuch"}, 3}, // a check's usage errors are UNKNOWN
             {{"--serve", "127.0.0.1:0", "--interface", "speedfan", "--skip", "nosuch"}, 2}, // after its first round
         }) {
        const auto run = host(arguments);
        EXPECT_EQ(run.exit_code, status) << run.output;
        EXPECT_TRUE(has(run.output, "no sensor matches the pattern")) << run.output;
    }
}

} // namespace
} // namespace kelvix::providers
