// Command line of kelvix-sfpublish.
#pragma once

#include "kelvix_contracts/sensor_selection.h"

#include <string>

namespace kelvix::providers {

struct publish_options {
    bool once = false;             // --once: publish a single time and leave the record
    double interval_seconds = 2.0; // --interval SECONDS between refreshes
    bool help = false;             // --help
    bool version = false;          // --version
    bool list = false;             // --list: show every sensor and its slot, publish nothing
    sensor_patterns patterns;      // --only PATTERN, --skip PATTERN (each repeatable)
};

// False, with `error` set, for an unknown option or a bad value.
bool parse_publish_options(int argc, char** argv, publish_options& options, std::string& error);

extern const char* const publish_usage;

} // namespace kelvix::providers
