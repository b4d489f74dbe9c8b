// --only/--skip: which sensors kelvix-host shows, in kelvix-sfpublish's
// pattern syntax. CHIP or CHIP:LABEL with shell wildcards ("coretemp:*",
// "nct6798:AUXTIN*"); a channel without a label matches by its channel
// ("jc42:temp1"); a pattern without ':' matches every label. A sensor its
// source does not describe matches by SOURCE:NAME ("coretemp:core 1").
#pragma once

#include "command_line.h"
#include "source_reading.h"

#include <string>
#include <vector>

namespace kelvix::host {

struct sensor_patterns {
    std::vector<std::string> only; // when any: a sensor must match one
    std::vector<std::string> skip; // a sensor matching one is left out

    bool empty() const { return only.empty() && skip.empty(); }
};

// Shell wildcards as kelvix-sfpublish reads them: '*', '?', bracket sets
// ("[0-9]", "[!a]"), a backslash quoting the next character.
bool wildcard_match(const std::string& pattern, const std::string& text);

// Leaves out of `reading` (entries, extras, sensors it does not hold, fans
// and voltages; an undescribed fan matches as "speedfan:fan_2") what
// the patterns leave out. Each pattern that matched some sensor of it is
// added to `matched`.
void apply_patterns(reading_report& reading, const sensor_patterns& patterns, std::vector<std::string>& matched);

// The options' --only and --skip.
sensor_patterns patterns_of(const host_options& options);

// The patterns applied to each source of a round that was up. Returns the
// first pattern that matched no sensor of any of them; empty when all
// matched, or when no source was up (nothing to tell from).
std::string apply_patterns(std::vector<source_reading>& round, const sensor_patterns& patterns);

// The first pattern not in `matched`, or empty: a pattern that matches no
// sensor is a mistake the user should hear of.
std::string unmatched_pattern(const sensor_patterns& patterns, const std::vector<std::string>& matched);

} // namespace kelvix::host
