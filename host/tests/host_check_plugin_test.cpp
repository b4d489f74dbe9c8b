// kelvix-host --check as a monitoring plugin, run as the monitoring system
// runs it: one status line on standard output for every outcome, the state
// as the exit status (0..3 and nothing else), thresholds in the plugins'
// range syntax and performance data whose labels survive quoting.
#include "support/fake_sources.h"
#include "support/host_under_test.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace kelvix::host::test {
namespace {

// One CPU with one core at `celsius`, read through --interface coretemp.
std::string one_core_at(const std::string& celsius)
{
    // The temperature is pasted in as text, so a sign or a fraction such as "-0.5" enters the
    // script exactly as the case writes it. The value is in Celsius: with --fahrenheit, 40 is
    // expected back as 104.0.
    return "coretemp_result 1\ncoretemp_cpus 1\ncoretemp_cores 1\ncoretemp_fahrenheit 0\ncoretemp_temps " + celsius +
           "\ncoretemp_loads 10\n";
}

// Each call makes a scratch folder of its own, so no script carries over from one case to the
// next. The folder is a local, destroyed only after run_host has returned its result.
child_result run_on_module(const std::vector<std::string>& arguments, const std::string& script)
{
    scratch_folder folder;
    child_options options;
    options.variables = with_fake_script(folder, script);
    return run_host(folder, arguments, options);
}

// The caller's arguments follow --plugin and --interface, so a test states only what it is about.
// KELVIX_STUB_MODE is set for the default mode too, then to an empty string.
child_result run_on_stub(const std::vector<std::string>& arguments, const std::string& mode = {})
{
    scratch_folder folder;
    child_options options;
    options.variables = {{"KELVIX_STUB_MODE", mode}};
    std::vector<std::string> all{"--plugin", KELVIX_HOST_STUB_PLUGIN, "--interface", "stub"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_host(folder, all, options);
}

// The one line a monitoring system reads; empty (and a failure) when the
// run did not end by itself with exactly one line.
std::string status_line(const child_result& run)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns a string. A wrong line count ends in the empty string
    // below, on which a caller's check of the line's start fails as well.
    EXPECT_TRUE(run.exited) << run.describe();
    const std::vector<std::string> lines = run.out_lines();
    EXPECT_EQ(lines.size(), 1u) << run.describe();
    return lines.size() == 1 ? lines[0] : std::string();
}

bool starts_with(const std::string& text, const std::string& start)
{
    // With 0 as the last position to try, rfind compares at the very start alone and gives 0 or
    // npos. A text shorter than `start` is simply no match.
    return text.rfind(start, 0) == 0;
}

TEST(check_plugin, a_command_line_it_cannot_check_is_unknown_with_its_reason)
{
    struct usage_case {
        const char* label;
        std::vector<std::string> arguments;
        const char* line_start;
    };
    // The rows with both thresholds expect a temperature where --crit alerts and --warn does not.
    // For 80 and 70 that is 75, midway between the ends; for @10:20 and @15:25 it is 22.5, midway
    // between 20 and 25. A plain 70 means 0 to 70, so -1 tells it from ~:60, and 15 is inside
    // @15:25 but also inside 10:20, where that --warn stays quiet.
    const usage_case cases[] = {
        {"no threshold", {"--check"}, "KELVIX UNKNOWN - --check needs --warn, --crit or --fan-min"},
        {"an abbreviation of --check", {"--chec", "--warn", "abc"}, "KELVIX UNKNOWN - option --warn needs "},
        {"--check after the fault", {"--crit", "abc", "--check"}, "KELVIX UNKNOWN - option --crit needs "},
        {"--check given a value", {"--check=yes", "--warn", "5"}, "KELVIX UNKNOWN - option --check takes no value"},
        {"a stray word first", {"stray", "--check", "--warn", "5"}, "KELVIX UNKNOWN - unexpected argument 'stray'"},
        {"an unknown option", {"--check", "--hot"}, "KELVIX UNKNOWN - unknown option --hot"},
        {"a missing range", {"--check", "--warn"}, "KELVIX UNKNOWN - option --warn needs "},
        {"not a number", {"--check", "--warn", "hot"}, "KELVIX UNKNOWN - option --warn needs "},
        {"hexadecimal", {"--check", "--warn", "0x50"}, "KELVIX UNKNOWN - option --warn needs "},
        {"an exponent", {"--check", "--crit", "8e1"}, "KELVIX UNKNOWN - option --crit needs "},
        {"infinity", {"--check", "--crit", "inf:"}, "KELVIX UNKNOWN - option --crit needs "},
        {"start above end", {"--check", "--warn", "20:10"}, "KELVIX UNKNOWN - option --warn needs "},
        {"0..N with N below 0", {"--check", "--warn", "-5"}, "KELVIX UNKNOWN - option --warn needs "},
        {"an empty start", {"--check", "--warn", ":10"}, "KELVIX UNKNOWN - option --warn needs "},
        {"a lone @", {"--check", "--warn", "@"}, "KELVIX UNKNOWN - option --warn needs "},
        {"~ as the end", {"--check", "--warn", "10:~"}, "KELVIX UNKNOWN - option --warn needs "},
        {"two colons", {"--check", "--warn", "1:2:3"}, "KELVIX UNKNOWN - option --warn needs "},
        {"a fan minimum as a range", {"--check", "--fan-min", "1000:"}, "KELVIX UNKNOWN - option --fan-min needs "},
        {"a fan minimum below 0", {"--check", "--fan-min", "-1"}, "KELVIX UNKNOWN - option --fan-min needs "},
        {"crit below warn",
         {"--check", "--warn", "80", "--crit", "70"},
         "KELVIX UNKNOWN - --crit 70 alerts at 75, where --warn 80 does not: every CRITICAL temperature must be a "
         "WARNING one too"},
        {"crit below 0 where warn is not",
         {"--check", "--warn", "~:60", "--crit", "70"},
         "KELVIX UNKNOWN - --crit 70 alerts at -1, where --warn ~:60 does not"},
        {"an inside range beyond warn's",
         {"--check", "--warn", "@10:20", "--crit", "@15:25"},
         "KELVIX UNKNOWN - --crit @15:25 alerts at 22.5, where --warn @10:20 does not"},
        {"an inside crit outside warn's range",
         {"--check", "--warn", "10:20", "--crit", "@15:25"},
         "KELVIX UNKNOWN - --crit @15:25 alerts at 15, where --warn 10:20 does not"},
        {"another mode as well",
         {"--check", "--warn", "5", "--format", "json"},
         "KELVIX UNKNOWN - --check takes no --watch, --count or --format"},
        {"a pattern no sensor matches",
         {"--check", "--warn", "50", "--interface", "coretemp", "--only", "nothing"},
         "KELVIX UNKNOWN - no sensor matches the pattern 'nothing'"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every row runs on the same working sensor at 40 °C, so exit 3 has to come from the
        // arguments and not from a source that failed.
        const child_result run = run_on_module(c.arguments, one_core_at("40"));
        EXPECT_EQ(run.exit_code, 3) << run.describe();
        const std::string line = status_line(run);
        EXPECT_TRUE(starts_with(line, c.line_start)) << line;
        // A '|' would open the performance data, and a check that was never made has none to give.
        EXPECT_EQ(line.find('|'), std::string::npos) << line;
    }
}

TEST(check_plugin, without_check_as_the_parser_reads_it_a_usage_error_stays_exit_2)
{
    const std::vector<std::string> cases[] = {
        {"--warn", "50"},
        {"--c", "--warn", "5"},               // --count, --crit or --check: not told
        {"--", "--check", "--warn", "5"},     // after "--" no option
        {"--only", "--check", "--warn", "5"}, // --only's pattern
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        const child_result run = run_on_module(arguments, one_core_at("40"));
        // The exit code is compared only together with `exited`, so a run ended by a signal cannot
        // pass for a usage error.
        EXPECT_TRUE(run.exited && run.exit_code == 2) << run.describe();
        // A status line here would report on a check that, as the parser reads these arguments,
        // was not asked for.
        EXPECT_EQ(run.out, "") << run.describe();
    }
}

TEST(check_plugin, ranges_alert_outside_or_with_at_inside_both_ends_included)
{
    struct range_case {
        std::vector<std::string> thresholds;
        const char* celsius;
        // Serves both as the expected exit status and as the index into `status`, so a row may
        // hold 0 to 2 only; UNKNOWN has no entry there.
        int state;
        const char* why; // in the status line; empty for OK
        // All that follows " | ", compared whole. A threshold that was not given leaves its field
        // empty: "10;" has no critical range and ";;-10:" no warning range.
        const char* performance;
    };
    const char* const status[] = {"KELVIX OK - ", "KELVIX WARNING - ", "KELVIX CRITICAL - "};
    // Both ends belong to the range: 10:20 is OK at 20 and warns at 20.5, while @10:20 warns at 10
    // and 20 and is quiet at 9.5 and 20.5. Where both ranges alert, CRITICAL wins, as at 15 with
    // @0:30 and @10:20. Ranges come back in a shortened form, @0:30 as @30 and +70.25 as 70.25. In
    // the Fahrenheit row 40 becomes 40 * 9 / 5 + 32 = 104, judged against 100 in that same unit.
    const range_case cases[] = {
        {{"--warn", "10"}, "10", 0, "", "'coretemp core 1'=10.0;10;"},
        {{"--warn", "10"}, "0", 0, "", "'coretemp core 1'=0.0;10;"},
        {{"--warn", "10"}, "10.5", 1, "above 10 °C", "'coretemp core 1'=10.5;10;"},
        {{"--warn", "10"}, "-0.5", 1, "below 0 °C", "'coretemp core 1'=-0.5;10;"},
        {{"--warn", "10:"}, "10", 0, "", "'coretemp core 1'=10.0;10:;"},
        {{"--warn", "10:"}, "9.5", 1, "below 10 °C", "'coretemp core 1'=9.5;10:;"},
        {{"--warn", "~:10"}, "-40", 0, "", "'coretemp core 1'=-40.0;~:10;"},
        {{"--warn", "~:10"}, "10.5", 1, "above 10 °C", "'coretemp core 1'=10.5;~:10;"},
        {{"--warn", "10:20"}, "9.5", 1, "below 10 °C", "'coretemp core 1'=9.5;10:20;"},
        {{"--warn", "10:20"}, "20", 0, "", "'coretemp core 1'=20.0;10:20;"},
        {{"--warn", "10:20"}, "20.5", 1, "above 20 °C", "'coretemp core 1'=20.5;10:20;"},
        {{"--warn", "@10:20"}, "10", 1, "within @10:20 °C", "'coretemp core 1'=10.0;@10:20;"},
        {{"--warn", "@10:20"}, "20", 1, "within @10:20 °C", "'coretemp core 1'=20.0;@10:20;"},
        {{"--warn", "@10:20"}, "9.5", 0, "", "'coretemp core 1'=9.5;@10:20;"},
        {{"--warn", "@10:20"}, "20.5", 0, "", "'coretemp core 1'=20.5;@10:20;"},
        {{"--warn", "@0:30", "--crit", "@10:20"}, "15", 2, "within @10:20 °C", "'coretemp core 1'=15.0;@30;@10:20"},
        {{"--warn", "@0:30", "--crit", "@10:20"}, "25", 1, "within @30 °C", "'coretemp core 1'=25.0;@30;@10:20"},
        {{"--warn", "@0:30", "--crit", "@10:20"}, "35", 0, "", "'coretemp core 1'=35.0;@30;@10:20"},
        {{"--warn", "60", "--crit", "70"}, "70", 1, "above 60 °C", "'coretemp core 1'=70.0;60;70"},
        {{"--warn", "60", "--crit", "70"}, "70.5", 2, "above 70 °C", "'coretemp core 1'=70.5;60;70"},
        {{"--warn", "~:60.5", "--crit", "~:+70.25"}, "60", 0, "", "'coretemp core 1'=60.0;~:60.5;~:70.25"},
        {{"--crit", "-10:"}, "-10.5", 2, "below -10 °C", "'coretemp core 1'=-10.5;;-10:"},
        {{"--fahrenheit", "--warn", "100"}, "40", 1, "above 100 °F", "'coretemp core 1'=104.0;100;"},
    };
    for (const range_case& c : cases) {
        // One source with one core yields a single performance entry, which is what lets the last
        // check of the loop demand equality.
        std::vector<std::string> arguments{"--check", "--interface", "coretemp"};
        arguments.insert(arguments.end(), c.thresholds.begin(), c.thresholds.end());
        // Element 1 is the first range, except in the Fahrenheit row, where it is "--warn". A new
        // row needs at least two elements for this index to be valid.
        SCOPED_TRACE(c.thresholds[1] + " at " + c.celsius);
        const child_result run = run_on_module(arguments, one_core_at(c.celsius));
        EXPECT_EQ(run.exit_code, c.state) << run.describe();
        const std::string line = status_line(run);
        EXPECT_TRUE(starts_with(line, status[c.state])) << line;
        // The reason has to stand directly before the separator; the same words elsewhere in the
        // line do not count. OK rows have no reason to look for.
        if (*c.why) {
            EXPECT_NE(line.find(std::string(" ") + c.why + " |"), std::string::npos) << line;
        }
        const std::size_t bar = line.find(" | ");
        // Stops the test here, since npos + 3 would wrap round to 2 and substr would then compare
        // a piece of the status text.
        ASSERT_NE(bar, std::string::npos) << line;
        EXPECT_EQ(line.substr(bar + 3), c.performance) << line;
    }
}

// Performance data as a monitoring system splits it: space-separated
// 'label'=value;warn;crit, a quote in a label doubled.
struct performance_entry {
    // All four stay text, so "32.0" and "~:31.5" are compared as written, and a threshold left out
    // is an empty string.
    std::string label, value, warn, crit;
};
// Text that does not fit the pattern is passed over without a sign, so a caller has to check the
// number of entries before it indexes them.
std::vector<performance_entry> parse_performance(const std::string& data)
{
    std::vector<performance_entry> entries;
    // Inside a label a quote counts only when doubled, so a single one ends it. "'stub it''s
    // hot'=30.0;;~:31.5 " gives the label with its doubled quote, the value 30.0, an empty warn
    // and the crit ~:31.5. The iterator refers to this regex while it runs, so it must not be a
    // temporary.
    static const std::regex entry("'((?:[^']|'')*)'=(-?[0-9.]+);([^; ]*);([^; ]*)( |$)");
    for (auto it = std::sregex_iterator(data.begin(), data.end(), entry); it != std::sregex_iterator(); ++it) {
        std::string label = (*it)[1];
        // Drops one quote of each pair, and the ++at steps over the one that is kept. In "it''s"
        // the pair is found at 2 and the search goes on at 3; without that step four quotes would
        // shrink to one instead of two.
        for (std::size_t at = 0; (at = label.find("''", at)) != std::string::npos; ++at)
            label.erase(at, 1);
        entries.push_back({label, (*it)[2], (*it)[3], (*it)[4]});
    }
    return entries;
}

TEST(check_plugin, performance_data_labels_keep_quotes_equals_and_spaces)
{
    // The stub's sensors read 30.0, 31.0 and 32.0, so with ~:31.5 only the last is out of range,
    // and that one makes the run CRITICAL.
    const child_result run = run_on_stub({"--check", "--crit", "~:31.5"}, "quoted_names");
    EXPECT_EQ(run.exit_code, 2) << run.describe();
    const std::string line = status_line(run);
    const std::size_t bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string data = line.substr(bar + 3);
    // The comparison ends within the third name, because what replaces its awkward characters is
    // left open; the checks on entries[2] cover the rest.
    EXPECT_EQ(data.rfind("'stub it''s hot'=30.0;;~:31.5 'stub a=b c'=31.0;;~:31.5 'stub pipe_and", 0), 0u) << data;
    const std::vector<performance_entry> entries = parse_performance(data);
    ASSERT_EQ(entries.size(), 3u) << data;
    EXPECT_EQ(entries[0].label, "stub it's hot");
    EXPECT_EQ(entries[1].label, "stub a=b c");
    // A '|' or line break would end the performance data or the line.
    EXPECT_EQ(entries[2].label.find_first_of("|\n"), std::string::npos) << entries[2].label;
    EXPECT_EQ(entries[2].value, "32.0");
    EXPECT_EQ(entries[2].crit, "~:31.5");
    // Only the one '|' between the status and the data.
    EXPECT_EQ(line.find('|'), bar + 1) << line;
}

TEST(check_plugin, a_module_that_cannot_be_used_is_unknown_with_why)
{
    // Shared by all the cases, and also the subject of one: its own path is the folder handed over
    // as a plugin.
    scratch_folder folder;
    struct module_case {
        const char* label;
        std::string path;
        const char* stub_mode;
        const char* reason;
    };
    const module_case cases[] = {
        {"no such file", (folder.path() / "no-such-module.so").string(), "", "cannot open shared object file"},
        {"a folder", folder.path().string(), "", "it is a directory"},
        {"not a plugin", KELVIX_HOST_NOT_A_PLUGIN, "", "is not a kelvix plugin"},
        {"the handshake refused", KELVIX_HOST_STUB_PLUGIN, "bad_abi", "does not accept this host's record"},
    };
    for (const module_case& c : cases) {
        SCOPED_TRACE(c.label);
        child_options options;
        // The mode is empty except for the refused handshake, where the stub plugin itself is told
        // to turn the host down.
        options.variables = {{"KELVIX_STUB_MODE", c.stub_mode}};
        const child_result checked = run_host(folder, {"--check", "--warn", "50", "--plugin", c.path}, options);
        EXPECT_EQ(checked.exit_code, 3) << checked.describe();
        const std::string line = status_line(checked);
        EXPECT_TRUE(starts_with(line, "KELVIX UNKNOWN - ")) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        // Not a check: the reason on standard error alone.
        const child_result plain = run_host(folder, {"--plugin", c.path}, options);
        // The exit status is 3 with and without --check; what differs is that only the check puts
        // a line on standard output.
        EXPECT_TRUE(plain.exited && plain.exit_code == 3) << plain.describe();
        EXPECT_EQ(plain.out, "") << plain.describe();
    }
}

// Standard output closed, or its reader gone before the line is written:
// still exit 3, never 4 or a death by SIGPIPE.
TEST(check_plugin, output_that_cannot_be_written_is_unknown)
{
    scratch_folder folder;
    child_options options;
    options.variables = with_fake_script(folder, one_core_at("40"));
    // The script names its FIFO simply "out", so the shell has to start in the scratch folder for
    // the pipe to be made there.
    options.working_directory = folder.path().string();
    // The reader of a FIFO opened and closed again: the pipe is without one.
    const std::string without_reader = "mkfifo out && exec 3<>out 4>out 3<&- && \"$0\" \"$@\" >&4; echo \"exit $?\"";
    // The redirection applies to the host alone. The shell keeps its own standard output, so the
    // echo still reaches the test with the host's status.
    const std::string closed = "\"$0\" \"$@\" >&-; echo \"exit $?\"";
    struct output_case {
        const char* label;
        // A reference to one of the two strings above, which must outlive the table.
        const std::string& script;
        std::vector<std::string> arguments;
        const char* result;
    };
    const output_case cases[] = {
        {"a reader gone", without_reader, {"--check", "--interface", "coretemp", "--warn", "50"}, "exit 3\n"},
        {"closed", closed, {"--check", "--interface", "coretemp", "--warn", "50"}, "exit 3\n"},
        // The other modes keep their own statuses.
        {"closed, not a check", closed, {"--interface", "coretemp"}, "exit 4\n"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.label);
        // mkfifo fails on a name that exists, so a pipe left by an earlier case has to go first.
        // Removing a file that is not there is no error.
        std::filesystem::remove(folder.path() / "out");
        // With sh -c the word after the script becomes $0 and the rest become "$@", so the script
        // starts the host with the case's arguments, without any quoting of its own.
        std::vector<std::string> argv{"/bin/sh", "-c", c.script, host_executable()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const child_result run = kelvix::test::run_child(argv, options);
        // This is the shell's status, 0 because echo comes last. The host's is in the printed
        // text, where a death by SIGPIPE would read "exit 141", 128 plus the signal's number 13.
        EXPECT_TRUE(run.exited && run.exit_code == 0) << run.describe();
        EXPECT_EQ(run.out, c.result) << run.describe();
    }
}

} // namespace
} // namespace kelvix::host::test
