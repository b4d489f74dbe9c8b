// How kelvix-host shows a reading: a table for people, JSON lines for scripts.
#pragma once

#include <string>

#include "reading_report.h"

namespace kelvix::host {

enum class temperature_unit { celsius, fahrenheit };

// Only the Core Temp sources carry loads; the others always send 0.
bool source_reports_load(const std::string& source);

// A heading line with the source, then one row per sensor: index, name,
// temperature with one decimal and its unit, and the load where the source
// reports one; where the source describes its sensors, also the sensor
// ("coretemp Core 8") and its limits, then the described extras ("also")
// and how many of the machine's sensors the reading does not hold. Ends
// with a newline.
std::string format_table(const reading_report& reading, temperature_unit unit);

// One JSON object on one line, ending with a newline:
// {"source":..,"time":..,"unit":"C"|"F","sensors":[{"index":..,"name":..,"temperature":..,"load":..|null}]}
// `unix_time` is when the reading arrived, in seconds since 1970 (UTC).
// With a description, each described sensor also has "chip", "label",
// "device", "max" and "crit" (null when the kernel gives none), and the
// object "extra" (described sensors beside the entries, same fields and
// "temperature") and "not_shown" (the count the reading does not hold).
std::string format_json(const reading_report& reading, temperature_unit unit, double unix_time);

// `text` as a JSON string, quoted and escaped.
std::string json_quoted(const std::string& text);

// A reading that did not come, as one JSON line: {"source":..,"time":..,"error":..}
std::string format_json_error(const std::string& source, const std::string& error, double unix_time);

} // namespace kelvix::host
