// kelvix-host against a stand-in module: the command line, handshake
// refusals, the order of hook calls, lost requests, silence, and output that
// needs care. The real module's readings are covered beside this file.
#include "support/host_under_test.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and an
// empty record of calls. Runs within one test share the trace file, and a test that reads it after
// a further run empties it first.
class host_with_stub : public ::testing::Test {
protected:
    scratch_folder folder;
    // Must stay below folder: members are initialised in the order they are declared, and this one
    // is built from it.
    std::string trace_file = (folder / "trace").string();

    child_result run(std::vector<std::string> arguments, const std::string& mode = "reading",
                     int interrupt_after_lines = 0)
    {
        // The stub goes in front of the test's arguments, so a case such as a lone --plugin at the
        // end still lacks its value.
        arguments.insert(arguments.begin(), {"--plugin", KELVIX_HOST_STUB_PLUGIN});
        child_options options;
        options.variables = {{"KELVIX_STUB_MODE", mode}, {"KELVIX_STUB_TRACE", trace_file}};
        options.interrupt_after_lines = interrupt_after_lines;
        return run_host(folder, arguments, options);
    }

    std::vector<std::string> trace() const
    {
        // child_result serves here just for its out_lines, which splits the text of the trace into
        // lines.
        child_result as_lines;
        as_lines.out = folder.read_file("trace");
        return as_lines.out_lines();
    }

    // The plugin was stopped exactly once, and before it was unloaded.
    void expect_stopped_then_unloaded() const
    {
        const std::vector<std::string> calls = trace();
        // With fewer than two entries the index calls.size() - 2 below would wrap round. A failed
        // ASSERT leaves this helper alone, and the calling test carries on.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front(), "init");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "shutdown"), 1);
        // Last but one, so no hook call may come between the shutdown and the unloading.
        EXPECT_EQ(calls[calls.size() - 2], "shutdown");
        EXPECT_EQ(calls.back(), "unload");
    }
};

struct usage_case {
    const char* label;
    std::vector<std::string> arguments;
};

TEST_F(host_with_stub, usage_errors_exit_2_without_touching_the_plugin)
{
    // Numbers must be plain decimals within limits. 1e-1 and 0x5 are refused although they stand
    // for 0.1 and 5, and "2x" is not cut down to 2. An interval of 0.001 is too short, while other
    // tests run with 0.05. nan needs care because every comparison with it is false, so a test for
    // "too small or too large" would let it through.
    const usage_case cases[] = {
        {"unknown option", {"--bogus"}},
        {"stray argument", {"coretemp"}},
        {"missing value", {"--count"}},
        {"zero count", {"--count", "0"}},
        {"negative count", {"--count", "-1"}},
        {"count with junk", {"--count", "2x"}},
        {"count out of range", {"--count", "99999999999"}},
        {"zero interval", {"--watch", "0"}},
        {"interval not a number", {"--watch", "soon"}},
        {"interval nan", {"--watch", "nan"}},
        {"negative timeout", {"--timeout=-1"}},
        {"value on a flag", {"--json=yes"}},
        {"empty plugin path", {"--plugin="}},
        {"plugin without value", {"--plugin"}},
        {"interface without value", {"--interface"}},
        {"watch without value", {"--watch"}},
        {"timeout without value", {"--timeout"}},
        {"negative watch", {"--watch", "-1"}},
        {"huge watch", {"--watch", "1e9"}},
        {"infinite watch", {"--watch", "inf"}},
        {"zero timeout", {"--timeout", "0"}},
        {"huge timeout", {"--timeout", "1e300"}},
        {"timeout not a number", {"--timeout", "abc"}},
        {"timeout with unit", {"--timeout", "5s"}},
        {"count not a number", {"--count", "abc"}},
        {"count with sign", {"--count", "+3"}},
        {"count beyond 64 bits", {"--count", "99999999999999999999999"}},
        {"empty count", {"--count="}},
        {"unknown short option", {"-x"}},
        {"option in capitals", {"--JSON"}},
        {"single dash", {"-"}},
        {"busy watch", {"--watch", "0.001"}},
        {"watch with an exponent", {"--watch", "1e-1"}},
        {"busy server interval", {"--serve", "0", "--interval", "0.001"}},
        {"interval in hexadecimal", {"--serve", "0", "--interval", "0x1"}},
        {"timeout in hexadecimal", {"--timeout", "0x5"}},
        {"allowed host without --serve", {"--allow-host", "box.example"}},
        {"allowed host not a name", {"--serve", "0", "--allow-host", "evil/../x"}},
        {"allowed host empty label", {"--serve", "0", "--allow-host", "a..b"}},
        {"own limit without check", {"--warn", "max"}},
        {"ignored alarms without check", {"--ignore-alarms"}},
        {"empty pattern", {"--only="}},
        {"skip without value", {"--skip"}},
        {"unknown format", {"--format", "prom"}},
        {"format in capitals", {"--format", "OpenMetrics"}},
        {"prometheus text with watch", {"--format", "prometheus", "--watch", "1"}},
        {"openmetrics with serve", {"--serve", "0", "--format", "openmetrics"}},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.label);
        const child_result result = run(c.arguments);
        // 2 is kept for mistakes on the command line, apart from 1 for a missing reading, 3 for an
        // unusable module and 4 for output that cannot be written.
        EXPECT_TRUE(result.exited && result.exit_code == 2) << result.describe();
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
        // A loaded stub would have left at least "init" in the trace, so an empty one shows that
        // the arguments are judged before the module is opened.
        EXPECT_EQ(folder.read_file("trace"), "") << "the plugin was loaded";
    }
}

TEST_F(host_with_stub, help_documents_the_options_and_exit_codes)
{
    const child_result result = run({"--help"});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    // "  3  " looks for the row of that exit code in the list, with the spaces around it so that a
    // 3 inside other text does not count.
    for (const char* text : {"Usage: kelvix-host", "--plugin", "--interface", "--watch", "--count", "--json",
                             "--fahrenheit", "--version", "Exit status", "  3  "})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // The run does name a plugin, but help has to be given without loading it.
    EXPECT_EQ(folder.read_file("trace"), "");
}

struct refusal_case {
    const char* label;
    std::string plugin; // empty: the stub
    // Matters for the cases that load the stub. The others name a file that is refused whatever
    // the mode.
    std::string mode;
    std::vector<std::string> expected_messages;
};

TEST_F(host_with_stub, an_unusable_module_exits_3_with_the_reason)
{
    // The revision is checked both ways: with 8.55 needed, 8.54 is too old, and 9.0 is refused as
    // well, with the same opening message. The directory, the FIFO and the device must each be
    // recognised by kind, before the loader is given the path.
    const refusal_case cases[] = {
        {"missing file", (folder / "absent.so").string(), "reading", {"cannot load the plugin module", "absent.so"}},
        {"no init entry", KELVIX_HOST_NOT_A_PLUGIN, "reading", {"is not a kelvix plugin"}},
        {"older revision",
         "",
         "outdated",
         {"plugin kelvix is oudated, please get a newer version\n", "revision 8.54", "needs 8.55"}},
        {"newer revision", "", "newer", {"plugin kelvix is oudated", "revision 9.0"}},
        {"other host layout", "", "bad_abi", {"does not accept this host's record"}},
        {"no hooks", "", "no_hooks", {"handed over no hooks"}},
        {"a directory", folder.path().string(), "reading", {"is a directory"}},
        {"a FIFO", (folder / "fifo").string(), "reading", {"is a FIFO"}},
        {"/dev/zero", "/dev/zero", "reading", {"is a device"}},
        {"not a library",
         folder.write_file("text.so", "not ELF\n").string(),
         "reading",
         {"cannot load the plugin module"}},
    };
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0); // nobody writes: opening it would block
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share the fixture's folder, so the trace is emptied to let the exact
        // comparison below see the calls of this case alone.
        folder.write_file("trace", "");
        child_options options;
        options.variables = {{"KELVIX_STUB_MODE", c.mode}, {"KELVIX_STUB_TRACE", trace_file}};
        // Opening a FIFO without a writer blocks. The limit turns a host that does so into a
        // failed case instead of a test that hangs.
        options.timeout_seconds = 10;
        const child_result result =
            run_host(folder, {"--plugin", c.plugin.empty() ? KELVIX_HOST_STUB_PLUGIN : c.plugin, "--json"}, options);
        EXPECT_TRUE(result.exited && result.exit_code == 3) << result.describe();
        EXPECT_EQ(result.out, "");
        for (const std::string& message : c.expected_messages)
            EXPECT_NE(result.err.find(message), std::string::npos) << message << "\n" << result.err;
        // A refused plugin gets no hook calls, and is unloaded.
        if (c.plugin.empty()) {
            // The comparison is exact, so "shutdown" must be missing too: a plugin that was
            // refused is not stopped, since it was never started.
            EXPECT_EQ(folder.read_file("trace"), "init\nunload\n");
        }
    }
}

TEST_F(host_with_stub, one_reading_as_table_and_as_json)
{
    // The table shows the name that the plugin reports, "stub", and not the interface that was
    // asked for.
    const child_result table = run({"--interface", "stubsource"});
    ASSERT_TRUE(table.exited && table.exit_code == 0) << table.describe();
    const std::vector<std::string> rows = table.out_lines();
    // The summary, one more line and the two sensors, which therefore start at rows[2].
    ASSERT_EQ(rows.size(), 4u) << table.out;
    EXPECT_EQ(rows[0], "stub: 2 sensors");
    EXPECT_NE(rows[2].find("1  probe a"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("40.3 \xC2\xB0"
                           "C"),
              std::string::npos)
        << rows[2];
    EXPECT_NE(rows[3].find("-5.5 \xC2\xB0"
                           "C"),
              std::string::npos)
        << rows[3];
    EXPECT_EQ(rows[2].find('%'), std::string::npos) << "a source without loads shows none";

    const child_result fahrenheit = run({"--json", "--fahrenheit"});
    ASSERT_TRUE(fahrenheit.exited && fahrenheit.exit_code == 0) << fahrenheit.describe();
    const std::vector<json> readings = json_lines(fahrenheit);
    ASSERT_EQ(readings.size(), 1u);
    const json& reading = readings[0];
    EXPECT_EQ(reading["source"], "stub");
    EXPECT_EQ(reading["unit"], "F");
    ASSERT_EQ(reading["sensors"].size(), 2u);
    EXPECT_EQ(reading["sensors"][0]["index"], 1);
    EXPECT_EQ(reading["sensors"][0]["name"], "probe a");
    // 40.3 × 1.8 + 32 = 104.54, and -5.5 × 1.8 + 32 = 22.1 in the next line. A tolerance is used
    // because these results have no exact binary form.
    EXPECT_NEAR(reading["sensors"][0]["temperature"].get<double>(), 104.54, 1e-3);
    EXPECT_NEAR(reading["sensors"][1]["temperature"].get<double>(), 22.1, 1e-3);
    EXPECT_TRUE(reading["sensors"][1]["load"].is_null());
}

// A source that describes nothing: its sensors go by SOURCE:NAME.
TEST_F(host_with_stub, only_and_skip_match_undescribed_sensors_by_source_and_name)
{
    // The brackets are a character class, so the pattern fits "probe a" and not the other sensor.
    // That leaves three rows instead of four, and the summary has to use the singular.
    const child_result only = run({"--interface", "stubsource", "--only", "stub:probe [a]"});
    ASSERT_TRUE(only.exited && only.exit_code == 0) << only.describe();
    EXPECT_EQ(only.out_lines().size(), 3u) << only.out;
    EXPECT_NE(only.out.find("stub: 1 sensor\n"), std::string::npos) << only.out;
    EXPECT_NE(only.out.find("probe a"), std::string::npos) << only.out;

    // A pattern without a colon is held against the source alone, so "st?b" takes out both
    // sensors. Skipping everything is no error: the reading comes with an empty array.
    const child_result skip = run({"--json", "--skip", "st?b"});
    ASSERT_TRUE(skip.exited && skip.exit_code == 0) << skip.describe();
    EXPECT_EQ(json_lines(skip).at(0)["sensors"].size(), 0u);

    // Unlike --skip, an --only pattern that fits nothing is an error. It can be found only once
    // the sensors are known, yet it exits with 2 like the other mistakes on the command line.
    const child_result none = run({"--only", "stub:probe z"});
    EXPECT_TRUE(none.exited && none.exit_code == 2) << none.describe();
    EXPECT_NE(none.err.find("no sensor matches the pattern 'stub:probe z'"), std::string::npos) << none.err;
}

TEST_F(host_with_stub, hooks_are_called_in_order_and_the_plugin_is_stopped_before_unload)
{
    const child_result result = run({"--interface", "speedfan"});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    const std::vector<std::string> calls = trace();
    ASSERT_GE(calls.size(), 3u);
    // The interface must be set before the first request, or that request would go to the plugin's
    // default source. calls[0] is "init", which the helper below checks.
    EXPECT_EQ(calls[1], "option interface=speedfan");
    EXPECT_EQ(calls[2], "option gettemp");
    expect_stopped_then_unloaded();

    // Empties the trace, as the helper expects "init" first and a single "shutdown", which two
    // runs in one trace would break.
    folder.write_file("trace", "");
    const child_result version = run({"--version"});
    ASSERT_TRUE(version.exited && version.exit_code == 0) << version.describe();
    EXPECT_NE(version.out.find("kelvix-host "), std::string::npos);
    EXPECT_NE(version.out.find("version_a 0.0.1, version_b 0.0.2, revision 5ab0c0d"), std::string::npos) << version.out;
    // --version loads the plugin to ask for its versions, so it owes it the same orderly end as a
    // reading does.
    expect_stopped_then_unloaded();
}

// The plugin remembers a request made while its worker is idle, and the host
// asks only once the previous one has had its outcome: one request each.
TEST_F(host_with_stub, each_reading_is_asked_for_once)
{
    const child_result result = run({"--json", "--count", "3"});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    EXPECT_EQ(json_lines(result).size(), 3u);
    const std::vector<std::string> calls = trace();
    // Exactly three: a request sent again while waiting, or one more after the last reading, would
    // make four.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "option gettemp"), 3) << result.describe();
}

TEST_F(host_with_stub, a_plugin_that_never_answers_times_out_with_exit_1)
{
    // The stub answers nothing in this mode, so the run ends through the 0.3 seconds given here.
    // No --interface is passed, which is why the message speaks of the default source.
    const child_result result = run({"--timeout", "0.3"}, "silent");
    ASSERT_TRUE(result.exited && result.exit_code == 1) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no reading from the default source"), std::string::npos) << result.err;
    // Giving up on an answer does not excuse the host from stopping the plugin before it unloads
    // it.
    expect_stopped_then_unloaded();
}

TEST_F(host_with_stub, names_that_need_escaping_survive_json)
{
    const child_result result = run({"--json"}, "odd_names");
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    const std::vector<json> readings = json_lines(result);
    // One line also shows that the newline inside a sensor's name was escaped. Written raw, it
    // would have split the reading in two.
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0]["source"], "stub \"odd\"");
    const json& sensors = readings[0]["sensors"];
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(sensors[0]["name"], "quote \" and back\\slash");
    // JSON allows no raw control characters in a string, so the tab, the newline and the byte 1
    // must be escaped on the way out and come back unchanged after parsing.
    EXPECT_EQ(sensors[1]["name"], "tab\tnew\nline\x01");
    EXPECT_EQ(sensors[2]["name"], "caf\xC3\xA9 \xC2\xB0");
}

TEST_F(host_with_stub, ctrl_c_ends_a_watch_cleanly)
{
    // The mode is the default one and is spelled out just to reach the third parameter.
    const child_result result = run({"--json", "--watch", "0.05"}, "reading", /*interrupt_after_lines=*/2);
    ASSERT_TRUE(result.interrupted) << result.describe();
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    EXPECT_GE(json_lines(result).size(), 2u);
    expect_stopped_then_unloaded();
}

TEST_F(host_with_stub, a_module_that_crashes_in_init_takes_the_host_with_it)
{
    const child_result result = run({"--json"}, "crash_in_init");
    ASSERT_TRUE(result.finished()) << result.describe();
    // Killed by the signal; under a sanitizer its handler reports the SEGV
    // and exits non-zero instead.
    const bool sanitizer_report =
        result.exited && result.exit_code != 0 && result.err.find("SEGV") != std::string::npos;
    EXPECT_TRUE((result.abnormal && result.signal == SIGSEGV) || sanitizer_report) << result.describe();
    // The crash comes while the module is being loaded, before there is a reading, so nothing may
    // have been written to standard output.
    EXPECT_EQ(result.out, "");
}

TEST_F(host_with_stub, a_bare_plugin_name_is_the_file_in_the_current_folder)
{
    // Another library of that name on the library path must not be loaded.
    scratch_folder elsewhere;
    std::filesystem::copy_file(KELVIX_HOST_NOT_A_PLUGIN, elsewhere / "kelvix.so");
    // The dynamic loader looks for a name without a slash on its library path and not in the
    // current folder, so the host cannot pass "kelvix.so" on as it stands. Had the copy in the
    // other folder been taken, the run would end with 3, as that file is not a plugin.
    std::filesystem::copy_file(KELVIX_HOST_STUB_PLUGIN, folder / "kelvix.so");
    child_options options;
    options.variables = {{"KELVIX_STUB_TRACE", trace_file}, {"LD_LIBRARY_PATH", elsewhere.path().string()}};
    const child_result result = run_host(folder, {"--plugin", "kelvix.so", "--json"}, options);
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    EXPECT_EQ(json_lines(result).size(), 1u);
}

// kelvix-host with the stub through a shell, for redirections and pipes.
child_result run_in_shell(const std::string& script, const environment& variables = {})
{
    // bash -c hands the words after the script to it as $0 and $1, here the host and the stub. The
    // paths are thus never pasted into the script text and need no quoting of their own.
    return kelvix::test::run_child({"/bin/bash", "-c", script, host_executable(), KELVIX_HOST_STUB_PLUGIN}, variables,
                                   30);
}

TEST_F(host_with_stub, output_that_cannot_be_written_exits_4_with_a_message)
{
    struct output_case {
        const char* label;
        std::string script;
        const char* message;
    };
    // ">&-" starts the host with descriptor 1 closed. /dev/full accepts being opened and fails
    // each write with "No space left on device", so the error may show only when buffered output
    // is flushed. Help and version are included because they print by way of other options.
    const output_case cases[] = {
        {"closed", R"("$0" --plugin "$1" >&-)", "standard output is closed"},
        {"full", R"("$0" --plugin "$1" >/dev/full)", "cannot write to standard output: No space left on device"},
        {"full, json", R"("$0" --plugin "$1" --json --count 2 >/dev/full)", "No space left on device"},
        {"help, full", R"("$0" --help >/dev/full)", "No space left on device"},
        {"version, full", R"("$0" --plugin "$1" --version >/dev/full)", "No space left on device"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.label);
        const child_result result = run_in_shell(c.script);
        ASSERT_TRUE(result.finished()) << result.describe();
        // The host is the script's last command, so the shell's exit code is the host's own.
        EXPECT_TRUE(result.exited && result.exit_code == 4) << result.describe();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(host_with_stub, closed_standard_input_and_error_are_no_trouble)
{
    // With descriptors 0 and 2 closed, the next files opened take those numbers, since the lowest
    // free one is used. Standard output must still hold exactly one proper line of JSON.
    const child_result result = run_in_shell(R"("$0" --plugin "$1" --json <&- 2>&-)");
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    EXPECT_EQ(json_lines(result).size(), 1u);
}

TEST_F(host_with_stub, a_reader_that_goes_away_ends_a_watch_by_sigpipe)
{
    // head leaves after one line, and the host's next write into the pipe raises SIGPIPE.
    // PIPESTATUS[0] is the host's status, where $? would be that of head. It is echoed to standard
    // error to keep it out of the lines counted below.
    const child_result result =
        run_in_shell(R"("$0" --plugin "$1" --json --watch 0.05 | head -1; echo "host status ${PIPESTATUS[0]}" >&2)",
                     {{"KELVIX_STUB_TRACE", trace_file}});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    EXPECT_EQ(result.out_lines().size(), 1u) << result.out;
    EXPECT_NE(result.err.find("host status 141"), std::string::npos) << result.err; // 128 + SIGPIPE
}

// Waits (bounded) until the stub's trace holds `count` lines equal to `entry`.
bool wait_for_trace(const scratch_folder& folder, const std::string& entry, std::size_t count)
{
    // Up to 1000 tries with 10 ms between them, so it gives up after about ten seconds.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        child_result as_lines;
        as_lines.out = folder.read_file("trace");
        const auto lines = as_lines.out_lines();
        // At least as many, because the stub may write further entries between two looks at the
        // trace.
        if (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), entry)) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(host_with_stub, sigterm_ends_a_watch_cleanly)
{
    // Started directly and not through run, which returns only after the host has ended, too late
    // for sending it a signal.
    kelvix::test::child_process host(
        {host_executable(), "--plugin", KELVIX_HOST_STUB_PLUGIN, "--json", "--watch", "0.05"},
        environment{{"KELVIX_STUB_TRACE", trace_file}});
    // The second request stands for a finished first reading, because the host does not ask again
    // before the previous request has had its outcome.
    ASSERT_TRUE(wait_for_trace(folder, "option gettemp", 2)); // the first reading is out
    host.send(SIGTERM);
    const child_result result = host.wait(20);
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.describe();
    EXPECT_GE(json_lines(result).size(), 1u);
    expect_stopped_then_unloaded();
}

TEST_F(host_with_stub, ctrl_c_ends_the_host_while_the_module_loads)
{
    kelvix::test::child_process host(
        {host_executable(), "--plugin", KELVIX_HOST_STUB_PLUGIN},
        environment{{"KELVIX_STUB_MODE", "hang_in_init"}, {"KELVIX_STUB_TRACE", trace_file}});
    // Waiting for "init" makes sure that the signal arrives while the host is inside the module's
    // code and not earlier, during its own start.
    ASSERT_TRUE(wait_for_trace(folder, "init", 1));
    host.send(SIGINT);
    const child_result result = host.wait(10);
    ASSERT_FALSE(result.timed_out) << "the first Ctrl-C was swallowed";
    // Here the signal itself must end the process, unlike in a watch, where it leads to exit code
    // 0. The host is stuck in the module's init and cannot reach a point where it would stop in
    // order, so no shutdown or unload is expected in the trace.
    EXPECT_TRUE(result.abnormal && result.signal == SIGINT) << result.describe();
}

} // namespace
} // namespace kelvix::host::test
