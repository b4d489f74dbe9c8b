#include "sensor_name.h"

#include <cstdarg>
#include <cstdio>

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
