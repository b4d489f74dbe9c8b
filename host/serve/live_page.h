// The page at /: each source's sensors with their limits and state, and a
// chart of the history, refreshed from /readings.json without reloading; a
// banner when the values shown are stale. Plain script, served from the
// binary, fetching nothing but this server's own paths.
#pragma once

#include <string>

namespace kelvix::host::serve {

struct live_page_settings {
    double interval_seconds = 1;     // how often the page asks for the latest readings
    double history_seconds = 600;    // how far back its chart reaches
    double history_step_seconds = 1; // the least time between two rounds it keeps
    double stale_seconds = 10;       // a newest reading this much older than the server's clock is stale
};

std::string live_page(const live_page_settings& settings);

inline std::string live_page(double interval_seconds, double history_seconds)
{
    return live_page({interval_seconds, history_seconds, interval_seconds, 3 * interval_seconds + 10});
}

} // namespace kelvix::host::serve
