// Every sensor of the machine a reading knows of, in one list: the plugin's
// entries first (index order), then the sensors its source describes beside
// them (a CPU package's own temperature, the ones the record had no room
// for). Each carries the machine's own name for it ("nct6798 AUXTIN3"),
// made unique within the reading; the metrics, the check and the live page
// show these names.
#pragma once

#include "reading_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvix::host {

struct machine_sensor {
    std::string name;                  // the machine's name; the plugin's when undescribed
    std::optional<std::int32_t> index; // set when the plugin's reading holds it
    std::string plugin_name;           // the plugin's name for it ("speedfan_6"); empty when not held
    double temperature = 0.0;
    double value = 0.0;                        // a fan's RPM, a voltage's volts (machine_fans, machine_voltages)
    double load = 0.0;                         // the entry's, when held
    const sensor_identity* identity = nullptr; // nothing when the source describes none
    bool excluded = false;                     // left out by the publisher's patterns
};

// "nct6798 AUXTIN3"; "jc42 temp1" when the kernel gives no label.
std::string machine_name(const sensor_identity& identity);

// Points into `reading`, which must outlive the list. Excluded sensors are
// listed (marked) only when `with_excluded`.
std::vector<machine_sensor> machine_sensors(const reading_report& reading, bool with_excluded = false);

// SpeedFan's record's fans and voltages, named by the same rules (index:
// the slot); one undescribed is "fan_N" or "volt_N", as the slot.
std::vector<machine_sensor> machine_fans(const reading_report& reading);
std::vector<machine_sensor> machine_voltages(const reading_report& reading);

// What tells one physical sensor from another across sources: the same
// chip channel reached through speedfan and coretemp has the same key.
// Empty when undescribed.
std::string physical_key(const machine_sensor& sensor);

// Whether the sensor's device sleeps, so that its value is no temperature.
inline bool asleep(const machine_sensor& sensor)
{
    return sensor.identity && sensor.identity->asleep;
}

} // namespace kelvix::host
