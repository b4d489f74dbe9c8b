// One reading of each source in turn, through one plugin session. The plugin
// reads one source at a time, so the sources are asked one after another.
// Every mode reads through here: the one-shot and --watch, --format, --check
// and --serve; what each says of a failure is its own.
#pragma once

#include "command_line.h"
#include "plugin_session.h"
#include "source_reading.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvix::host {

// The interface chosen with --interface, or every source the plugin has
// ("generic" is another name of "coretemp", so it is left out).
std::vector<std::string> sources_to_read(const host_options& options);

// What became of one request, beyond the reading or its failure text.
enum class source_outcome {
    read,
    late,           // only a reading of the source asked before came
    no_such_source, // the plugin has no source of this name
    unreadable,     // the source is not running or its device is absent
    timed_out,
    interrupted,   // Ctrl-C
    refused,       // the plugin takes no reading requests
    cannot_select, // the plugin does not take the option interface
};

struct source_attempt {
    source_reading reading; // up, or `failure` says why not
    source_outcome outcome = source_outcome::timed_out;

    // Not a word from the source: the round ends here.
    bool stops_round() const
    {
        return outcome == source_outcome::interrupted || outcome == source_outcome::refused ||
               outcome == source_outcome::cannot_select;
    }
};

// Takes one reading of `source`, selecting it first. With `select` false
// the caller has chosen it already (or left the plugin's default) and asks
// no other: whatever reading the plugin delivers is this source's.
source_attempt read_source(plugin_session& session, const std::string& source, double timeout_seconds,
                           bool select = true);

// One reading of each of `sources`. `stopped` is set when an attempt ended
// the round (stops_round): then the last reading's failure says why.
std::vector<source_reading> read_round(plugin_session& session, const std::vector<std::string>& sources,
                                       double timeout_seconds, bool& stopped);

} // namespace kelvix::host
