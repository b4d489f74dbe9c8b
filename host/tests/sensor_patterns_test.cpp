// --only/--skip's wildcards, and how a pattern meets a reading: the machine's
// names where described, SOURCE:NAME where not.
#include "sensor_patterns.h"

#include <gtest/gtest.h>

namespace kelvix::host {
namespace {

// The rows pin the rules: the pattern must cover the whole text and case counts, "*" may match
// nothing, "?" takes exactly one character, "[!0-3]" negates the set, and a "[" without its "]"
// stands for itself.
TEST(sensor_patterns, shell_wildcards)
{
    struct wildcard_case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const wildcard_case cases[] = {
        {"coretemp", "coretemp", true},
        {"coretemp", "coretemp2", false},
        {"core*", "coretemp", true},
        {"*", "", true},
        {"?", "", false},
        {"AUXTIN?", "AUXTIN3", true},
        {"AUXTIN?", "AUXTIN", false},
        {"*TIN*", "AUXTIN3", true},
        {"Core [0-3]", "Core 2", true},
        {"Core [0-3]", "Core 8", false},
        {"Core [!0-3]", "Core 8", true},
        {"Core [!0-3]", "Core 1", false},
        {"temp[13]", "temp3", true},
        {"temp[13]", "temp2", false},
        {"[]]", "]", true},
        {"[unclosed", "[unclosed", true},
        {"[unclosed", "u", false},
        {"K10TEMP", "k10temp", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const wildcard_case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

// An empty label stands for a sensor that the machine names by its channel alone, as the jc42 one
// below.
sensor_identity identity(const char* chip, const char* label, const char* channel)
{
    sensor_identity made;
    made.chip = chip;
    made.label = label;
    made.channel = channel;
    return made;
}

TEST(sensor_patterns, leave_sensors_out_of_every_part_of_a_reading)
{
    // The reading fills all three lists, sensors, extras and left_out, so that a filter that
    // overlooks one of them shows up in the names kept.
    reading_report reading;
    reading.source = "speedfan";
    reading.sensors = {{1, "speedfan_1", 40, 0, identity("nct6798", "AUXTIN3", "temp6")},
                       {2, "speedfan_2", 35, 0, identity("jc42", "", "temp1")},
                       {3, "speedfan_3", 30, 0, std::nullopt}};
    reading.extras = {{identity("coretemp", "Package id 0", "temp1"), 50}};
    reading.left_out = {{identity("nvme", "Composite", "temp1"), 33, left_out_reason::full}};

    // Filters a fresh copy, so the runs do not affect one another, and joins what survives: plugin
    // names for sensors, chip names for extras and left-out ones. `matched` is the caller's and
    // has to be cleared between runs.
    const auto kept = [&](const sensor_patterns& patterns, std::vector<std::string>& matched) {
        reading_report copy = reading;
        apply_patterns(copy, patterns, matched);
        std::string names;
        for (const sensor_report& s : copy.sensors)
            names += s.name + ",";
        for (const extra_sensor& s : copy.extras)
            names += s.identity.chip + ",";
        for (const left_out_sensor& s : copy.left_out)
            names += s.identity.chip + ",";
        return names;
    };
    std::vector<std::string> matched;
    // The first list is --only, here empty and so no limit; the second is --skip. "AUX*" meets the
    // label AUXTIN3, while jc42 has no label and is met by its channel, temp1.
    EXPECT_EQ(kept({{}, {"nct6798:AUX*", "jc42:temp1"}}, matched), "speedfan_3,coretemp,nvme,");
    EXPECT_EQ(unmatched_pattern({{}, {"nct6798:AUX*", "jc42:temp1"}}, matched), "");
    matched.clear();
    // A sensor without a description goes by the source and the plugin's name.
    EXPECT_EQ(kept({{"speedfan:speedfan_3", "nvme"}, {}}, matched), "speedfan_3,nvme,");
    matched.clear();
    // The machine's name, not the plugin's, where there is one.
    EXPECT_EQ(kept({{"speedfan:speedfan_1", "coretemp"}, {}}, matched), "coretemp,");
    // The sensor named speedfan_1 has an identity, so its plugin name meets no pattern, and the
    // pattern is reported as the one that matched nothing.
    EXPECT_EQ(unmatched_pattern({{"speedfan:speedfan_1", "coretemp"}, {}}, matched), "speedfan:speedfan_1");
}

} // namespace
} // namespace kelvix::host
