// --check: the readings judged against thresholds, as monitoring plugins
// (Nagios, Icinga) report: one status line with performance data, and the
// state as the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output_format.h"
#include "source_reading.h"

namespace kelvix::host {

enum check_state : int { check_ok = 0, check_warning = 1, check_critical = 2, check_unknown = 3 };

struct check_thresholds {
    std::optional<double> warn_above; // in `unit`
    std::optional<double> crit_above;
    temperature_unit unit = temperature_unit::celsius;
};

struct check_verdict {
    check_state state = check_unknown;
    std::string line; // ends with a newline
};

// The hottest sensor decides; a value above --crit is CRITICAL, above --warn
// WARNING. UNKNOWN when no sensor could be read at all (so also when the one
// source asked for is down); sources that are down are named in the line.
check_verdict judge_readings(const std::vector<source_reading>& sources, const check_thresholds& thresholds);

} // namespace kelvix::host
