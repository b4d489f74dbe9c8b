// One reading of each source in turn, through one plugin session. The plugin
// reads one source at a time, so the sources are asked one after another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "plugin_session.h"
#include "source_reading.h"

namespace kelvix::host {

// The interface chosen with --interface, or every source the plugin has
// ("generic" is another name of "coretemp", so it is left out).
std::vector<std::string> sources_to_read(const host_options& options);

// Selects `source` and takes one reading of it. `stopped` is set when Ctrl-C
// arrived, or the plugin takes no requests at all: then the result is not a
// word from the source.
source_reading read_source(plugin_session& session, const std::string& source, std::uint32_t timeout_ms,
                           bool& stopped);

} // namespace kelvix::host
