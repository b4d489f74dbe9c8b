/*
 * Keeps a map entry for each source that is down, so no entry means up or not yet seen.
 */
#include "source_state_log.h"

namespace kelvix::host {

std::string source_state_log::note(const std::string& source, bool up, const std::string& failure)
{
    const auto found = down_.find(source);
    if (up) {
        if (found == down_.end())
            return {};
        down_.erase(found);
        return "source " + source + " is up again";
    }
    if (found != down_.end() && found->second == failure)
        return {};
    // Replaces an older reason, so the next outcome is compared with this one.
    down_[source] = failure;
    return "source " + source + " is down: " + failure;
}

} // namespace kelvix::host
