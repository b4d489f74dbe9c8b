// The plugin's sources as the host knows them: each one's name, whether its
// readings carry a load per sensor, and where it describes its sensors.
// Every list of source names the host shows or reads comes from here.
#pragma once

#include <string>
#include <vector>

namespace kelvix::host {

// Where a source publishes the description of its readings (see
// description_source.h).
enum class description_kind {
    shared_record,    // a file beside the shared record it is read from
    provider_library, // the provider library the module loaded answers
};

struct source_entry {
    const char* name;  // the plugin's interface option
    bool reports_load; // the CPU's: each sensor has its core's load
    description_kind description;
    const char* description_library; // provider_library: the library's file name
    int round_rank;                  // place in a round of every source; 0: not read
                                     // (an alias of a source the round reads)
};

// Every source the plugin takes, in the plugin's own order.
const std::vector<source_entry>& source_table();

// The entry named `name`; nullptr when the plugin has no such source.
const source_entry* find_source(const std::string& name);

// Whether `source`'s readings carry loads (the table and JSON show them).
bool source_reports_load(const std::string& source);

// Whether `source` is read from a shared record, whose fans and voltages
// the host reads beside the plugin's temperatures (record_readings.h).
bool source_has_record_tables(const std::string& source);

// The sources one round reads when none is chosen, by round_rank.
std::vector<std::string> default_round_sources();

// "a, b, c or d": every name, for messages and the --help text.
std::string source_names_text();

} // namespace kelvix::host
