#include "serve/reading_store.h"

#include "openmetrics.h"
#include "reading_json.h"

#include "kelvix_contracts/display_text.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvix::host::serve {
namespace {

// One round of the chart: the temperatures of each source that was up, in
// index order.
std::string history_entry(const std::vector<source_reading>& round, double time)
{
    json temperatures = json::object();
    for (const source_reading& s : round) {
        if (!s.up)
            continue;
        json values = json::array();
        for (const sensor_report& sensor : s.reading.sensors) {
            values.push_back(sensor.asleep() ? json(nullptr) : json_float(sensor.temperature)); // asleep: no point
        }
        temperatures[display::valid_utf8(s.source)] = std::move(values);
    }
    json entry = json::object();
    entry["time"] = json_seconds(time);
    entry["temperatures"] = std::move(temperatures);
    return json_dump(entry);
}

// The kept rounds, each written by the library once when it came, as one
// array: joining them costs a copy, not a rewrite of the whole history.
std::string joined(const std::deque<std::string>& entries)
{
    std::size_t size = 2;
    for (const std::string& e : entries)
        size += e.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ',';
        out += entries[i];
    }
    return out + "]";
}

// A count of steps of `step` covering `span`; a quotient a rounding error
// above a whole number is that number.
std::size_t steps_covering(double span, double step)
{
    return static_cast<std::size_t>(std::max(1.0, std::ceil(span / step - 1e-9)));
}

} // namespace

history_plan plan_history(double interval_seconds)
{
    constexpr double shortest_span = 600;
    constexpr double fewest_rounds = 10;
    constexpr double most_kept = 1200;
    history_plan plan;
    const double interval = interval_seconds > 0 ? interval_seconds : 1;
    plan.span_seconds = std::max(shortest_span, fewest_rounds * interval);
    plan.every = steps_covering(plan.span_seconds, most_kept * interval);
    // N rounds span N - 1 gaps.
    plan.rounds = steps_covering(plan.span_seconds, static_cast<double>(plan.every) * interval) + 1;
    return plan;
}

reading_store::reading_store(std::size_t history_rounds, std::size_t every)
    : history_rounds_(history_rounds == 0 ? 1 : history_rounds), every_(every == 0 ? 1 : every)
{
    auto empty = std::make_shared<served_bodies>();
    empty->metrics = "# kelvix: no reading has been taken yet\n";
    empty->openmetrics = "# EOF\n";
    empty->readings_json = "[]";
    empty->history_json = "[]";
    latest_ = std::move(empty);
}

void reading_store::publish(const std::vector<source_reading>& round)
{
    auto bodies = std::make_shared<served_bodies>();
    bodies->metrics = format_exposition(round, exposition_format::prometheus_text);
    bodies->openmetrics = format_exposition(round, exposition_format::openmetrics);
    json readings = json::array();
    double newest = 0;
    for (const source_reading& s : round) {
        readings.push_back(s.up ? reading_object(s.reading, temperature_unit::celsius, s.unix_time)
                                : error_object(s.source, s.failure, s.unix_time));
        if (s.unix_time > newest)
            newest = s.unix_time;
    }
    bodies->readings_json = json_dump(readings);

    // A round the history skips leaves its body as it was: no rejoining or
    // recompressing of the whole history for nothing.
    const bool kept = rounds_ % every_ == 0;
    if (kept) {
        history_.push_back(history_entry(round, newest));
        while (history_.size() > history_rounds_)
            history_.pop_front();
        history_json_ = joined(history_);
        if (compress_)
            history_json_gzip_ = compress_(history_json_);
    }
    bodies->history_json = history_json_;
    bodies->history_json_gzip = history_json_gzip_;
    bodies->round = ++rounds_;
    if (compress_) {
        bodies->metrics_gzip = compress_(bodies->metrics);
        bodies->openmetrics_gzip = compress_(bodies->openmetrics);
        bodies->readings_json_gzip = compress_(bodies->readings_json);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = std::move(bodies);
}

std::shared_ptr<const served_bodies> reading_store::latest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

} // namespace kelvix::host::serve
