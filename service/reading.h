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
// name their sensors from tables of short names (sources/sensor_name.h), so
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

    // `sensors` and `sensor_count` form one block, cleared and copied whole.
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
    // The same result as copying other's whole block, for two such readings:
    // other's filled slots are copied, and the slots this one filled beyond
    // them are cleared. Bytes that already hold their value are not written
    // again: a queue slot was last read on the host's core, and every line
    // written here must first be taken back from there, and then fetched
    // again by the host. Names rarely change between readings of a slot, and
    // values often do not.
    void copy_sensors_from(const reading& other)
    {
        const std::size_t theirs = other.filled();
        const std::size_t mine = filled();
        for (std::size_t i = 0; i < theirs; ++i) {
            sensor& to = sensors[i];
            const sensor& from = other.sensors[i];
            if (std::memcmp(to.name, from.name, sensor_name_written) != 0)
                std::memcpy(to.name, from.name, sensor_name_written);
            if (std::memcmp(&to.temperature, &from.temperature, sizeof to.temperature) != 0)
                to.temperature = from.temperature;
            if (std::memcmp(&to.load, &from.load, sizeof to.load) != 0)
                to.load = from.load;
        }
        for (std::size_t i = theirs; i < mine; ++i)
            clear(sensors[i]);
        if (sensor_count != other.sensor_count)
            sensor_count = other.sensor_count;
    }

private:
    static void clear(sensor& s)
    {
        std::memset(s.name, 0, sensor_name_written);
        s.temperature = 0.0f;
        s.load = 0.0f;
    }
    std::size_t filled() const
    {
        return static_cast<std::size_t>(sensor_count < 0 ? 0 : (sensor_count > max_sensors ? max_sensors : sensor_count));
    }
    unsigned char* block() { return reinterpret_cast<unsigned char*>(this) + block_offset(); }
    const unsigned char* block() const { return reinterpret_cast<const unsigned char*>(this) + block_offset(); }
};

} // namespace kelvix
