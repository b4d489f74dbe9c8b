// The latest word from one source: its reading, or why there is none. What
// the exposition, the server and the check are made from.
#pragma once

#include "reading_report.h"

#include <string>

namespace kelvix::host {

struct source_reading {
    std::string source;  // the interface name asked for
    bool up = false;     // a reading came
    std::string failure; // why not, when it did not
    reading_report reading;
    double unix_time = 0; // seconds since 1970 (UTC), when the outcome arrived
};

// Seconds since 1970 (UTC), with milliseconds.
double unix_time_now();

} // namespace kelvix::host
