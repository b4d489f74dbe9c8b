// One reading as the plugin delivered it: event 36 and its events 37.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvix::host {

// Which sensor of the machine a reading's sensor is, when its source
// describes it (sensor_identity.h). Limits in degrees Celsius.
struct sensor_identity {
    std::string chip;    // "coretemp"
    std::string label;   // the kernel's: "Core 8"; empty when it gives none
    std::string channel; // "temp10"
    std::string device;  // "platform/coretemp.0"
    std::optional<double> max;
    std::optional<double> crit;
    std::optional<double> min;
    std::optional<bool> alarm;
    // The device was runtime-suspended and left asleep: the reading's value
    // for it is a placeholder (the publisher's 0), not a temperature.
    bool asleep = false;
};

struct sensor_report {
    std::int32_t index = 0; // from 1, as the plugin numbers them
    std::string name;
    double temperature = 0.0; // degrees Celsius
    double load = 0.0;        // 0 when the source reports none
    std::optional<sensor_identity> identity;

    // Its device sleeps: `temperature` is the reading's placeholder.
    bool asleep() const { return identity && identity->asleep; }
};

// A sensor the source describes beside its entries (a CPU package's own
// temperature), with its value when described.
struct extra_sensor {
    sensor_identity identity;
    double temperature = 0.0;
};

// Why a sensor the source describes is not among the reading's entries.
enum class left_out_reason {
    full,     // no room: the record or the plugin's reading held no more
    excluded, // left out by the publisher's --only/--skip
};

// A sensor of the machine the reading does not hold, with its value when
// described.
struct left_out_sensor {
    sensor_identity identity;
    double temperature = 0.0;
    left_out_reason reason = left_out_reason::full;
};

// A fan or a voltage of SpeedFan's record (its slot among the record's fans
// or voltages), read from the record itself so that its value is the
// record's latest. The identity's limits are in the value's unit (RPM,
// volts); without a description (Windows, or a description of another
// record) there is none.
struct record_reading {
    int slot = 0;       // from 1
    double value = 0.0; // RPM for a fan, volts for a voltage
    std::optional<sensor_identity> identity;

    bool asleep() const { return identity && identity->asleep; }
};

struct reading_report {
    std::string source;
    std::vector<sensor_report> sensors;
    // Set when the source's description of this very reading was found.
    bool described = false;
    std::vector<extra_sensor> extras;
    std::vector<left_out_sensor> left_out;
    std::size_t not_shown = 0; // the machine's sensors this reading does not hold
    // SpeedFan's record's fans and voltages; empty for the other sources.
    std::vector<record_reading> fans;
    std::vector<record_reading> voltages;
};

} // namespace kelvix::host
