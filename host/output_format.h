// How kelvix-host shows a reading: a table for people, JSON lines for scripts.
#pragma once

#include <string>

#include "reading_report.h"

namespace kelvix::host {

enum class temperature_unit { celsius, fahrenheit };

// A heading line with the source, then one row per sensor: index, name,
// temperature with one decimal and its unit, and the load where the source
// reports one. Ends with a newline.
std::string format_table(const reading_report& reading, temperature_unit unit);

// One JSON object on one line, ending with a newline:
// {"source":..,"unit":"C"|"F","sensors":[{"index":..,"name":..,"temperature":..,"load":..|null}]}
std::string format_json(const reading_report& reading, temperature_unit unit);

} // namespace kelvix::host
