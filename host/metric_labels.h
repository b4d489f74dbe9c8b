// What the metrics say about a sensor beyond its name and value: the chip it
// sits on, the kernel's label, the device, its limits, taken from the
// sensor's description when its source gives one. The exposition and the
// server take every such detail from here, so adding one is a change here.
#pragma once

#include "machine_sensors.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvix::host {

struct sensor_metric_details {
    // Extra labels of the sensor's samples ("chip", "label", "device"), in
    // the order they are shown.
    std::vector<std::pair<std::string, std::string>> labels;
    std::optional<double> max_celsius;  // the sensor's high limit
    std::optional<double> crit_celsius; // its critical limit
    std::optional<bool> alarm;          // the chip's alarm flags, where it has them
};

// From the sensor's identity (attach_description); nothing without one.
sensor_metric_details describe_sensor(const machine_sensor& sensor);

} // namespace kelvix::host
