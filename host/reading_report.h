// One reading as the plugin delivered it: event 36 and its events 37.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvix::host {

struct sensor_report {
    std::int32_t index = 0; // from 1, as the plugin numbers them
    std::string name;
    double temperature = 0.0; // degrees Celsius
    double load = 0.0;        // 0 when the source reports none
};

struct reading_report {
    std::string source;
    std::vector<sensor_report> sensors;
};

} // namespace kelvix::host
