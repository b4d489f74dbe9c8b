// The server's latest readings, rendered once per round into the bodies it
// answers with. Requests take the current bodies under a short lock and never
// wait for a source: the reading loop renders before it swaps them in.
#pragma once

#include "source_reading.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvix::host::serve {

struct served_bodies {
    std::uint64_t round = 0;   // rounds published so far; 0 before the first
    std::string metrics;       // the Prometheus text exposition (0.0.4)
    std::string openmetrics;   // the same metrics in OpenMetrics 1.0
    std::string readings_json; // a JSON array: the --json object (or error object) of each source
    std::string history_json;  // a JSON array of rounds: {"time":..,"temperatures":{"SOURCE":[..]}}
    // The same bodies gzip-compressed, when the store was given a compressor;
    // empty otherwise.
    std::string metrics_gzip;
    std::string openmetrics_gzip;
    std::string readings_json_gzip;
    std::string history_json_gzip;
};

// Compresses a body; empty when it cannot.
using body_compressor = std::function<std::string(const std::string& body)>;

// How much /history.json keeps at an interval: at least `span_seconds` of
// rounds (ten minutes, or ten rounds when rounds are longer), one round in
// every `every` so that no interval keeps more than about 1,200 of them.
// Each round lasts at least the interval, so `rounds` kept rounds, `every`
// rounds apart, span at least `span_seconds`.
struct history_plan {
    double span_seconds = 600;
    std::size_t every = 1;
    std::size_t rounds = 601;
};
history_plan plan_history(double interval_seconds);

class reading_store {
public:
    // `history_rounds`: how many rounds /history.json keeps; `every`: it
    // keeps the first round and then one in every `every` (1: all of them).
    explicit reading_store(std::size_t history_rounds, std::size_t every = 1);
    explicit reading_store(const history_plan& plan) : reading_store(plan.rounds, plan.every) {}

    // Each round is compressed once, as it is published, by `compress`;
    // set before the first round.
    void set_compressor(body_compressor compress) { compress_ = std::move(compress); }

    // Renders a round of readings and makes it the latest.
    void publish(const std::vector<source_reading>& round);

    // The latest bodies; before the first round, bodies that say so.
    std::shared_ptr<const served_bodies> latest() const;

private:
    std::size_t history_rounds_;
    std::size_t every_;
    std::uint64_t rounds_ = 0; // touched by the reading loop only
    std::string history_json_; // the kept rounds joined, as last rendered
    std::string history_json_gzip_;
    body_compressor compress_;
    std::deque<std::string> history_; // touched by the reading loop only
    mutable std::mutex mutex_;        // guards latest_
    std::shared_ptr<const served_bodies> latest_;
};

} // namespace kelvix::host::serve
