// The --only/--skip matcher: its wildcards against the C library's fnmatch,
// which it stands in for where there is none (Windows).
#include "kelvix_contracts/sensor_selection.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <string>

namespace kelvix::providers {
namespace {

TEST(SensorSelection, WildcardsMatchAsFnmatchDoes)
{
    // Besides the plain cases these hold the ones where matchers tend to differ: a bracket never
    // closed, a closing bracket as the first member, a dash at either end, a range that runs
    // backwards, an unknown character class and a backslash with nothing after it.
    const char* const patterns[] = {"",
                                    "*",
                                    "**",
                                    "?",
                                    "Core ?",
                                    "Core *",
                                    "Core [0-9]",
                                    "Core [!0-3]",
                                    "Core [^0-3]",
                                    "[]]x",
                                    "[!]]x",
                                    "[a-]",
                                    "[-a]",
                                    "T[a-c]cd[!0-1]",
                                    "Tccd[",
                                    "Tccd[1",
                                    "[",
                                    "\\*",
                                    "a\\?c",
                                    "a\\",
                                    "*d*",
                                    "*cd?",
                                    "[\\]]",
                                    "Package id *",
                                    "nct6798:AUXTIN*",
                                    "AUX*IN[13]",
                                    "*[!0-9]",
                                    "[0-9]*[0-9]",
                                    "[z-a]",
                                    "[[:digit:]]",
                                    "[![:alpha:]]*",
                                    "[[:upper:]]ccd?",
                                    "[[:bogus:]]",
                                    "[[:digit:]",
                                    "*\\"};
    // Some texts contain wildcard characters themselves, so an escaped or unclosed pattern has
    // something to match literally.
    const char* const texts[] = {
        "",        "a",     "*",     "?",      "Core 0", "Core 7", "Core 10", "]x",  "ax",           "-",
        "Tccd1",   "Tccd2", "Tccd[", "Tccd[1", "[",      "abc",    "a?c",     "a\\", "Package id 0", "AUXTIN1",
        "AUXTIN2", "Tctl",  "5",     "12",     "z",      "7"};
    for (const char* pattern : patterns) {
        for (const char* text : texts) {
            // Every pattern is tried on every text, with the C library's answer as the expected
            // one, so a new entry needs no result written down. Flags of 0 leave the backslash as
            // an escape. fnmatch returns 0 for a match and any other result, errors included,
            // counts as no match.
            EXPECT_EQ(wildcard_match(pattern, text), ::fnmatch(pattern, text, 0) == 0)
                << "'" << pattern << "' on '" << text << "'";
        }
    }
}

TEST(SensorSelection, PatternsMatchChipAndLabelOrChannel)
{
    // This one has no label, so the part of a pattern after the colon is compared with its
    // channel.
    described_sensor dimm;
    dimm.chip = "jc42";
    dimm.channel = "temp1";
    described_sensor core;
    core.chip = "coretemp";
    core.channel = "temp2";
    core.label = "Core 0";
    EXPECT_TRUE(matches_pattern("jc42:temp1", dimm));
    // Without a colon the pattern is compared with the chip alone and takes in all its sensors.
    EXPECT_TRUE(matches_pattern("coretemp", core));
    EXPECT_TRUE(matches_pattern("core*:Core ?", core));
    EXPECT_FALSE(matches_pattern("coretemp:temp2", core)) << "a labelled channel matches by its label";
    // The whole label has to match: "Core" is not enough for "Core 0" without a wildcard.
    EXPECT_FALSE(matches_pattern("coretemp:Core", core));
    EXPECT_FALSE(matches_pattern("CORETEMP", core));

    // The first list is --only and the second --skip. The core matches both lists, the memory
    // module only the first.
    const sensor_patterns patterns{{"coretemp", "jc42"}, {"*:Core 0"}};
    EXPECT_TRUE(left_out_by(patterns, core)) << "--skip wins over --only";
    EXPECT_FALSE(left_out_by(patterns, dimm));
    EXPECT_EQ(unmatched_patterns(patterns, {core, dimm}), std::vector<std::string>());
    // The hint depends on how far the pattern got: for an absent chip it lists the chips there
    // are, and for a chip that is present it lists that chip's sensors.
    const auto unmatched = unmatched_patterns({{}, {"nvme", "jc42:temp9"}}, {core, dimm});
    ASSERT_EQ(unmatched.size(), 2u);
    EXPECT_EQ(unmatched[0], "--skip 'nvme' matches no sensor of this machine; chips here: coretemp, jc42");
    EXPECT_EQ(unmatched[1], "--skip 'jc42:temp9' matches no sensor of this machine; its chip's sensors: jc42:temp1");
}

} // namespace
} // namespace kelvix::providers
