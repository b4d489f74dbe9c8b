#include "sensor_name.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvix::sources {

void format_sensor_name(char (&name)[sensor_name_size], const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(name, sensor_name_size, format, arguments);
    va_end(arguments);
    name[sensor_name_size - 1] = '\0';
}

} // namespace kelvix::sources

namespace kelvix::sources {

sensor_name_table::sensor_name_table(const char* prefix, int first)
{
    for (int i = 0; i < max_sensors; ++i) {
        char name[sensor_name_size] = {};
        format_sensor_name(name, "%s%d", prefix, first + i);
        std::memcpy(names_[i], name, longest - 1);
    }
}

const sensor_name_table speedfan_names("speedfan_", 1);
const sensor_name_table core_names("core ", 1);
const sensor_name_table gpu_names("GPU ", 0);

} // namespace kelvix::sources
