#pragma once

#include "reading.h"

#include <cstring>

namespace kelvix::sources {

// Writes a printf-style name into a sensor's name field: at most 259
// characters, always NUL-terminated.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void format_sensor_name(char (&name)[sensor_name_size], const char* format, ...);

} // namespace kelvix::sources

namespace kelvix::sources {

// The bytes a table's longest name takes, its NUL included: the prefix and
// the decimal digits of the table's last number.
constexpr std::size_t table_name_size(const char* prefix, int last)
{
    std::size_t size = 1;
    while (prefix[size - 1] != '\0')
        ++size;
    do {
        ++size;
        last /= 10;
    } while (last != 0);
    return size;
}

// The names the readers give their sensors, formatted once (when the module
// loads) instead of for every reading: "speedfan_1".., "core 1".., "GPU 0"...
// They are the only names readers write, and each ends within
// sensor_name_written bytes: the queue and the worker's clear touch no more
// of a name field than that. The tables' definitions check it at build.
class sensor_name_table {
public:
    // Names every sensor slot `prefix` and a number: first, first + 1, ...
    sensor_name_table(const char* prefix, int first);
    // Writes name i into a sensor's (zeroed) name field. Inline: readers
    // call it once per sensor.
    void copy_to(char (&name)[sensor_name_size], int i) const { std::memcpy(name, names_[i], longest); }

private:
    static constexpr std::size_t longest = sensor_name_written; // with the NUL
    char names_[max_sensors][longest] = {};
};

extern const sensor_name_table speedfan_names; // speedfan_1 ... speedfan_32
extern const sensor_name_table core_names;     // core 1 ... core 32
extern const sensor_name_table gpu_names;      // GPU 0 ... GPU 31

} // namespace kelvix::sources
