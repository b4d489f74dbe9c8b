// --check: the readings judged against thresholds, as monitoring plugins
// (Nagios, Icinga) report: one status line with performance data, and the
// state as the exit status.
#pragma once

#include "command_line.h"
#include "output_format.h"
#include "source_reading.h"
#include "threshold_range.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvix::host {

enum check_state : int { check_ok = 0, check_warning = 1, check_critical = 2, check_unknown = 3 };

struct check_thresholds {
    std::optional<threshold_range> warn_range; // in `unit`
    std::optional<threshold_range> crit_range;
    // Each sensor's own limit, in place of the range: above it alerts (~:LIMIT).
    own_limit warn_limit = own_limit::none;
    own_limit crit_limit = own_limit::none;
    std::optional<double> fan_min_rpm; // a fan below it is CRITICAL
    bool ignore_alarms = false;
    temperature_unit unit = temperature_unit::celsius;
};

struct check_verdict {
    check_state state = check_unknown;
    std::string line; // ends with a newline
};

// Every sensor of the machine the sources know is judged (the plugin's
// entries and the ones its reading does not hold, not those the publisher's
// patterns left out), once, however many sources reach it: a value its
// crit range alerts at is CRITICAL, one its warn range alerts at WARNING,
// and an alarm its chip raises CRITICAL unless alarms are ignored. Sensors are
// named as the machine names them. SpeedFan's fans are judged too, in RPM:
// one below the fan minimum, or whose chip raises its alarm (unless alarms
// are ignored), is CRITICAL. UNKNOWN when no sensor could be read at
// all (so also when the one source asked for is down); sources that are
// down are named in the line.
check_verdict judge_readings(const std::vector<source_reading>& sources, const check_thresholds& thresholds);

// The status line of a check that could not be made: "KELVIX UNKNOWN -
// reason", the reason made one harmless line.
std::string unknown_line(const std::string& reason);

} // namespace kelvix::host
