#pragma once

#include "reading.h"

namespace kelvix::sources {

// Writes a printf-style name into a sensor's name field: at most 259
// characters, always NUL-terminated.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void format_sensor_name(char (&name)[sensor_name_size], const char* format, ...);

} // namespace kelvix::sources
