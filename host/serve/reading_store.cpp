#include "serve/reading_store.h"

#include <utility>

#include "kelvix_contracts/display_text.h"
#include "openmetrics.h"
#include "reading_json.h"

namespace kelvix::host::serve {
namespace {

// One round of the chart: the temperatures of each source that was up, in
// index order.
std::string history_entry(const std::vector<source_reading>& round, double time) {
    json temperatures = json::object();
    for (const source_reading& s : round) {
        if (!s.up) continue;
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
std::string joined(const std::deque<std::string>& entries) {
    std::size_t size = 2;
    for (const std::string& e : entries) size += e.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ',';
        out += entries[i];
    }
    return out + "]";
}

} // namespace

reading_store::reading_store(std::size_t history_rounds)
    : history_rounds_(history_rounds == 0 ? 1 : history_rounds) {
    auto empty = std::make_shared<served_bodies>();
    empty->metrics = "# kelvix: no reading has been taken yet\n";
    empty->openmetrics = "# EOF\n";
    empty->readings_json = "[]";
    empty->history_json = "[]";
    latest_ = std::move(empty);
}

void reading_store::publish(const std::vector<source_reading>& round) {
    auto bodies = std::make_shared<served_bodies>();
    bodies->metrics = format_exposition(round, exposition_format::prometheus_text);
    bodies->openmetrics = format_exposition(round, exposition_format::openmetrics);
    json readings = json::array();
    double newest = 0;
    for (const source_reading& s : round) {
        readings.push_back(s.up ? reading_object(s.reading, temperature_unit::celsius, s.unix_time)
                                : error_object(s.source, s.failure, s.unix_time));
        if (s.unix_time > newest) newest = s.unix_time;
    }
    bodies->readings_json = json_dump(readings);

    history_.push_back(history_entry(round, newest));
    while (history_.size() > history_rounds_) history_.pop_front();
    bodies->history_json = joined(history_);
    bodies->round = ++rounds_;
    if (compress_) {
        bodies->metrics_gzip = compress_(bodies->metrics);
        bodies->openmetrics_gzip = compress_(bodies->openmetrics);
        bodies->readings_json_gzip = compress_(bodies->readings_json);
        bodies->history_json_gzip = compress_(bodies->history_json);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = std::move(bodies);
}

std::shared_ptr<const served_bodies> reading_store::latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

} // namespace kelvix::host::serve
