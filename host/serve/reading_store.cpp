#include "serve/reading_store.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "openmetrics.h"
#include "output_format.h"

namespace kelvix::host::serve {
namespace {

std::string compact_number(double value) {
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed)) return "null";
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, narrowed);
    return std::string(text, written.ptr);
}

// One round of the chart: the temperatures of each source that was up, in
// index order.
std::string history_entry(const std::vector<source_reading>& round, double time) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", time);
    std::string entry = std::string("{\"time\":") + stamp + ",\"temperatures\":{";
    bool first = true;
    for (const source_reading& s : round) {
        if (!s.up) continue;
        std::string values;
        for (const sensor_report& sensor : s.reading.sensors)
            values += (values.empty() ? "" : ",") + compact_number(sensor.temperature);
        entry += (first ? "" : ",") + json_quoted(s.source) + ":[" + values + "]";
        first = false;
    }
    return entry + "}}";
}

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
    empty->readings_json = "[]";
    empty->history_json = "[]";
    latest_ = std::move(empty);
}

void reading_store::publish(const std::vector<source_reading>& round) {
    auto bodies = std::make_shared<served_bodies>();
    bodies->metrics = format_exposition(round);
    std::string readings = "[";
    double newest = 0;
    for (const source_reading& s : round) {
        if (readings.size() > 1) readings += ',';
        std::string object = s.up ? format_json(s.reading, temperature_unit::celsius, s.unix_time)
                                  : format_json_error(s.source, s.failure, s.unix_time);
        object.pop_back(); // the line's newline
        readings += object;
        if (s.unix_time > newest) newest = s.unix_time;
    }
    bodies->readings_json = readings + "]";

    history_.push_back(history_entry(round, newest));
    while (history_.size() > history_rounds_) history_.pop_front();
    bodies->history_json = joined(history_);
    bodies->round = ++rounds_;
    if (compress_) {
        bodies->metrics_gzip = compress_(bodies->metrics);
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
