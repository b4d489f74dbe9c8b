// --check's thresholds in the range syntax monitoring plugins share:
// "10" is 0..10, "10:" 10 and above, "~:10" 10 and below, "10:20" both
// ends, and a leading "@" alerts inside the range instead of outside it.
// Both ends belong to the range.
#pragma once

#include <limits>
#include <optional>
#include <string>

namespace kelvix::host {

struct threshold_range {
    double start = 0;                                     // -infinity for "~"
    double end = std::numeric_limits<double>::infinity(); // infinity when left out
    bool alert_inside = false;                            // "@"

    bool alerts(double value) const
    {
        const bool inside = value >= start && value <= end;
        return inside == alert_inside;
    }
};

// Nothing for text that is not a range: numbers are plain decimals (no
// hexadecimal, exponents, inf or nan), and start must not be above end.
std::optional<threshold_range> parse_threshold_range(const std::string& text);

// The range as written on a command line, shortest form ("10", "~:10",
// "@10:20"): also the form of warn and crit in performance data.
std::string range_text(const threshold_range& range);

// A number as range_text writes it: decimal, no exponent, no trailing zeros.
std::string decimal_text(double value);

// A value the critical range alerts at but the warning range does not, if
// there is one: a check where CRITICAL can come without WARNING has its
// thresholds the wrong way round.
std::optional<double> critical_but_not_warning(const threshold_range& warn, const threshold_range& crit);

} // namespace kelvix::host
