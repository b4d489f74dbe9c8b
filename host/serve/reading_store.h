// The server's latest readings, rendered once per round into the bodies it
// answers with. Requests take the current bodies under a short lock and never
// wait for a source: the reading loop renders before it swaps them in.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "source_reading.h"

namespace kelvix::host::serve {

struct served_bodies {
    std::string metrics;       // the text exposition
    std::string readings_json; // a JSON array: the --json object (or error object) of each source
    std::string history_json;  // a JSON array of rounds: {"time":..,"temperatures":{"SOURCE":[..]}}
};

class reading_store {
public:
    // `history_rounds`: how many rounds /history.json keeps.
    explicit reading_store(std::size_t history_rounds);

    // Renders a round of readings and makes it the latest.
    void publish(const std::vector<source_reading>& round);

    // The latest bodies; before the first round, bodies that say so.
    std::shared_ptr<const served_bodies> latest() const;

private:
    std::size_t history_rounds_;
    std::deque<std::string> history_; // touched by the reading loop only
    mutable std::mutex mutex_;        // guards latest_
    std::shared_ptr<const served_bodies> latest_;
};

} // namespace kelvix::host::serve
