// kelvix-host --format prometheus / openmetrics and --check with the real
// module and the stand-in sources (SpeedFan's record is read too: a private
// /dev/shm), and the exposition of names that need escaping from the
// stand-in module, each form read by a real reader of it.
#include "support/exposition_checks.h"
#include "support/fake_sources.h"
#include "support/host_under_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvix::host::test {
namespace {

// The GPU at 55 is the hottest sensor of all and core 2 at 41.5 the hottest of its source; the
// thresholds and expected lines below are chosen around these two. Loads are percentages, so 20 is
// exposed as the ratio 0.2.
const std::string two_cores_and_a_gpu =
    "coretemp_result 1\ncoretemp_cpus 1\ncoretemp_cores 2\ncoretemp_fahrenheit 0\n"
    "coretemp_temps 40 41.5\ncoretemp_loads 10 20\nnvsdk_result 1\nnvsdk_values 55\n";

// Without --interface a run covers SpeedFan's source too, which the script does not feed. Tests
// that run this way therefore have to expect one source that is down.
child_result run_on_module(const std::vector<std::string>& arguments, const std::string& script)
{
    scratch_folder folder;
    child_options options;
    options.variables = with_fake_script(folder, script);
    return run_host(folder, arguments, options);
}

struct exposition_form {
    const char* option; // --format's value
    // Selects the stricter checks in expect_readable, and where a failure's reason is looked for.
    bool openmetrics;
};
const exposition_form both_forms[] = {{"prometheus", false}, {"openmetrics", true}};

// Clean for promtool in either form; OpenMetrics parses strictly too, and
// its families are those "NAME TYPE UNIT SAMPLES" lines.
void expect_readable(const exposition_form& form, const std::string& text, const std::string& families = {})
{
    // promtool sees both forms. The ASSERT further down leaves only this helper, so a caller
    // carries on after a failed parse.
    const child_result lint = promtool_check(text);
    EXPECT_TRUE(clean(lint)) << lint.describe() << text;
    // "# EOF" and "# UNIT" belong to OpenMetrics alone, so the older form must hold neither. Its
    // families are not compared, even when the caller passes them.
    if (!form.openmetrics) {
        EXPECT_EQ(text.find("# EOF"), std::string::npos) << text;
        EXPECT_EQ(text.find("# UNIT"), std::string::npos) << text;
        return;
    }
    const child_result parsed = openmetrics_parse(text);
    ASSERT_TRUE(parsed.exited && parsed.exit_code == 0) << parsed.describe() << text;
    // An empty `families` means that the caller cares only that the text parses.
    if (!families.empty()) {
        EXPECT_EQ(parsed.out, families) << text;
    }
}

TEST(host_exposition, every_source_once_in_either_form)
{
    for (const exposition_form& form : both_forms) {
        SCOPED_TRACE(form.option);
        const child_result run = run_on_module({"--format", form.option}, two_cores_and_a_gpu);
        ASSERT_TRUE(run.exited && run.exit_code == 0) << run.describe();
        // Each expected line includes its line break, so the value is matched to its end: "40\n"
        // is not satisfied by 40.5. SpeedFan being down shows as 0 here and still leaves the exit
        // status at 0, since other sources were read.
        for (const char* line : {"kelvix_source_up{source=\"coretemp\"} 1\n", "kelvix_source_up{source=\"nvgpu\"} 1\n",
                                 "kelvix_source_up{source=\"speedfan\"} 0\n",
                                 "kelvix_temperature_celsius{source=\"coretemp\",index=\"1\",sensor=\"core 1\"} 40\n",
                                 "kelvix_temperature_celsius{source=\"coretemp\",index=\"2\",sensor=\"core 2\"} 41.5\n",
                                 "kelvix_temperature_celsius{source=\"nvgpu\",index=\"1\",sensor=\"GPU 0\"} 55\n",
                                 "kelvix_load_ratio{source=\"coretemp\",index=\"2\",sensor=\"core 2\"} 0.2\n",
                                 "# TYPE kelvix_reading_timestamp_seconds gauge\n"})
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
        // Loads only where the source has them; no limits are known here.
        EXPECT_EQ(run.out.find("kelvix_load_ratio{source=\"nvgpu\""), std::string::npos) << run.out;
        // Looks for the bare suffix, so a limit under any metric name would be caught.
        EXPECT_EQ(run.out.find("_max_celsius"), std::string::npos) << run.out;
        // Why SpeedFan's source is down: a comment, or where comments are
        // not allowed, a label.
        const std::string why = form.openmetrics ? "kelvix_source_failure{source=\"speedfan\",reason=\"unable to read"
                                                 : "# kelvix: source speedfan is down: unable to read";
        EXPECT_NE(run.out.find(why), std::string::npos) << run.out;
        // The last number of each family is its count of samples. Up and timestamp have 3, one per
        // source and the failed one included; one source failed; the temperatures are two cores
        // and a GPU; and only the two cores have loads.
        expect_readable(form, run.out,
                        "kelvix_source_up gauge - 3\n"
                        "kelvix_source_failure gauge - 1\n"
                        "kelvix_reading_timestamp_seconds gauge seconds 3\n"
                        "kelvix_temperature_celsius gauge celsius 3\n"
                        "kelvix_load_ratio gauge ratio 2\n");
        if (form.openmetrics) {
            EXPECT_EQ(run.out.find("# kelvix"), std::string::npos) << run.out;
            // The leading line break makes sure that the marker is a line of its own, and
            // comparing the tail makes sure that nothing follows it.
            const std::string end = "\n# EOF\n";
            EXPECT_EQ(run.out.compare(run.out.size() - end.size(), end.size(), end), 0) << run.out;
        }
    }
}

TEST(host_exposition, no_source_read_exits_1_with_the_exposition_still_written)
{
    for (const exposition_form& form : both_forms) {
        SCOPED_TRACE(form.option);
        // --interface leaves nvgpu as the only source and the script makes it fail, so nothing at
        // all was read. That is what turns the exit status into 1, where one failed source among
        // several leaves it at 0.
        const child_result run = run_on_module({"--format", form.option, "--interface", "nvgpu"}, "nvsdk_result 0\n");
        EXPECT_TRUE(run.exited && run.exit_code == 1) << run.describe();
        EXPECT_NE(run.out.find("kelvix_source_up{source=\"nvgpu\"} 0\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("kelvix_temperature_celsius"), std::string::npos) << run.out;
        // No families are passed: the text must be valid in its form even with no temperature in
        // it.
        expect_readable(form, run.out);
    }
}

TEST(host_exposition, names_that_need_escaping_stay_valid)
{
    for (const exposition_form& form : both_forms) {
        SCOPED_TRACE(form.option);
        scratch_folder folder;
        child_options options;
        options.variables = {{"KELVIX_STUB_MODE", "odd_names"}};
        // The source's name has quotes in it as well, so the source label needs escaping just like
        // the sensor names.
        const child_result run = run_host(
            folder, {"--plugin", KELVIX_HOST_STUB_PLUGIN, "--interface", "stub \"odd\"", "--format", form.option},
            options);
        ASSERT_TRUE(run.exited && run.exit_code == 0) << run.describe();
        // Read through the C++ escapes, the output holds \" for the quote and a doubled backslash.
        // In the next line \\n is likewise a backslash and an n; a real line break there would
        // split the sample in two.
        EXPECT_NE(run.out.find("sensor=\"quote \\\" and back\\\\slash\"} 20\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("sensor=\"tab?new\\nline?\"} 21\n"), std::string::npos) << run.out;
        // The bytes are é and ° in UTF-8, which have to come through unchanged and not as '?'.
        EXPECT_NE(run.out.find("sensor=\"caf\xC3\xA9 \xC2\xB0\"} 22\n"), std::string::npos) << run.out;
        expect_readable(form, run.out);
    }
}

TEST(host_check, the_hottest_sensor_decides_the_state)
{
    struct check_case {
        const char* label;
        std::vector<std::string> arguments;
        std::string script;
        int exit_code;
        const char* line_start;
    };
    // A threshold of 55 leaves the GPU's 55.0 OK, because the end belongs to the range. In
    // Fahrenheit 41.5 becomes 41.5 * 9 / 5 + 32 = 106.7, just under 107. An nvsdk_result of 0 is
    // expected to read as a source that is down, -1 as one that has no sensors; both are UNKNOWN,
    // with different words.
    const check_case cases[] = {
        {"ok", {"--warn", "60", "--crit", "70"}, two_cores_and_a_gpu, 0, "KELVIX OK - hottest nvgpu GPU 0 55.0 °C"},
        {"warning", {"--warn", "50", "--crit", "70"}, two_cores_and_a_gpu, 1, "KELVIX WARNING - hottest nvgpu GPU 0"},
        {"critical", {"--warn", "40", "--crit", "50"}, two_cores_and_a_gpu, 2, "KELVIX CRITICAL - hottest nvgpu"},
        {"exactly at the threshold is not above it", {"--crit", "55"}, two_cores_and_a_gpu, 0, "KELVIX OK"},
        {"one source",
         {"--interface", "coretemp", "--warn", "41"},
         two_cores_and_a_gpu,
         1,
         "KELVIX WARNING - hottest coretemp core 2 41.5 °C"},
        {"fahrenheit",
         {"--interface", "coretemp", "--fahrenheit", "--warn", "107", "--crit", "110"},
         two_cores_and_a_gpu,
         0,
         "KELVIX OK - hottest coretemp core 2 106.7 °F"},
        {"the one source is down",
         {"--interface", "nvgpu", "--warn", "50"},
         "nvsdk_result 0\n",
         3,
         "KELVIX UNKNOWN - nvgpu down ("},
        {"the one source has no sensors",
         {"--interface", "nvgpu", "--warn", "50"},
         "nvsdk_result -1\n",
         3,
         "KELVIX UNKNOWN - no sensors"},
        {"an unknown source",
         {"--interface", "bogus", "--warn", "50"},
         two_cores_and_a_gpu,
         3,
         "KELVIX UNKNOWN - bogus down ("},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments{"--check"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const child_result run = run_on_module(arguments, c.script);
        ASSERT_TRUE(run.exited) << run.describe();
        EXPECT_EQ(run.exit_code, c.exit_code) << run.describe();
        const std::vector<std::string> lines = run.out_lines();
        // Needed before lines[0], which does not exist when the run printed nothing.
        ASSERT_EQ(lines.size(), 1u) << run.describe();
        EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];
    }
}

TEST(host_check, performance_data_names_every_sensor_with_the_thresholds)
{
    const child_result run = run_on_module({"--check", "--warn", "60", "--crit", "70"}, two_cores_and_a_gpu);
    ASSERT_TRUE(run.exited && run.exit_code == 0) << run.describe();
    // The 3 skips " | ", and the line break at the end stays in, so the comparison below also
    // shows that no entry follows the GPU's.
    const std::string performance = run.out.substr(run.out.find(" | ") + 3);
    // Both cores and the GPU repeat the same 60;70, whichever of them decides the state. SpeedFan,
    // being down, has no entry and appears only in the status text.
    EXPECT_EQ(performance, "'coretemp core 1'=40.0;60;70 'coretemp core 2'=41.5;60;70 'nvgpu GPU 0'=55.0;60;70\n");
    // The source that is down is named, but other sources were read.
    EXPECT_NE(run.out.find("; speedfan down ("), std::string::npos) << run.out;
}

TEST(host_check, whatever_keeps_the_check_from_being_made_is_unknown)
{
    struct unknown_case {
        const char* label;
        std::vector<std::string> arguments;
    };
    // In the second row 75 would be critical without being a warning, so the pair is refused
    // before any temperature counts. The last row has sound thresholds and fails on its module
    // instead.
    const unknown_case cases[] = {
        {"no thresholds", {"--check"}},
        {"warn above crit", {"--check", "--warn", "80", "--crit", "70"}},
        {"not a number", {"--check", "--warn", "hot"}},
        {"hexadecimal", {"--check", "--warn", "0x50"}},
        {"an exponent", {"--check", "--crit", "8e1"}},
        {"no module", {"--check", "--warn", "50", "--plugin", "no-such-module.so"}},
    };
    for (const unknown_case& c : cases) {
        SCOPED_TRACE(c.label);
        const child_result run = run_on_module(c.arguments, two_cores_and_a_gpu);
        // Only the status is compared, as the reason differs from row to row.
        EXPECT_TRUE(run.exited && run.exit_code == 3) << run.describe();
    }
    // Thresholds without --check are a plain usage error.
    const child_result plain = run_on_module({"--warn", "50"}, two_cores_and_a_gpu);
    // 2 is also the status of CRITICAL, so only a run with --check can be read as a state.
    EXPECT_TRUE(plain.exited && plain.exit_code == 2) << plain.describe();
}

} // namespace
} // namespace kelvix::host::test
