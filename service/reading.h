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

    // `sensors` and `sensor_count` form one block, cleared and copied whole.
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
        std::memset(sensors, 0, sizeof(sensor) * filled());
        sensor_count = 0;
    }
    // The same result as copying other's whole block, for two readings whose
    // slots past sensor_count are zero: other's filled slots are copied, and
    // only the slots this one filled beyond them are cleared.
    void copy_sensors_from(const reading& other)
    {
        const std::size_t theirs = other.filled();
        const std::size_t mine = filled();
        std::memcpy(sensors, other.sensors, sizeof(sensor) * theirs);
        if (mine > theirs)
            std::memset(sensors + theirs, 0, sizeof(sensor) * (mine - theirs));
        sensor_count = other.sensor_count;
    }

private:
    std::size_t filled() const
    {
        return static_cast<std::size_t>(sensor_count < 0 ? 0 : (sensor_count > max_sensors ? max_sensors : sensor_count));
    }
    unsigned char* block() { return reinterpret_cast<unsigned char*>(this) + block_offset(); }
    const unsigned char* block() const { return reinterpret_cast<const unsigned char*>(this) + block_offset(); }
};

} // namespace kelvix
