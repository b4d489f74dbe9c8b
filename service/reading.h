// One sample of one temperature source.
#pragma once

#include "strtool.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvix {

constexpr int max_sensors = 32;
constexpr std::size_t sensor_name_size = 260; // 259 characters and a NUL

struct sensor {
    char name[sensor_name_size];
    float temperature; // degrees Celsius
    float load;        // 0 when the source reports none
};

struct reading {
    strtool_string source; // auto storage; the interface name it was taken under
    sensor sensors[max_sensors];
    std::int32_t sensor_count;

    // `sensors` and `sensor_count` form one block, cleared whole.
    static constexpr std::size_t block_offset() { return offsetof(reading, sensors); }
    static constexpr std::size_t block_size()
    {
        return offsetof(reading, sensor_count) + sizeof(std::int32_t) - offsetof(reading, sensors);
    }
    void clear_sensors() { std::memset(block(), 0, block_size()); }
    // The same result as clear_sensors() for a reading whose slots past
    // sensor_count are zero (readers fill from slot 0 upward and count what
    // they fill): only the filled slots are written.
    void clear_filled_sensors()
    {
        const std::int32_t filled = sensor_count < 0 ? 0 : (sensor_count > max_sensors ? max_sensors : sensor_count);
        std::memset(sensors, 0, sizeof(sensor) * static_cast<std::size_t>(filled));
        sensor_count = 0;
    }

private:
    unsigned char* block() { return reinterpret_cast<unsigned char*>(this) + block_offset(); }
};

} // namespace kelvix
