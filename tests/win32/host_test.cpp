// kelvix-host.exe under Wine, laid out as users install it (bin/ and
// lib/kelvix/ with the source libraries beside the module), driving the real
// kelvix.dll and the stand-ins, which read their answers from a script file.
#include "background_process.h"
#include "build_path.h"
#include "child_process.h"
#include "scratch_folder.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kelvix::test;
namespace fs = std::filesystem;

namespace {

// Runs the host program as a separate process against a small installed tree and compares its exit
// code and output with tables of expected results. The fixture lays out a fresh tree and a script
// of sensor answers for each test, and host() starts the program in that tree with the script
// named in its environment. Two tests only walk a table of command lines. One starts the program
// from an empty folder and checks that folder afterwards, and another keeps a publisher process
// alive while the program reads the record it shares.
class host_test : public ::testing::Test {
protected:
    // Copies rather than references the built binaries, so the program meets the module and
    // libraries at their installed relative places. The folder is new, so copy_file, which throws
    // when the target exists, has no clash.
    void SetUp() override
    {
        fs::create_directories(folder_ / "bin");
        fs::create_directories(folder_ / "lib" / "kelvix");
        fs::copy_file(build_path(KELVIX_TEST_HOST), folder_ / "bin" / "kelvix-host.exe");
        fs::copy_file(build_path(KELVIX_TEST_MODULE_PATH), folder_ / "lib" / "kelvix" / "kelvix.dll");
        for (const char* name :
             {kelvix::contracts::core_temp::windows_library, kelvix::contracts::gpu::windows_library})
            fs::copy_file(build_path(KELVIX_TEST_FAKES_DIR) / name, folder_ / "lib" / "kelvix" / name);
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before a child reads it. The expected texts below depend on these values: 41.5 is
        // the second core's temperature, and 42 the third GPU value.
        std::ofstream(folder_ / "script.txt") << "coretemp_result 1\n"
                                                 "coretemp_cpus 1\n"
                                                 "coretemp_cores 2\n"
                                                 "coretemp_temps 40 41.5\n"
                                                 "coretemp_loads 10 20\n"
                                                 "nvsdk_result 3\n"
                                                 "nvsdk_values 40 41 42\n";
    }

    // Starts the child in the root of the scratch tree, not in bin. Tests that care about the
    // starting folder call run_child themselves.
    child_result host(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv{(folder_ / "bin" / "kelvix-host.exe").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_child(argv, {{"KELVIX_FAKE_SCRIPT", (folder_ / "script.txt").string()}}, 60,
                         folder_.path().string());
    }

    // Named after the running test, so tests do not share a tree. As a member it exists before
    // SetUp fills it, and is removed after the test body has finished.
    scratch_folder folder_{"host-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(host_test, runs_as_installed)
{
    struct host_case {
        std::vector<std::string> arguments;
        int exit_code;
        std::vector<std::string> shown;
    };
    // Exit codes separate the outcomes: 0 for a reading, 1 when the interface gives none or is
    // refused, 2 for a bad option, 3 for a module that cannot be loaded. The speedfan row expects
    // failure because this test starts no publisher, and "CoreTemp" shows that interface names are
    // case-sensitive.
    const host_case cases[] = {
        {{"--interface", "coretemp", "--json"}, 0, {"\"source\":\"coretemp\"", "\"name\":\"core 2\"", "41.5"}},
        {{"--interface", "nvgpu"}, 0, {"nvgpu: 3 sensors", "GPU 2", "42.0"}},
        {{"--count", "2"}, 0, {"generic: 2 sensors"}},
        {{"--interface", "speedfan"}, 1, {"unable to read temperatures from (speedfan)"}},
        {{"--interface", "CoreTemp"}, 1, {"kelvix plugin: invalid interface: CoreTemp"}},
        {{"--plugin", "no-such-module.dll"}, 3, {"no-such-module.dll"}},
        {{"--version"}, 0, {"version_a 0.4.8", "revision "}},
        {{"--no-such-option"}, 2, {}},
    };
    for (const host_case& c : cases) {
        const child_result r = host(c.arguments);
        SCOPED_TRACE(c.arguments.front());
        // A child that did not finish has no meaningful exit code, so this ends the whole test,
        // including the remaining rows.
        ASSERT_TRUE(r.finished()) << r.describe();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.describe();
        for (const std::string& text : c.shown)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.describe();
    }
}

// --check under MinGW's own getopt_long: one status line for every outcome,
// whether it was a check told by the parser (abbreviations, "--check=x").
TEST_F(host_test, a_check_says_every_outcome_in_one_line)
{
    struct check_case {
        std::vector<std::string> arguments;
        int exit_code;
        const char* line_start; // empty: not a check, nothing on standard output
    };
    // The first row warns because the hottest core, 41.5, is above 41, while the other core at 40
    // is not. In the "--" row the later "--check" is a plain argument, so the run counts as a
    // usage error with code 2 instead of a check with code 3.
    const check_case cases[] = {
        {{"--check", "--interface", "coretemp", "--warn", "41"}, 1, "KELVIX WARNING - hottest coretemp core 2 41.5 "},
        {{"--chec", "--warn", "abc"}, 3, "KELVIX UNKNOWN - option --warn needs "},
        {{"--check=yes", "--warn", "5"}, 3, "KELVIX UNKNOWN - option --check takes no value"},
        {{"stray", "--check", "--warn", "5"}, 3, "KELVIX UNKNOWN - unexpected argument 'stray'"},
        {{"--check", "--warn", "50", "--plugin", "no-such-module.dll"}, 3, "KELVIX UNKNOWN - cannot load "},
        {{"--", "--check", "--warn", "5"}, 2, ""},
        {{"--json=1"}, 2, ""},
    };
    for (const check_case& c : cases) {
        const child_result r = host(c.arguments);
        SCOPED_TRACE(c.arguments.front());
        ASSERT_TRUE(r.finished()) << r.describe();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.describe();
        // An empty line_start marks a row that is not a check. It must skip the line test below,
        // since an empty prefix would match anything.
        if (!*c.line_start) {
            EXPECT_EQ(r.out, "") << r.describe();
            continue;
        }
        const std::vector<std::string> lines = r.out_lines();
        // Has to be fatal, because lines[0] is read next and would be out of range if nothing was
        // printed.
        ASSERT_EQ(lines.size(), 1u) << r.describe();
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the line is left free.
        EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];
    }
}

// The plugin makes SpeedFan's record's file in its current folder whenever
// it reads that record: kelvix-host runs it in a folder of its own, so the
// one it was started in stays as it was; paths given from there still work.
TEST_F(host_test, leaves_nothing_in_the_folder_it_was_started_in)
{
    // Starts empty and is used by all three runs, so a file left by one run also fails the runs
    // after it.
    const fs::path started_in = folder_ / "work";
    fs::create_directories(started_in);
    // The relative module path is valid only from the work folder: "../lib" leads from there to
    // the installed tree. It would fail if the program resolved it after moving to its own folder.
    const std::vector<std::vector<std::string>> runs = {
        {"--interface", "speedfan"},
        {"--plugin", "../lib/kelvix/kelvix.dll", "--interface", "speedfan", "--count", "2"},
        {"--interface", "coretemp", "--json"},
    };
    for (const auto& arguments : runs) {
        SCOPED_TRACE(arguments.back());
        std::vector<std::string> argv{(folder_ / "bin" / "kelvix-host.exe").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const child_result r =
            run_child(argv, {{"KELVIX_FAKE_SCRIPT", (folder_ / "script.txt").string()}}, 60, started_in.string());
        ASSERT_TRUE(r.finished()) << r.describe();
        // Exit codes are not compared here, since speedfan has no publisher. This check makes sure
        // the module was loaded, as a run that failed earlier would leave the folder empty too.
        EXPECT_EQ(r.output.find("cannot load"), std::string::npos) << r.describe();
        // The message is built only when the expectation fails, so the iterator then has an entry
        // to name.
        EXPECT_TRUE(fs::is_empty(started_in)) << fs::directory_iterator(started_in)->path() << "\n" << r.describe();
    }
}

// A real SpeedFan publishes no description: its fans and voltages are
// named by slot in every output, from the record's counts.
TEST_F(host_test, speedfans_fans_and_voltages_are_named_by_slot_in_every_output)
{
    // Two temperatures, 40.00 and 45.50 degrees, then three fans in RPM and two voltages in
    // hundredths: 120 is 1.20 V and 1205 is 12.05 V.
    background_process speedfan({build_path(KELVIX_WIN32_SPEEDFAN_PUBLISHER).string(), "2", "4000", "4550",
                                 "fans=1200,0,850", "volts=120,1205"});
    ASSERT_TRUE(speedfan.started());
    // The publisher prints this only after the record is filled. Starting the host earlier could
    // read a missing or partial record.
    ASSERT_EQ(speedfan.read_line(), "ready");

    struct output_case {
        std::vector<std::string> arguments;
        int exit_code;
        std::vector<std::string> shown;
    };
    // Slots count from 1, so 850 RPM belongs to fan_3. With a minimum of 500 only fan_2, at 0 RPM,
    // is too slow, which makes the check critical with exit code 2.
    const output_case cases[] = {
        {{"--json"},
         0,
         {"\"fans\":[{\"name\":\"fan_1\",\"chip\":\"\",\"device\":\"\",\"channel\":\"\",\"label\":\"\",\"value\":1200,"
          "\"min\":null,\"max\":null,\"alarm\":null,\"slot\":1}",
          "\"name\":\"fan_3\"", "\"name\":\"volt_2\"", "\"value\":12.05,"}},
        {{}, 0, {"fans: 3", "fan_1", "1200 RPM", "voltages: 2", "volt_2", "12.050 V"}},
        {{"--format", "openmetrics"},
         0,
         {"# UNIT kelvix_fan_rpm rpm", "kelvix_fan_rpm{source=\"speedfan\",index=\"3\",sensor=\"fan_3\"} 850",
          "kelvix_voltage_volts{source=\"speedfan\",index=\"1\",sensor=\"volt_1\"} 1.2"}},
        {{"--check", "--fan-min", "500"},
         2,
         {"KELVIX CRITICAL", "fan_2 0 RPM below 500 RPM", "'speedfan fan_1'=1200;;500:"}},
    };
    for (const output_case& c : cases) {
        std::vector<std::string> arguments{"--interface", "speedfan"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const child_result run = host(arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.describe();
        for (const std::string& part : c.shown)
            EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
    EXPECT_EQ(speedfan.stop(), 0);
}

} // namespace
