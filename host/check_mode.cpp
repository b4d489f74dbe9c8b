#include "check_mode.h"

#include "machine_sensors.h"

#include "kelvix_contracts/display_text.h"

#include <cstdio>
#include <limits>
#include <set>

namespace kelvix::host {
namespace {

const char* const state_names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

double in_unit(double celsius, temperature_unit unit)
{
    return unit == temperature_unit::fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

// Outside text (source and sensor names, a failure's reason) reaches the
// monitoring system's screens as it is shown: harmless for a terminal.
std::string shown(const std::string& text)
{
    return display::terminal_safe(text);
}

// Performance-data labels are quoted, so spaces and '=' may stay; a quote
// inside is doubled. A line break or '|' would end the performance data
// itself, so they are replaced.
std::string perf_label(const std::string& name)
{
    std::string label = "'";
    for (const char c : shown(name)) {
        if (c == '\'')
            label += "''";
        else if (c == '\n' || c == '\r' || c == '|')
            label += '_';
        else
            label += c;
    }
    return label + "'";
}

std::string optional_range(const std::optional<threshold_range>& range)
{
    return range ? range_text(*range) : "";
}

// Why a range alerts at `value`, for the status line.
std::string why(const threshold_range& range, double value, const char* unit)
{
    if (range.alert_inside)
        return "within " + range_text(range) + " " + unit;
    return value > range.end ? "above " + decimal_text(range.end) + " " + unit
                             : "below " + decimal_text(range.start) + " " + unit;
}

// Status lines are one line, and the first '|' starts the performance data.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '|')
            c = ' ';
    return text;
}

std::optional<double> limit_of(const machine_sensor& sensor, own_limit limit)
{
    if (!sensor.identity)
        return std::nullopt;
    return limit == own_limit::max ? sensor.identity->max : sensor.identity->crit;
}

// A range in `unit`: the one given, or above the sensor's own limit.
std::optional<threshold_range> threshold_for(const machine_sensor& sensor, const std::optional<threshold_range>& given,
                                             own_limit limit, temperature_unit unit)
{
    if (limit == own_limit::none)
        return given;
    const std::optional<double> own = limit_of(sensor, limit);
    if (!own)
        return std::nullopt;
    threshold_range range;
    range.start = -std::numeric_limits<double>::infinity();
    range.end = in_unit(*own, unit);
    return range;
}

struct judged_sensor {
    std::string source;
    machine_sensor sensor;
    double value = 0; // in the unit shown
    check_state state = check_ok;
    std::string why; // what made it other than OK
};

// A fan's RPM in performance data: whole revolutions, no unit (the
// monitoring plugins' units have none for RPM).
std::string rpm(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// Judges each fan of the sources: the CRITICAL ones go to `judged`, every
// one to the performance data.
void judge_fans(const source_reading& s, const check_thresholds& thresholds, std::set<std::string>& seen,
                std::vector<judged_sensor>& judged, std::string& performance)
{
    std::optional<threshold_range> crit;
    if (thresholds.fan_min_rpm) {
        crit = threshold_range{};
        crit->start = *thresholds.fan_min_rpm;
    }
    for (machine_sensor& fan : machine_fans(s.reading)) {
        if (asleep(fan))
            continue;
        const std::string key = physical_key(fan);
        if (!key.empty() && !seen.insert("fan\t" + key).second)
            continue;
        judged_sensor j;
        j.source = s.source;
        j.value = fan.value;
        const bool alarm = fan.identity && fan.identity->alarm && *fan.identity->alarm;
        if (alarm && !thresholds.ignore_alarms) {
            j.state = check_critical;
            j.why = "alarm";
        } else if (crit && crit->alerts(j.value)) {
            j.state = check_critical;
            j.why = "below " + decimal_text(crit->start) + " RPM";
        }
        performance += " " + perf_label(fan.identity ? fan.name : s.source + " " + fan.name) + "=" + rpm(j.value) +
                       ";;" + optional_range(crit);
        if (j.state == check_ok)
            continue;
        j.sensor = std::move(fan);
        judged.push_back(std::move(j));
    }
}

} // namespace

check_verdict judge_readings(const std::vector<source_reading>& sources, const check_thresholds& thresholds)
{
    const char* const unit = thresholds.unit == temperature_unit::fahrenheit ? "°F" : "°C";
    std::vector<judged_sensor> judged;
    std::vector<judged_sensor> fans; // those beyond their limits
    std::set<std::string> seen;      // physical sensors judged already
    std::string performance;
    std::string down;
    for (const source_reading& s : sources) {
        if (!s.up) {
            down += (down.empty() ? "" : "; ") + shown(s.source) + " down (" + shown(s.failure) + ")";
            continue;
        }
        for (machine_sensor& sensor : machine_sensors(s.reading)) {
            if (asleep(sensor))
                continue; // no temperature to judge
            const std::string key = physical_key(sensor);
            if (!key.empty() && !seen.insert(key).second)
                continue;
            judged_sensor j;
            j.source = s.source;
            j.value = in_unit(sensor.temperature, thresholds.unit);
            const auto warn = threshold_for(sensor, thresholds.warn_range, thresholds.warn_limit, thresholds.unit);
            const auto crit = threshold_for(sensor, thresholds.crit_range, thresholds.crit_limit, thresholds.unit);
            const bool alarm = sensor.identity && sensor.identity->alarm && *sensor.identity->alarm;
            if (alarm && !thresholds.ignore_alarms) {
                j.state = check_critical;
                j.why = "alarm";
            } else if (crit && crit->alerts(j.value)) {
                j.state = check_critical;
                j.why = why(*crit, j.value, unit);
            } else if (warn && warn->alerts(j.value)) {
                j.state = check_warning;
                j.why = why(*warn, j.value, unit);
            }
            // Described sensors go by their machine name alone (it names the
            // chip); the plugin's own names keep their source in front.
            // Degrees have no unit of measurement in performance data: none.
            performance += " " + perf_label(sensor.identity ? sensor.name : s.source + " " + sensor.name) + "=" +
                           number(j.value) + ";" + optional_range(warn) + ";" + optional_range(crit);
            j.sensor = std::move(sensor);
            judged.push_back(std::move(j));
        }
        judge_fans(s, thresholds, seen, fans, performance);
    }

    check_verdict verdict;
    std::string summary;
    if (judged.empty()) {
        verdict.state = check_unknown;
        summary = down.empty() ? "no sensors" : down;
    } else {
        const judged_sensor* hottest = &judged.front();
        verdict.state = check_ok;
        std::string beyond;
        std::size_t beyond_count = 0;
        for (const judged_sensor& j : judged) {
            if (j.value > hottest->value)
                hottest = &j;
            if (j.state == check_ok)
                continue;
            if (j.state > verdict.state)
                verdict.state = j.state;
            // The first few are named; a broken machine's forty would drown the line.
            if (++beyond_count <= 5)
                beyond += "; " + shown(j.sensor.name) + " " + number(j.value) + " " + unit + " " + j.why;
        }
        for (const judged_sensor& j : fans) {
            verdict.state = check_critical;
            if (++beyond_count <= 5)
                beyond += "; " + shown(j.sensor.name) + " " + rpm(j.value) + " RPM " + j.why;
        }
        if (beyond_count > 5)
            beyond += "; and " + std::to_string(beyond_count - 5) + " more";
        const std::string hottest_name =
            hottest->sensor.identity ? hottest->sensor.name : hottest->source + " " + hottest->sensor.name;
        summary = "hottest " + shown(hottest_name) + " " + number(hottest->value) + " " + unit + beyond;
        if (!down.empty())
            summary += "; " + down;
    }
    verdict.line = std::string("KELVIX ") + state_names[verdict.state] + " - " + one_line(summary) +
                   (performance.empty() ? "" : " |" + performance) + "\n";
    return verdict;
}

std::string unknown_line(const std::string& reason)
{
    return std::string("KELVIX ") + state_names[check_unknown] + " - " + one_line(shown(reason)) + "\n";
}

} // namespace kelvix::host
