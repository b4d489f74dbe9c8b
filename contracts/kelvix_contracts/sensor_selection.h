// Which sensors the user's --only/--skip patterns leave out. The same
// syntax in kelvix-sfpublish and kelvix-host, which compiles this file
// itself: it needs sensor_description.h and the standard library only (no
// fnmatch, which Windows lacks).
#pragma once

#include "kelvix_contracts/sensor_description.h"

#include <string>
#include <vector>

namespace kelvix::providers {

struct sensor_patterns {
    // CHIP or CHIP:LABEL, shell wildcards allowed ("coretemp:*",
    // "nct6798:AUXTIN*"); a channel without a label matches by its channel
    // name ("jc42:temp1"). A pattern without ':' matches every label.
    std::vector<std::string> only; // when any: a sensor must match one
    std::vector<std::string> skip; // a sensor matching one is left out
};

// fnmatch(3) without flags: '*', '?', bracket expressions ("[0-9]",
// "[!a]"), a backslash quoting the next character; case matters.
bool wildcard_match(const std::string& pattern, const std::string& text);

// Fans and voltages match by the same names: "nct6798:CPUFAN",
// "it8688:in3" for an unlabelled one.
bool matches_pattern(const std::string& pattern, const described_sensor& sensor);
bool matches_pattern(const std::string& pattern, const described_reading& reading);

// The patterns leave the sensor out: it matches no --only (when there are
// any) or it matches a --skip.
bool left_out_by(const sensor_patterns& patterns, const described_sensor& sensor);
bool left_out_by(const sensor_patterns& patterns, const described_reading& reading);

// A pattern that matches none of `sensors` and `readings` (every sensor,
// fan and voltage of the machine, asleep or not) is a usage error: one message per such pattern, naming it
// with its option and saying briefly what the machine has ("--only
// 'K10TEMP' matches no sensor of this machine; chips here: coretemp, nvme").
// Empty when every pattern matches a sensor.
std::vector<std::string> unmatched_patterns(const sensor_patterns& patterns,
                                            const std::vector<described_sensor>& sensors,
                                            const std::vector<described_reading>& readings = {});

} // namespace kelvix::providers
