#include "openmetrics.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "kelvix_contracts/display_text.h"
#include "metric_labels.h"
#include "output_format.h"

namespace kelvix::host {

const char* const exposition_content_type = "text/plain; version=0.0.4; charset=utf-8";

namespace {

// Label values are UTF-8 (one invalid byte and a scraper rejects the whole
// exposition), then escape backslash, double quote and newline; other
// control characters are legal but unreadable in a dashboard, so they
// become '?'.
std::string label_value(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : display::valid_utf8(text)) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else if (c == '\n') escaped += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) escaped += '?';
        else escaped += c;
    }
    return escaped;
}

// Comments end at the line's end: a reason must stay on one line, in UTF-8.
std::string comment_text(const std::string& text) {
    std::string flat = display::valid_utf8(text);
    for (char& c : flat)
        if (c == '\n' || c == '\r') c = ' ';
    return flat;
}

// The plugin's values are floats widened to double: the shortest text that
// reads back as the same float.
std::string sample_value(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    const float narrowed = static_cast<float>(value);
    if (std::isinf(narrowed)) return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, narrowed);
    return std::string(text, written.ptr);
}

std::string exact_value(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

struct sensor_sample {
    const source_reading& source;
    const sensor_report& sensor;
    const sensor_metric_details& description;
};

std::string sensor_labels(const sensor_sample& s) {
    std::string labels = "source=\"" + label_value(s.source.source) + "\",index=\"" +
                         std::to_string(s.sensor.index) + "\",sensor=\"" + label_value(s.sensor.name) + "\"";
    for (const auto& [name, value] : s.description.labels) labels += "," + name + "=\"" + label_value(value) + "\"";
    return "{" + labels + "}";
}

void family_header(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

// One family of per-sensor samples; written only when some sensor has a value.
void sensor_family(std::string& out, const std::vector<sensor_sample>& samples, const char* name, const char* help,
                   const std::function<std::optional<double>(const sensor_sample&)>& value_of) {
    std::string lines;
    for (const sensor_sample& s : samples) {
        const std::optional<double> value = value_of(s);
        if (value) lines += std::string(name) + sensor_labels(s) + " " + sample_value(*value) + "\n";
    }
    if (lines.empty()) return;
    family_header(out, name, help);
    out += lines;
}

} // namespace

std::string format_exposition(const std::vector<source_reading>& sources) {
    std::string out;
    for (const source_reading& s : sources)
        if (!s.up) out += "# kelvix: source " + comment_text(s.source) + " is down: " + comment_text(s.failure) + "\n";

    family_header(out, "kelvix_source_up", "Whether the last reading of the source came (1) or not (0).");
    for (const source_reading& s : sources)
        out += "kelvix_source_up{source=\"" + label_value(s.source) + "\"} " + (s.up ? "1" : "0") + "\n";

    family_header(out, "kelvix_reading_timestamp_seconds",
                  "When the last outcome of the source arrived, in seconds since 1970.");
    for (const source_reading& s : sources)
        out += "kelvix_reading_timestamp_seconds{source=\"" + label_value(s.source) + "\"} " +
               exact_value(s.unix_time) + "\n";

    // Descriptions are looked up once and kept beside their sensors.
    std::vector<sensor_metric_details> descriptions;
    for (const source_reading& s : sources)
        if (s.up)
            for (const sensor_report& sensor : s.reading.sensors) descriptions.push_back(describe_sensor(s.source, sensor));
    std::vector<sensor_sample> samples;
    std::size_t next = 0;
    for (const source_reading& s : sources)
        if (s.up)
            for (const sensor_report& sensor : s.reading.sensors) samples.push_back({s, sensor, descriptions[next++]});

    sensor_family(out, samples, "kelvix_temperature_celsius", "Temperature of the sensor in degrees Celsius.",
                  [](const sensor_sample& s) { return std::optional<double>(s.sensor.temperature); });
    sensor_family(out, samples, "kelvix_load_ratio", "Load of the CPU core the sensor measures, from 0 to 1.",
                  [](const sensor_sample& s) {
                      return source_reports_load(s.source.source) ? std::optional<double>(s.sensor.load / 100.0)
                                                                  : std::nullopt;
                  });
    sensor_family(out, samples, "kelvix_temperature_max_celsius", "High limit of the sensor in degrees Celsius.",
                  [](const sensor_sample& s) { return s.description.max_celsius; });
    sensor_family(out, samples, "kelvix_temperature_crit_celsius",
                  "Critical limit of the sensor in degrees Celsius.",
                  [](const sensor_sample& s) { return s.description.crit_celsius; });
    return out;
}

} // namespace kelvix::host
