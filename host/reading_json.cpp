/*
 * Turns a reading, or the failure to get one, into an ordered JSON object and from there into one
 * line of text. Temperatures and their limits pass through the unit conversion before being
 * narrowed to float precision, while the record's fans and voltages keep their own units. Names
 * for sensors, extras and left-out sensors come from a single list that runs parallel to the
 * reading's three vectors, so their order must agree. The object builders are usable alone; the
 * format functions add the dump and the newline.
 */
#include "reading_json.h"

#include "machine_sensors.h"
#include "plugin_sources.h"

#include "kelvix_contracts/display_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kelvix::host {
namespace {

// Converts only for display, so the reading itself stays in Celsius: 45.5 becomes 113.9 for
// Fahrenheit.
double in_unit(double celsius, temperature_unit unit)
{
    return unit == temperature_unit::fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

// An absent limit becomes null and is never converted, so it cannot show up as 32 degrees
// Fahrenheit.
json optional_float(const std::optional<double>& value, temperature_unit unit)
{
    return value ? json_float(in_unit(*value, unit)) : json(nullptr);
}

// Adds to an object the caller has begun, so these keys follow the ones already written. The
// limits take the same unit as the temperature beside them.
void add_identity(json& object, const sensor_identity& identity, temperature_unit unit)
{
    object["chip"] = json_text(identity.chip);
    object["label"] = json_text(identity.label);
    object["device"] = json_text(identity.device);
    object["channel"] = json_text(identity.channel);
    object["max"] = optional_float(identity.max, unit);
    object["crit"] = optional_float(identity.crit, unit);
    object["alarm"] = identity.alarm ? json(*identity.alarm) : json(nullptr);
    // The temperature beside it stays the reading's placeholder, so that
    // every entry keeps a number; "asleep" says it is none.
    if (identity.asleep)
        object["asleep"] = true;
}

json optional_number(const std::optional<double>& value)
{
    return value ? json_float(value.value()) : json(nullptr);
}

// name, chip, device, channel, label, value, min, max, alarm, slot: the
// same keys for an undescribed slot, empty and null.
json record_array(const std::vector<machine_sensor>& list)
{
    json entries = json::array();
    for (const machine_sensor& entry : list) {
        // One shared empty identity lets the reference below bind without copying, and gives
        // undescribed slots their empty strings and null limits.
        static const sensor_identity undescribed;
        const sensor_identity& identity = entry.identity ? *entry.identity : undescribed;
        json object = json::object();
        object["name"] = json_text(entry.name);
        object["chip"] = json_text(identity.chip);
        object["device"] = json_text(identity.device);
        object["channel"] = json_text(identity.channel);
        object["label"] = json_text(identity.label);
        object["value"] = json_float(entry.value);
        object["min"] = optional_number(identity.min);
        object["max"] = optional_number(identity.max);
        object["alarm"] = identity.alarm ? json(*identity.alarm) : json(nullptr);
        // Slots count from 1, so 0 marks an entry that carries no index.
        object["slot"] = entry.index.value_or(0);
        if (identity.asleep)
            object["asleep"] = true;
        entries.push_back(std::move(object));
    }
    return entries;
}

} // namespace

json json_text(const std::string& bytes)
{
    return display::valid_utf8(bytes);
}

// The float's shortest text, read back as the double nearest to it: that
// double's own shortest text, which the library writes, is the same digits.
// Whole values are written as integers ("42", not "42.0"), as the float's
// shortest text has them.
json json_float(double value)
{
    // Narrowing first drops the digits that widening added: 0.1f arrives as 0.10000000149011612,
    // prints as "0.1" and is read back as the double 0.1.
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed))
        return nullptr;
    // The shortest text of any float fits in 32 characters with room to spare, so to_chars cannot
    // run out of space.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, narrowed);
    double shortest = 0;
    std::from_chars(text, written.ptr, shortest);
    // Below this bound every whole double is exact and fits a 64-bit integer; larger ones stay
    // floating point, which keeps the cast in range.
    constexpr double exact_integers = 9007199254740992.0; // 2^53
    if (std::trunc(shortest) == shortest && std::fabs(shortest) < exact_integers)
        return static_cast<std::int64_t>(shortest);
    return shortest;
}

json json_seconds(double unix_time)
{
    // Kept as a double throughout: json_float would round a present-day time to a multiple of 128
    // seconds.
    return std::round(unix_time * 1000.0) / 1000.0;
}

std::string json_dump(const json& value)
{
    // Every string is repaired on the way in; replacing here only keeps a
    // missed one from throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json reading_object(const reading_report& reading, temperature_unit unit, double unix_time)
{
    // A source without load delivers 0, which would read as an idle machine; null keeps the two
    // apart.
    const bool with_load = source_reports_load(reading.source);
    json object = json::object();
    object["source"] = json_text(reading.source);
    object["time"] = json_seconds(unix_time);
    object["unit"] = unit == temperature_unit::fahrenheit ? "F" : "C";
    // Holds the sensors first, then the extras, then the left-out ones. With 4 sensors and 1
    // extra, extras[0] is named[4] and left_out[0] is named[5].
    const std::vector<machine_sensor> named = machine_sensors(reading, true);
    json sensors = json::array();
    for (std::size_t i = 0; i < reading.sensors.size(); ++i) {
        const sensor_report& sensor = reading.sensors[i];
        json entry = json::object();
        entry["index"] = sensor.index;
        entry["name"] = json_text(sensor.name);
        entry["temperature"] = json_float(in_unit(sensor.temperature, unit));
        entry["load"] = with_load ? json_float(sensor.load) : json(nullptr);
        if (sensor.identity) {
            entry["sensor"] = json_text(named[i].name);
            add_identity(entry, *sensor.identity, unit);
        }
        sensors.push_back(std::move(entry));
    }
    object["sensors"] = std::move(sensors);
    if (reading.described) {
        // Shared by the two lists below, so that an extra and a left-out sensor have the same keys
        // up to the reason.
        const auto described = [&](const machine_sensor& sensor, const sensor_identity& identity) {
            json entry = json::object();
            entry["sensor"] = json_text(sensor.name);
            entry["temperature"] = json_float(in_unit(sensor.temperature, unit));
            add_identity(entry, identity, unit);
            return entry;
        };
        json extras = json::array();
        for (std::size_t i = 0; i < reading.extras.size(); ++i)
            extras.push_back(described(named[reading.sensors.size() + i], reading.extras[i].identity));
        object["extra"] = std::move(extras);
        // The rest of the machine's sensors, with why the reading lacks them.
        json left_out = json::array();
        for (std::size_t i = 0; i < reading.left_out.size(); ++i) {
            json entry =
                described(named[reading.sensors.size() + reading.extras.size() + i], reading.left_out[i].identity);
            entry["reason"] = reading.left_out[i].reason == left_out_reason::excluded ? "excluded" : "full";
            left_out.push_back(std::move(entry));
        }
        object["not_in_reading"] = std::move(left_out);
        object["not_shown"] = reading.not_shown;
    }
    // Independent of the description: without one, both arrays are still written, with their
    // entries unnamed or the arrays empty.
    if (source_has_record_tables(reading.source)) {
        object["fans"] = record_array(machine_fans(reading));
        object["voltages"] = record_array(machine_voltages(reading));
    }
    return object;
}

json error_object(const std::string& source, const std::string& error, double unix_time)
{
    json object = json::object();
    object["source"] = json_text(source);
    object["time"] = json_seconds(unix_time);
    object["error"] = json_text(error);
    return object;
}

std::string format_json(const reading_report& reading, temperature_unit unit, double unix_time)
{
    // The dump escapes line breaks inside strings, so the newline added here is the only one and
    // ends the record.
    return json_dump(reading_object(reading, unit, unix_time)) + "\n";
}

std::string format_json_error(const std::string& source, const std::string& error, double unix_time)
{
    return json_dump(error_object(source, error, unix_time)) + "\n";
}

} // namespace kelvix::host
