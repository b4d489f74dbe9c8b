// The page at /: each source's sensors and a chart of the last minutes,
// refreshed from /readings.json without reloading. Plain script, served from
// the binary, fetching nothing but this server's own paths.
#pragma once

#include <string>

namespace kelvix::host::serve {

// `interval_seconds`: how often the page asks for the latest readings.
// `history_seconds`: how far back its chart reaches.
std::string live_page(double interval_seconds, double history_seconds);

} // namespace kelvix::host::serve
