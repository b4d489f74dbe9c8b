// kelvix-host with the real kelvix module, found where the build puts it
// beside the executable, reading the stand-ins for Core Temp and the GPU
// library. SpeedFan has its own file: its shared record is machine-wide.
#include "support/fake_sources.h"
#include "support/host_under_test.h"

#include "kelvix_contracts/core_temp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;

const std::string two_cores = "coretemp_result 1\ncoretemp_cpus 1\ncoretemp_cores 2\ncoretemp_fahrenheit 0\n"
                              "coretemp_temps 40 41.5\ncoretemp_loads 10 20\n";
// The result matches the number of values. Other scripts below set it to -1, which must give a
// reading without sensors, and to 0, which must count as a failed reading.
const std::string three_gpus = "nvsdk_result 3\nnvsdk_values 40 41 42\n";

struct expected_sensor {
    std::string name;
    double temperature;
    bool has_load;
    // Compared when has_load is true. Otherwise the JSON load must be null and the table row must
    // hold no percent sign.
    double load;
};

struct source_case {
    const char* label;
    std::vector<std::string> arguments;
    std::string script;
    // The name expected in the output, which can differ from the arguments: without --interface it
    // is "generic".
    std::string source;
    std::vector<expected_sensor> sensors;
};

child_result run_on_module(const scratch_folder& folder, const std::vector<std::string>& arguments,
                           const std::string& script, int interrupt_after_lines = 0)
{
    child_options options;
    options.variables = with_fake_script(folder, script);
    options.interrupt_after_lines = interrupt_after_lines;
    return run_host(folder, arguments, options);
}

TEST(host_with_module, each_source_as_table_and_as_json)
{
    const source_case cases[] = {
        {"coretemp",
         {"--interface", "coretemp"},
         two_cores,
         "coretemp",
         {{"core 1", 40.0, true, 10.0}, {"core 2", 41.5, true, 20.0}}},
        {"default interface", {}, two_cores, "generic", {{"core 1", 40.0, true, 10.0}, {"core 2", 41.5, true, 20.0}}},
        {"nvgpu",
         {"--interface", "nvgpu"},
         three_gpus,
         "nvgpu",
         {{"GPU 0", 40.0, false, 0}, {"GPU 1", 41.0, false, 0}, {"GPU 2", 42.0, false, 0}}},
        {"no sensors", {"--interface", "nvgpu"}, "nvsdk_result -1\n", "nvgpu", {}},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so nothing written for one can be picked up by the next.
        scratch_folder folder;

        // A copy, because the table run further down needs the same arguments without --json.
        std::vector<std::string> json_arguments = c.arguments;
        json_arguments.push_back("--json");
        const child_result as_json = run_on_module(folder, json_arguments, c.script);
        // ASSERT rather than EXPECT, since the lines below index into the output. A failure here
        // leaves the whole test, so the remaining cases do not run either.
        ASSERT_TRUE(as_json.exited && as_json.exit_code == 0) << as_json.describe();
        const std::vector<json> readings = json_lines(as_json);
        // The case without sensors must also give its one line, with an empty array: finding no
        // GPU is a reading, not a failure.
        ASSERT_EQ(readings.size(), 1u) << as_json.describe();
        const json& reading = readings[0];
        EXPECT_EQ(reading["source"], c.source);
        EXPECT_EQ(reading["unit"], "C");
        ASSERT_EQ(reading["sensors"].size(), c.sensors.size()) << reading.dump();
        for (std::size_t i = 0; i < c.sensors.size(); ++i) {
            const json& sensor = reading["sensors"][i];
            // Sensors are numbered from 1 in the output, while i counts from 0.
            EXPECT_EQ(sensor["index"], static_cast<int>(i) + 1);
            EXPECT_EQ(sensor["name"], c.sensors[i].name);
            EXPECT_DOUBLE_EQ(sensor["temperature"].get<double>(), c.sensors[i].temperature);
            if (c.sensors[i].has_load) {
                EXPECT_DOUBLE_EQ(sensor["load"].get<double>(), c.sensors[i].load);
            } else {
                EXPECT_TRUE(sensor["load"].is_null()) << sensor.dump();
            }
        }

        const child_result table = run_on_module(folder, c.arguments, c.script);
        ASSERT_TRUE(table.exited && table.exit_code == 0) << table.describe();
        const std::vector<std::string> rows = table.out_lines();
        // An empty reading prints its summary line alone. Otherwise the summary and one more line
        // come before the sensors, so two cores make 2 + 2 = 4 rows and sensor i stands in rows[i
        // + 2].
        ASSERT_EQ(rows.size(), c.sensors.empty() ? 1u : c.sensors.size() + 2) << table.out;
        // rfind with position 0 can match at the very start alone, which makes this a "starts
        // with" check.
        EXPECT_EQ(rows[0].rfind(c.source + ": ", 0), 0u) << rows[0];
        for (std::size_t i = 0; i < c.sensors.size(); ++i) {
            const std::string& row = rows[i + 2];
            EXPECT_NE(row.find(std::to_string(i + 1) + "  " + c.sensors[i].name), std::string::npos) << row;
            char temperature[32];
            // The degree sign is written as its two UTF-8 bytes. The literal is split after \xB0
            // because C is a hexadecimal digit too and would be taken into the escape.
            std::snprintf(temperature, sizeof temperature,
                          "%.1f \xC2\xB0"
                          "C",
                          c.sensors[i].temperature);
            EXPECT_NE(row.find(temperature), std::string::npos) << row;
            // Checks both directions: a sensor with a load must show a percent sign, and one
            // without must not.
            EXPECT_EQ(row.find('%') != std::string::npos, c.sensors[i].has_load) << row;
        }
    }
}

TEST(host_with_module, fahrenheit_changes_the_display_only)
{
    scratch_folder folder;
    // The long options, the short ones users of `sensors` know, and those clustered.
    for (const std::vector<std::string>& spelling :
         {std::vector<std::string>{"--json", "--fahrenheit"}, {"-j", "-f"}, {"-jf"}}) {
        SCOPED_TRACE(spelling.front());
        std::vector<std::string> arguments{"--interface", "coretemp"};
        arguments.insert(arguments.end(), spelling.begin(), spelling.end());
        const child_result result = run_on_module(folder, arguments, two_cores);
        ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
        const std::vector<json> readings = json_lines(result);
        ASSERT_EQ(readings.size(), 1u);
        EXPECT_EQ(readings[0]["unit"], "F");
        // 40 × 9 / 5 + 32 = 104, and 41.5 in the next line gives 74.7 + 32 = 106.7. The load is a
        // percentage and stays at 10.
        EXPECT_DOUBLE_EQ(readings[0]["sensors"][0]["temperature"].get<double>(), 104.0);
        EXPECT_DOUBLE_EQ(readings[0]["sensors"][1]["temperature"].get<double>(), 106.7);
        EXPECT_DOUBLE_EQ(readings[0]["sensors"][0]["load"].get<double>(), 10.0);
    }

    // The table has its own formatting, so the conversion is checked there as well as in the JSON.
    const child_result table = run_on_module(folder, {"--interface", "coretemp", "--fahrenheit"}, two_cores);
    EXPECT_NE(table.out.find("104.0 \xC2\xB0"
                             "F"),
              std::string::npos)
        << table.describe();
}

struct failure_case {
    const char* label;
    std::vector<std::string> arguments;
    std::string script;
    std::string library_path; // empty: the stand-ins' folder
    // Each of these must occur somewhere in standard error. Other text around them is allowed.
    std::vector<std::string> expected_messages;
};

TEST(host_with_module, sources_that_give_no_reading_exit_1_with_the_plugins_reason)
{
    // The two halves of the plugin's message. The interface name goes between them, and it is
    // "generic" when no interface was asked for.
    const std::string unreadable = "kelvix plugin: unable to read temperatures from (";
    const std::string maybe = "): maybe not running or device not present?";
    // Interface names must match exactly: "CoreTemp" fails on its capitals and "coretemp " on its
    // trailing space. The last case keeps a script that would give three GPUs and puts another
    // folder first on the library path, so the failure comes from the library found there and not
    // from the values.
    const failure_case cases[] = {
        {"unknown interface",
         {"--interface", "CoreTemp"},
         two_cores,
         "",
         {"kelvix plugin: invalid interface: CoreTemp\n", "no source 'CoreTemp'"}},
        // A wrong name never becomes right: a watch ends at once.
        {"unknown interface while watching",
         {"--interface", "coretemp ", "--watch", "0.05"},
         two_cores,
         "",
         {"kelvix plugin: invalid interface: coretemp \n"}},
        {"Core Temp not answering",
         {"--interface", "coretemp"},
         "coretemp_result 0\n",
         "",
         {unreadable + "coretemp" + maybe}},
        {"Core Temp not answering, default interface", {}, "coretemp_result 0\n", "", {unreadable + "generic" + maybe}},
        {"no GPU values", {"--interface", "nvgpu"}, "nvsdk_result 0\n", "", {unreadable + "nvgpu" + maybe}},
        {"GPU library without its entry",
         {"--interface", "nvgpu"},
         three_gpus,
         std::string(KELVIX_HOST_FAKES_DIR) + "/no-gettemp:" + KELVIX_HOST_FAKES_DIR,
         {unreadable + "nvgpu" + maybe}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.label);
        scratch_folder folder;
        child_options options;
        // The path is passed on when a case sets one. Otherwise with_fake_script is left to its
        // default.
        options.variables = c.library_path.empty() ? with_fake_script(folder, c.script)
                                                   : with_fake_script(folder, c.script, c.library_path);
        const child_result result = run_host(folder, c.arguments, options);
        EXPECT_TRUE(result.exited && result.exit_code == 1) << result.describe();
        // Without --json a failed reading leaves standard output empty, and the reason goes to
        // standard error.
        EXPECT_EQ(result.out, "");
        for (const std::string& message : c.expected_messages)
            EXPECT_NE(result.err.find(message), std::string::npos) << message << "\n" << result.err;
    }
}

TEST(host_with_module, count_and_watch_take_that_many_readings)
{
    struct repeat_case {
        const char* label;
        std::vector<std::string> arguments;
        std::string script;
        std::size_t readings;
    };
    // --count works with and without --watch. The slow source takes 400 ms to answer, and both of
    // its readings must still arrive without a word on standard error.
    const repeat_case cases[] = {
        {"count", {"--count", "3"}, two_cores, 3},
        {"watch with count", {"--watch", "0.05", "--count", "2"}, two_cores, 2},
        {"slow source", {"--count", "2"}, two_cores + "delay_ms 400\n", 2},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.label);
        scratch_folder folder;
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        const child_result result = run_on_module(folder, arguments, c.script);
        ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
        const std::vector<json> readings = json_lines(result);
        ASSERT_EQ(readings.size(), c.readings) << result.describe();
        for (const json& reading : readings)
            EXPECT_EQ(reading["sensors"].size(), 2u);
        EXPECT_EQ(result.err, "");
    }
}

TEST(host_with_module, a_watch_goes_on_past_unreadable_requests)
{
    scratch_folder folder;
    // The source fails at all three readings. The host must go through them all and then exit with
    // 1, as a single failed reading does.
    const child_result result =
        run_on_module(folder, {"--interface", "coretemp", "--watch", "0.05", "--count", "3"}, "coretemp_result 0\n");
    EXPECT_TRUE(result.exited && result.exit_code == 1) << result.describe();
    std::size_t reports = 0;
    // Counts the occurrences of the phrase. The ++at moves past the start of the last match;
    // without it find would return the same position forever.
    for (std::size_t at = 0; (at = result.err.find("unable to read temperatures", at)) != std::string::npos; ++at)
        ++reports;
    // Down all along: said once, not at every reading.
    EXPECT_EQ(reports, 1u) << result.err;
    EXPECT_NE(result.err.find("kelvix-host: source coretemp is down: unable to read temperatures"), std::string::npos)
        << result.err;
}

TEST(host_with_module, a_json_watch_gives_a_line_for_each_reading_that_did_not_come)
{
    scratch_folder folder;
    const child_result result = run_on_module(
        folder, {"--interface", "coretemp", "--json", "--watch", "0.05", "--count", "3"}, "coretemp_result 0\n");
    EXPECT_TRUE(result.exited && result.exit_code == 1) << result.describe();
    const std::vector<json> lines = json_lines(result);
    // In JSON each failed reading gets a line of its own, unlike the text report, which is given
    // once for the whole outage.
    ASSERT_EQ(lines.size(), 3u) << result.describe();
    double previous = 0;
    for (const json& line : lines) {
        EXPECT_EQ(line["source"], "coretemp");
        EXPECT_TRUE(line["error"].is_string()) << line.dump();
        // Equal times pass, as two readings may fall within one tick of the clock. get<double>
        // throws if the time is not a number.
        EXPECT_GE(line["time"].get<double>(), previous);
        previous = line["time"].get<double>();
    }
}

TEST(host_with_module, ctrl_c_ends_a_watch_cleanly)
{
    scratch_folder folder;
    // There is no --count, so the watch has no end of its own and the interrupt has to stop it.
    const child_result result =
        run_on_module(folder, {"--json", "--watch", "0.05"}, two_cores, /*interrupt_after_lines=*/2);
    ASSERT_TRUE(result.interrupted) << result.describe();
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    // At least two, not exactly two: more readings may be written before the interrupt takes
    // effect.
    EXPECT_GE(json_lines(result).size(), 2u);
    EXPECT_EQ(result.err, "");
}

TEST(host_with_module, version_shows_the_plugins_versions_and_revision)
{
    scratch_folder folder;
    const child_result result = run_on_module(folder, {"--version", "--plugin", KELVIX_HOST_MODULE}, "");
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    // The dots are escaped to match literally, and the newline directly after seven hexadecimal
    // digits rules out a longer revision or a suffix.
    EXPECT_TRUE(
        std::regex_search(result.out, std::regex("version_a 0\\.4\\.8, version_b 0\\.8\\.0, revision [0-9a-f]{7}\n")))
        << result.out;
}

TEST(host_with_module, a_missing_core_temp_library_exits_3_saying_where_it_looked)
{
    // The module alone in a folder, nothing on the library path: loading it
    // would end the process. kelvix-host looks first.
    scratch_folder folder;
    const auto lonely = folder / "kelvix.so";
    std::filesystem::copy_file(KELVIX_HOST_MODULE, lonely);
    child_options options;
    options.variables = {{"LD_LIBRARY_PATH", ""}};
    const child_result missing = run_host(folder, {"--plugin", lonely.string()}, options);
    ASSERT_TRUE(missing.finished()) << missing.describe();
    EXPECT_TRUE(missing.exited && missing.exit_code == 3) << missing.describe();
    // The message has to name the library that is needed, the module's own folder and the variable
    // for the search path, which together tell a user where to put it.
    for (const std::string& text : {std::string("needs ") + contracts::core_temp::posix_library,
                                    "beside it in " + folder.path().string(), std::string("LD_LIBRARY_PATH")})
        EXPECT_NE(missing.err.find(text), std::string::npos) << text << "\n" << missing.err;

    // Found on the library path, the same module runs.
    const child_result found = run_on_module(folder, {"--plugin", lonely.string(), "--json"}, two_cores);
    // The same copy now succeeds, which shows that the exit code 3 above came from the library it
    // needs and not from the copied module.
    EXPECT_TRUE(found.exited && found.exit_code == 0) << found.describe();
}

} // namespace
} // namespace kelvix::host::test
