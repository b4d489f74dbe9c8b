// What a long run (--serve, --watch) logs about its sources: a change of
// state only, so that a source down for a day writes one line, not one per
// interval. A source goes down with a reason, comes up again, or stays down
// for another reason, which is a change too.
#pragma once

#include <map>
#include <string>

namespace kelvix::host {

class source_state_log {
public:
    // The line to log for this outcome of `source`, or empty when its state
    // is the one last logged. A source first seen up logs nothing.
    std::string note(const std::string& source, bool up, const std::string& failure);

private:
    std::map<std::string, std::string> down_; // source -> the reason logged
};

} // namespace kelvix::host
