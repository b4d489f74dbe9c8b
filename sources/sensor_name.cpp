#include "sensor_name.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
        // A name cut here would reach the host shortened: a table of names
        // the build did not check ends the load instead, as a failed set-up
        // does.
        if (std::strlen(name) >= longest)
            std::abort();
        std::memcpy(names_[i], name, longest - 1);
    }
}

namespace {
constexpr char speedfan_prefix[] = "speedfan_";
constexpr char core_prefix[] = "core ";
constexpr char gpu_prefix[] = "GPU ";
constexpr int speedfan_first = 1, core_first = 1, gpu_first = 0;

// A table's names, first to first + 31, end within the bytes the queue
// carries.
constexpr bool table_fits(const char* prefix, int first)
{
    return table_name_size(prefix, first + max_sensors - 1) <= sensor_name_written;
}
static_assert(table_fits(speedfan_prefix, speedfan_first), "SpeedFan's sensor names fit the bytes the queue carries");
static_assert(table_fits(core_prefix, core_first), "Core Temp's sensor names fit the bytes the queue carries");
static_assert(table_fits(gpu_prefix, gpu_first), "the GPU's sensor names fit the bytes the queue carries");
static_assert(table_name_size("speedfan_", 32) == 12, "a table name's size counts its NUL");
} // namespace

const sensor_name_table speedfan_names(speedfan_prefix, speedfan_first);
const sensor_name_table core_names(core_prefix, core_first);
const sensor_name_table gpu_names(gpu_prefix, gpu_first);

} // namespace kelvix::sources
