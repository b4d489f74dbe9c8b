// SpeedFan's record's fans and voltages. The plugin's events carry its
// temperatures only, so the host reads the other two tables from the record
// itself: their values are the record's latest on every reading. Names,
// limits and alarms come from the description beside the record when it
// belongs to the same generation; without one (Windows, a real SpeedFan)
// the fans and voltages are named by slot ("fan_2", "volt_5").
#pragma once

#include "reading_report.h"

#include "kelvix_contracts/sensor_description.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvix::host {

// The record's fan and voltage tables as read.
struct record_tables {
    std::uint32_t generation = 0;
    std::vector<double> fans;     // RPM
    std::vector<double> voltages; // volts
};

// The tables of the record's bytes (at least its 402); counts beyond the
// tables' 32 slots are cut to 32.
record_tables parse_record_tables(const unsigned char* record);

// Reads the record now; nothing when there is none to read.
std::optional<record_tables> read_record_tables();

// Sets `reading`'s fans and voltages from `tables`, each slot with its
// description's identity when `description` is of the tables' generation.
void attach_record_readings(reading_report& reading, const record_tables& tables,
                            const providers::sensor_description* description);

// What the host does after each reading: the description found for it is
// attached (attach_description), and for a SpeedFan reading the record's
// fans and voltages are read and attached; other sources have none.
void describe_reading(reading_report& reading, const std::optional<providers::sensor_description>& description);

} // namespace kelvix::host
