#include "check_mode.h"

#include <cstdio>
#include <set>

#include "kelvix_contracts/display_text.h"
#include "machine_sensors.h"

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
std::string perf_label(const std::string& name) {
    std::string label = "'";
    for (const char c : shown(name)) {
        if (c == '\'') label += "''";
        else if (c == '=' || c == '\n' || c == '\r' || c == '|') label += '_';
        else label += c;
    }
    return label + "'";
}

std::string optional_number(const std::optional<double>& value) { return value ? threshold(*value) : ""; }

std::optional<double> limit_of(const machine_sensor& sensor, own_limit limit) {
    if (!sensor.identity) return std::nullopt;
    return limit == own_limit::max ? sensor.identity->max : sensor.identity->crit;
}

// A threshold in `unit`: the number given, or the sensor's own limit.
std::optional<double> threshold_for(const machine_sensor& sensor, const std::optional<double>& above, own_limit limit,
                                    temperature_unit unit) {
    if (limit == own_limit::none) return above;
    const std::optional<double> own = limit_of(sensor, limit);
    if (!own) return std::nullopt;
    return in_unit(*own, unit);
}

struct judged_sensor {
    std::string source;
    machine_sensor sensor;
    double value = 0; // in the unit shown
    check_state state = check_ok;
    std::string why;  // what made it other than OK
};

} // namespace

check_verdict judge_readings(const std::vector<source_reading>& sources, const check_thresholds& thresholds) {
    const char* const unit = thresholds.unit == temperature_unit::fahrenheit ? "°F" : "°C";
    std::vector<judged_sensor> judged;
    std::set<std::string> seen; // physical sensors judged already
    std::string performance;
    std::string down;
    for (const source_reading& s : sources) {
        if (!s.up) {
            down += (down.empty() ? "" : "; ") + shown(s.source) + " down (" + shown(s.failure) + ")";
            continue;
        }
        for (machine_sensor& sensor : machine_sensors(s.reading)) {
            if (asleep(sensor)) continue; // no temperature to judge
            const std::string key = physical_key(sensor);
            if (!key.empty() && !seen.insert(key).second) continue;
            judged_sensor j;
            j.source = s.source;
            j.value = in_unit(sensor.temperature, thresholds.unit);
            const auto warn = threshold_for(sensor, thresholds.warn_above, thresholds.warn_limit, thresholds.unit);
            const auto crit = threshold_for(sensor, thresholds.crit_above, thresholds.crit_limit, thresholds.unit);
            const bool alarm = sensor.identity && sensor.identity->alarm && *sensor.identity->alarm;
            if (alarm && !thresholds.ignore_alarms) {
                j.state = check_critical;
                j.why = "alarm";
            } else if (crit && j.value > *crit) {
                j.state = check_critical;
                j.why = "above " + threshold(*crit) + " " + unit;
            } else if (warn && j.value > *warn) {
                j.state = check_warning;
                j.why = "above " + threshold(*warn) + " " + unit;
            }
            // Described sensors go by their machine name alone (it names the
            // chip); the plugin's own names keep their source in front.
            performance += " " + perf_label(sensor.identity ? sensor.name : s.source + " " + sensor.name) + "=" +
                           number(j.value) + ";" + optional_number(warn) + ";" + optional_number(crit);
            j.sensor = std::move(sensor);
            judged.push_back(std::move(j));
        }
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
            if (j.value > hottest->value) hottest = &j;
            if (j.state == check_ok) continue;
            if (j.state > verdict.state) verdict.state = j.state;
            // The first few are named; a broken machine's forty would drown the line.
            if (++beyond_count <= 5) beyond += "; " + shown(j.sensor.name) + " " + number(j.value) + " " + unit + " " + j.why;
        }
        if (beyond_count > 5) beyond += "; and " + std::to_string(beyond_count - 5) + " more";
        const std::string hottest_name =
            hottest->sensor.identity ? hottest->sensor.name : hottest->source + " " + hottest->sensor.name;
        summary = "hottest " + shown(hottest_name) + " " + number(hottest->value) + " " + unit + beyond;
        if (!down.empty()) summary += "; " + down;
    }
    for (char& c : summary)
        if (c == '\n' || c == '\r' || c == '|') c = ' ';
    verdict.line = std::string("KELVIX ") + state_names[verdict.state] + " - " + summary +
                   (performance.empty() ? "" : " |" + performance) + "\n";
    return verdict;
}

} // namespace kelvix::host
