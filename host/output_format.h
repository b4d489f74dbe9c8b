// How kelvix-host shows a reading: a table for people, JSON lines for scripts.
#pragma once

#include <string>

#include "reading_report.h"

namespace kelvix::host {

enum class temperature_unit { celsius, fahrenheit };

// A heading line with the source, then one row per sensor: index, name,
// temperature with one decimal and its unit, and the load where the source
// reports one; where the source describes its sensors, also the sensor
// ("coretemp Core 8") and its limits, then the described extras ("also")
// and how many of the machine's sensors the reading does not hold. Ends
// with a newline.
std::string format_table(const reading_report& reading, temperature_unit unit);

// One JSON object on one line, ending with a newline:
// {"source":..,"unit":"C"|"F","sensors":[{"index":..,"name":..,"temperature":..,"load":..|null}]}
// With a description, each described sensor also has "chip", "label",
// "device", "max" and "crit" (null when the kernel gives none), and the
// object "extra" (described sensors beside the entries, same fields and
// "temperature") and "not_shown" (the count the reading does not hold).
std::string format_json(const reading_report& reading, temperature_unit unit);

} // namespace kelvix::host
