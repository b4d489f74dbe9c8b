// One sample of one temperature source.
#pragma once

#include "strtool.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvix {

constexpr int max_sensors = 32;
constexpr std::size_t sensor_name_size = 260; // 259 characters and a NUL
// The most of a name field any reader writes, NUL included: the readers
// name their sensors only from tables of short names (sources/sensor_name.h),
// whose definitions fail to build when a name would not end within it, so
// past this a name field is always zero, and clearing or copying a sensor
// need not touch the rest of it.
constexpr std::size_t sensor_name_written = 16;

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
    // they fill) and whose names end within sensor_name_written: only what
    // the readers wrote is cleared.
    void clear_filled_sensors()
    {
        for (std::size_t i = 0, n = filled(); i < n; ++i)
            clear(sensors[i]);
        sensor_count = 0;
    }

    // How many slots a reader filled, within 0 to 32 whatever the count says.
    std::size_t filled() const
    {
        return static_cast<std::size_t>(sensor_count < 0 ? 0
                                                         : (sensor_count > max_sensors ? max_sensors : sensor_count));
    }

private:
    static void clear(sensor& s)
    {
        std::memset(s.name, 0, sensor_name_written);
        s.temperature = 0.0f;
        s.load = 0.0f;
    }
    unsigned char* block() { return reinterpret_cast<unsigned char*>(this) + block_offset(); }
};

} // namespace kelvix
