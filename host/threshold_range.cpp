#include "threshold_range.h"

#include "kelvix_contracts/decimal_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kelvix::host {
namespace {

// A decimal that strtod makes finite: "1" and 400 zeros is not a temperature.
std::optional<double> finite_decimal(const std::string& text)
{
    const std::optional<double> value = contracts::parse_decimal(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<threshold_range> parse_threshold_range(const std::string& text)
{
    threshold_range range;
    std::string rest = text;
    if (!rest.empty() && rest.front() == '@') {
        range.alert_inside = true;
        rest.erase(0, 1);
    }
    const std::size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        const auto end = finite_decimal(rest);
        if (!end)
            return std::nullopt;
        range.end = *end;
    } else {
        // The start is written out ("~" for none): an empty one is more
        // likely a slip than a wish for 0.
        const std::string start = rest.substr(0, colon), end = rest.substr(colon + 1);
        if (start == "~") {
            range.start = -std::numeric_limits<double>::infinity();
        } else if (const auto value = finite_decimal(start)) {
            range.start = *value;
        } else {
            return std::nullopt;
        }
        if (!end.empty()) {
            const auto value = finite_decimal(end);
            if (!value)
                return std::nullopt;
            range.end = *value;
        }
    }
    if (range.start > range.end)
        return std::nullopt;
    return range;
}

std::string decimal_text(double value)
{
    // %.15g keeps what a person typed ("85.5", not "85.500000000000001")
    // but turns to exponents beyond 1e15, which performance data must not hold.
    char text[512];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string shown = text;
    if (shown.find_first_of("eE") != std::string::npos) {
        std::snprintf(text, sizeof text, "%.6f", value);
        shown = text;
        shown.erase(shown.find_last_not_of('0') + 1);
        if (shown.back() == '.')
            shown.pop_back();
    }
    return shown == "-0" ? "0" : shown;
}

std::string range_text(const threshold_range& range)
{
    const bool bounded = std::isfinite(range.end);
    std::string text = range.alert_inside ? "@" : "";
    if (range.start == 0 && bounded)
        return text + decimal_text(range.end);
    text += std::isinf(range.start) ? "~" : decimal_text(range.start);
    return text + ":" + (bounded ? decimal_text(range.end) : "");
}

std::optional<double> critical_but_not_warning(const threshold_range& warn, const threshold_range& crit)
{
    // Either range alerts the same way all along each stretch between two
    // ends (of either), so it is enough to try the ends, a value inside
    // each stretch and one beyond each side.
    std::vector<double> ends;
    for (const double end : {warn.start, warn.end, crit.start, crit.end})
        if (std::isfinite(end))
            ends.push_back(end);
    if (ends.empty())
        ends.push_back(0);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::vector<double> tried{ends.front() - (1 + std::fabs(ends.front()))};
    for (std::size_t i = 0; i < ends.size(); ++i) {
        tried.push_back(ends[i]);
        if (i + 1 < ends.size())
            tried.push_back(ends[i] / 2 + ends[i + 1] / 2);
    }
    tried.push_back(ends.back() + (1 + std::fabs(ends.back())));
    for (const double value : tried)
        if (crit.alerts(value) && !warn.alerts(value))
            return value;
    return std::nullopt;
}

} // namespace kelvix::host
