#include "reading_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "kelvix_contracts/display_text.h"

namespace kelvix::host {
namespace {

double in_unit(double celsius, temperature_unit unit) {
    return unit == temperature_unit::fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

json optional_float(const std::optional<double>& value, temperature_unit unit) {
    return value ? json_float(in_unit(*value, unit)) : json(nullptr);
}

void add_identity(json& object, const sensor_identity& identity, temperature_unit unit) {
    object["chip"] = json_text(identity.chip);
    object["label"] = json_text(identity.label);
    object["device"] = json_text(identity.device);
    object["max"] = optional_float(identity.max, unit);
    object["crit"] = optional_float(identity.crit, unit);
}

} // namespace

json json_text(const std::string& bytes) { return display::valid_utf8(bytes); }

// The float's shortest text, read back as the double nearest to it: that
// double's own shortest text, which the library writes, is the same digits.
// Whole values are written as integers ("42", not "42.0"), as the float's
// shortest text has them.
json json_float(double value) {
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed)) return nullptr;
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, narrowed);
    double shortest = 0;
    std::from_chars(text, written.ptr, shortest);
    constexpr double exact_integers = 9007199254740992.0; // 2^53
    if (std::trunc(shortest) == shortest && std::fabs(shortest) < exact_integers)
        return static_cast<std::int64_t>(shortest);
    return shortest;
}

json json_seconds(double unix_time) { return std::round(unix_time * 1000.0) / 1000.0; }

std::string json_dump(const json& value) {
    // Every string is repaired on the way in; replacing here only keeps a
    // missed one from throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json reading_object(const reading_report& reading, temperature_unit unit, double unix_time) {
    const bool with_load = source_reports_load(reading.source);
    json object = json::object();
    object["source"] = json_text(reading.source);
    object["time"] = json_seconds(unix_time);
    object["unit"] = unit == temperature_unit::fahrenheit ? "F" : "C";
    json sensors = json::array();
    for (const sensor_report& sensor : reading.sensors) {
        json entry = json::object();
        entry["index"] = sensor.index;
        entry["name"] = json_text(sensor.name);
        entry["temperature"] = json_float(in_unit(sensor.temperature, unit));
        entry["load"] = with_load ? json_float(sensor.load) : json(nullptr);
        if (sensor.identity) add_identity(entry, *sensor.identity, unit);
        sensors.push_back(std::move(entry));
    }
    object["sensors"] = std::move(sensors);
    if (reading.described) {
        json extras = json::array();
        for (const extra_sensor& extra : reading.extras) {
            json entry = json::object();
            entry["temperature"] = json_float(in_unit(extra.temperature, unit));
            add_identity(entry, extra.identity, unit);
            extras.push_back(std::move(entry));
        }
        object["extra"] = std::move(extras);
        object["not_shown"] = reading.not_shown;
    }
    return object;
}

json error_object(const std::string& source, const std::string& error, double unix_time) {
    json object = json::object();
    object["source"] = json_text(source);
    object["time"] = json_seconds(unix_time);
    object["error"] = json_text(error);
    return object;
}

std::string format_json(const reading_report& reading, temperature_unit unit, double unix_time) {
    return json_dump(reading_object(reading, unit, unix_time)) + "\n";
}

std::string format_json_error(const std::string& source, const std::string& error, double unix_time) {
    return json_dump(error_object(source, error, unix_time)) + "\n";
}

} // namespace kelvix::host
