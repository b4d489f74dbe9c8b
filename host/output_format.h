// How kelvix-host shows a reading to people: a table.
#pragma once

#include "plugin_sources.h" // source_reports_load
#include "reading_report.h"

#include <string>

namespace kelvix::host {

enum class temperature_unit { celsius, fahrenheit };

// A heading line with the source, then one row per sensor: index, name,
// temperature with one decimal and its unit, and the load where the source
// reports one; where the source describes its sensors, also the sensor
// ("coretemp Core 8") and its limits, then the described extras ("also")
// and how many of the machine's sensors the reading does not hold. Ends
// with a newline. SpeedFan's fans and voltages follow, each in a section of
// its own (slot, name, RPM or volts, limits).
std::string format_table(const reading_report& reading, temperature_unit unit);

// The JSON forms of a reading are in reading_json.h.

} // namespace kelvix::host
