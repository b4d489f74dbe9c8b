#include "check_mode.h"

#include <cstdio>

#include "kelvix_contracts/display_text.h"

namespace kelvix::host {
namespace {

const char* const state_names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string number(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string threshold(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

double in_unit(double celsius, temperature_unit unit) {
    return unit == temperature_unit::fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

// Outside text (source and sensor names, a failure's reason) reaches the
// monitoring system's screens as it is shown: harmless for a terminal.
std::string shown(const std::string& text) { return display::terminal_safe(text); }

// Performance-data labels are quoted; a quote inside is doubled, and '=' or
// '|' would end the label, so they are replaced.
std::string perf_label(const std::string& source, const std::string& name) {
    std::string label = "'";
    for (const char c : shown(source + " " + name)) {
        if (c == '\'') label += "''";
        else if (c == '=' || c == '\n' || c == '\r' || c == '|') label += '_';
        else label += c;
    }
    return label + "'";
}

std::string optional_number(const std::optional<double>& value) { return value ? threshold(*value) : ""; }

} // namespace

check_verdict judge_readings(const std::vector<source_reading>& sources, const check_thresholds& thresholds) {
    const char* const unit = thresholds.unit == temperature_unit::fahrenheit ? "°F" : "°C";
    const source_reading* hottest_source = nullptr;
    const sensor_report* hottest = nullptr;
    std::string performance;
    std::string down;
    for (const source_reading& s : sources) {
        if (!s.up) {
            down += (down.empty() ? "" : "; ") + shown(s.source) + " down (" + shown(s.failure) + ")";
            continue;
        }
        for (const sensor_report& sensor : s.reading.sensors) {
            if (!hottest || sensor.temperature > hottest->temperature) {
                hottest = &sensor;
                hottest_source = &s;
            }
            performance += " " + perf_label(s.source, sensor.name) + "=" +
                           number(in_unit(sensor.temperature, thresholds.unit)) + ";" +
                           optional_number(thresholds.warn_above) + ";" + optional_number(thresholds.crit_above);
        }
    }

    check_verdict verdict;
    std::string summary;
    if (!hottest) {
        verdict.state = check_unknown;
        summary = down.empty() ? "no sensors" : down;
    } else {
        const double value = in_unit(hottest->temperature, thresholds.unit);
        verdict.state = thresholds.crit_above && value > *thresholds.crit_above   ? check_critical
                        : thresholds.warn_above && value > *thresholds.warn_above ? check_warning
                                                                                  : check_ok;
        summary = "hottest " + shown(hottest_source->source) + " " + shown(hottest->name) + " " + number(value) + " " +
                  unit;
        if (!down.empty()) summary += "; " + down;
    }
    for (char& c : summary)
        if (c == '\n' || c == '\r' || c == '|') c = ' ';
    verdict.line = std::string("KELVIX ") + state_names[verdict.state] + " - " + summary +
                   (performance.empty() ? "" : " |" + performance) + "\n";
    return verdict;
}

} // namespace kelvix::host
