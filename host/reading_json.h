// kelvix-host's JSON (--json lines, /readings.json, /history.json), written
// by nlohmann-json: outside text is repaired to valid UTF-8 first and then
// escaped by the library, so every line parses whatever the labels hold.
#pragma once

#include "output_format.h"
#include "reading_report.h"

#include <nlohmann/json.hpp>
#include <string>

namespace kelvix::host {

// Keys stay in the order they are written, as documented below.
using json = nlohmann::ordered_json;

// Outside bytes as a JSON string: ill-formed UTF-8 becomes U+FFFD.
json json_text(const std::string& bytes);

// A plugin value (a 32-bit float widened to double) as the shortest number
// that reads back as the same float; null where JSON has no number
// (infinities, NaN).
json json_float(double value);

// Seconds since 1970 to the millisecond.
json json_seconds(double unix_time);

// Compact, on one line.
std::string json_dump(const json& value);

// {"source":..,"time":..,"unit":"C"|"F","sensors":[{"index":..,"name":..,"temperature":..,"load":..|null}]}
// `unix_time` is when the reading arrived, in seconds since 1970 (UTC).
// With a description, each described sensor also has "chip", "label",
// "device", "max" and "crit" (null when the kernel gives none), and the
// object "extra" (described sensors beside the entries, same fields and
// "temperature") and "not_shown" (the count the reading does not hold).
// SpeedFan's readings also have "fans" and "voltages": {"name","chip",
// "device","channel","label","value" (RPM, volts),"min","max","alarm",
// "slot"}, chip to label empty and limits null where undescribed.
json reading_object(const reading_report& reading, temperature_unit unit, double unix_time);

// A reading that did not come: {"source":..,"time":..,"error":..}
json error_object(const std::string& source, const std::string& error, double unix_time);

// The two as lines, ending with a newline.
std::string format_json(const reading_report& reading, temperature_unit unit, double unix_time);
std::string format_json_error(const std::string& source, const std::string& error, double unix_time);

} // namespace kelvix::host
