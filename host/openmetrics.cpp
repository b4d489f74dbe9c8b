/*
 * Writes the readings as one text of metric families, in the Prometheus or the OpenMetrics form.
 * format_exposition appends to a single string in a fixed order: what concerns whole sources, then
 * temperatures, fans and voltages, then the count of sensors not shown. For the sensors it
 * flattens the sources that are up into sensor_sample records and runs sensor_family over that
 * list once per family, with a small function that picks a value or none. So the samples of a
 * family stay together under one header.
 */
#include "openmetrics.h"

#include "machine_sensors.h"
#include "metric_labels.h"
#include "output_format.h"

#include "kelvix_contracts/display_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace kelvix::host {

// Both results are string literals, so the pointer stays valid and is not to be freed.
const char* exposition_content_type(exposition_format format)
{
    return format == exposition_format::openmetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                    : "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

// Label values are UTF-8 (one invalid byte and a scraper rejects the whole
// exposition), then escape backslash, double quote and newline; other
// control characters are legal but unreadable in a dashboard, so they
// become '?'.
std::string label_value(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, match
    // no test below and are copied as they are. The cast to unsigned char matters where char is
    // signed, since those bytes would otherwise be negative and turn into '?'. A tab becomes '?'
    // as well.
    for (const char c : display::valid_utf8(text)) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            escaped += '?';
        else
            escaped += c;
    }
    return escaped;
}

// Comments end at the line's end: a reason must stay on one line, in UTF-8.
std::string comment_text(const std::string& text)
{
    std::string flat = display::valid_utf8(text);
    // One blank for each byte, so "\r\n" leaves two blanks.
    for (char& c : flat)
        if (c == '\n' || c == '\r')
            c = ' ';
    return flat;
}

// The plugin's values are floats widened to double: the shortest text that
// reads back as the same float.
std::string sample_value(double value)
{
    // NaN and the infinities are spelled out here because to_chars would write "nan" and "inf",
    // without the plus sign.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // A float 0.1 widened to double is 0.10000000149011612; narrowed again, it prints as "0.1". A
    // finite double too large for a float, such as 1e39, becomes infinite here, hence the second
    // test.
    const float narrowed = static_cast<float>(value);
    if (std::isinf(narrowed))
        return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of a float fits well within 32 characters, so the error code is not looked
    // at. to_chars writes no terminating zero; the string ends at the returned pointer.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, narrowed);
    return std::string(text, written.ptr);
}

// For timestamps, which sample_value would spoil: near 1700000000 neighbouring floats are 128
// apart. Three decimals keep the milliseconds, so 1700000000.25 gives "1700000000.250".
std::string exact_value(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// `source` refers into the vector passed to format_exposition, so a sample must not outlive that
// vector; the other two members are the sample's own.
struct sensor_sample {
    const source_reading& source;
    machine_sensor sensor;
    sensor_metric_details description;
};

// `sensor` is the machine's name where the source describes it; the
// plugin's own name stays in `plugin_sensor`. A sensor the plugin's reading
// does not hold has an empty index and in_reading="false" (the reading's
// own series carry no in_reading label, as before).
std::string sensor_labels(const sensor_sample& s)
{
    const machine_sensor& sensor = s.sensor;
    // The index is optional, and a missing one still writes the label, as index="". With an index
    // of 2 the text starts {source="...",index="2",sensor="...".
    std::string labels = "source=\"" + label_value(s.source.source) + "\",index=\"" +
                         (sensor.index ? std::to_string(*sensor.index) : std::string()) + "\",sensor=\"" +
                         label_value(sensor.name) + "\"";
    if (sensor.index && sensor.identity)
        labels += ",plugin_sensor=\"" + label_value(sensor.plugin_name) + "\"";
    // Only the values are escaped. A label name added in describe_sensor must therefore be a legal
    // one, and must differ from the names written here.
    for (const auto& [name, value] : s.description.labels)
        labels += "," + name + "=\"" + label_value(value) + "\"";
    if (!sensor.index)
        labels += ",in_reading=\"false\"";
    return "{" + labels + "}";
}

// OpenMetrics wants the unit of a family named with one, and only a unit
// the name ends in: taken from the name, the two cannot disagree.
const char* unit_of(const std::string& name)
{
    // kelvix_fan_min_rpm gives "rpm"; kelvix_temperature_alarm ends in none of these and gives
    // null, so it gets no UNIT line. A family with a new unit needs that unit in this list.
    for (const char* unit : {"celsius", "seconds", "ratio", "volts", "rpm"}) {
        const std::string suffix = std::string("_") + unit;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return unit;
    }
    return nullptr;
}

// Every family is a gauge: nothing here counts.
void family_header(std::string& out, exposition_format format, const std::string& name, const char* help)
{
    // The help text goes in unescaped, so it has to stay on one line and free of backslashes.
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
    if (format != exposition_format::openmetrics)
        return;
    if (const char* unit = unit_of(name))
        out += "# UNIT " + name + " " + unit + "\n";
}

// One family of per-sensor samples; written only when some sensor has a value.
void sensor_family(std::string& out, exposition_format format, const std::vector<sensor_sample>& samples,
                   const char* name, const char* help,
                   const std::function<std::optional<double>(const sensor_sample&)>& value_of)
{
    // The samples are gathered first because the header must precede them, yet is wanted only if
    // there is at least one.
    std::string lines;
    for (const sensor_sample& s : samples) {
        // An unset value leaves the sensor out of this family; a value of 0 is still a sample,
        // since the test is on the optional and not on the number.
        const std::optional<double> value = value_of(s);
        if (value)
            lines += std::string(name) + sensor_labels(s) + " " + sample_value(*value) + "\n";
    }
    if (lines.empty())
        return;
    family_header(out, format, name, help);
    out += lines;
}

// Why each source that is down is down: a comment in the Prometheus text;
// in OpenMetrics, which has no comments, a family of its own after
// kelvix_source_up. A gauge, not an info family: the Prometheus text has no
// info type, and promtool reads both forms.
void failure_comments(std::string& out, const std::vector<source_reading>& sources)
{
    for (const source_reading& s : sources)
        if (!s.up)
            out += "# kelvix: source " + comment_text(s.source) + " is down: " + comment_text(s.failure) + "\n";
}

// The header's format is fixed to OpenMetrics because format_exposition calls this for that form
// alone. When every source is up, nothing is written, not even the header.
void failure_family(std::string& out, const std::vector<source_reading>& sources)
{
    std::string lines;
    for (const source_reading& s : sources)
        if (!s.up)
            lines += "kelvix_source_failure{source=\"" + label_value(s.source) + "\",reason=\"" +
                     label_value(s.failure) + "\"} 1\n";
    if (lines.empty())
        return;
    family_header(out, exposition_format::openmetrics, "kelvix_source_failure",
                  "1 for a source whose last reading did not come, with the reason why.");
    out += lines;
}

} // namespace

std::string format_exposition(const std::vector<source_reading>& sources, exposition_format format)
{
    const bool openmetrics = format == exposition_format::openmetrics;
    std::string out;
    if (!openmetrics)
        failure_comments(out, sources);

    // This family and the timestamps get their headers even when there are no sources; the
    // families after them appear only with samples.
    family_header(out, format, "kelvix_source_up", "Whether the last reading of the source came (1) or not (0).");
    for (const source_reading& s : sources)
        out += "kelvix_source_up{source=\"" + label_value(s.source) + "\"} " + (s.up ? "1" : "0") + "\n";
    // Has to wait until the last kelvix_source_up sample is out, or it would split that family in
    // two.
    if (openmetrics)
        failure_family(out, sources);

    family_header(out, format, "kelvix_reading_timestamp_seconds",
                  "When the last outcome of the source arrived, in seconds since 1970.");
    // Sources that are down are included: their time is that of the failed attempt.
    for (const source_reading& s : sources)
        out += "kelvix_reading_timestamp_seconds{source=\"" + label_value(s.source) + "\"} " +
               exact_value(s.unix_time) + "\n";

    // Flattens the entries that `list` returns for each source that is up, in source order. A
    // source that is down adds no sample, so its old values cannot pass for current ones.
    const auto record_samples = [&](std::vector<machine_sensor> (*list)(const reading_report&)) {
        std::vector<sensor_sample> taken;
        for (const source_reading& s : sources)
            if (s.up)
                for (machine_sensor& entry : list(s.reading)) {
                    // The description must be taken before the entry is moved, or it would be read
                    // from a moved-from entry.
                    sensor_metric_details details = describe_sensor(entry);
                    taken.push_back({s, std::move(entry), std::move(details)});
                }
        return taken;
    };
    // Three outcomes: no flag or a sleeping device gives no sample, a flag that is off gives 0,
    // one that is on gives 1.
    const auto alarm = [](const sensor_sample& s) {
        return s.description.alarm && !asleep(s.sensor) ? std::optional<double>(*s.description.alarm ? 1.0 : 0.0)
                                                        : std::nullopt;
    };
    const std::vector<sensor_sample> samples =
        record_samples([](const reading_report& reading) { return machine_sensors(reading); });

    // A sleeping sensor is left out here and shows up in kelvix_sensor_asleep instead.
    sensor_family(out, format, samples, "kelvix_temperature_celsius", "Temperature of the sensor in degrees Celsius.",
                  [](const sensor_sample& s) {
                      return asleep(s.sensor) ? std::nullopt : std::optional<double>(s.sensor.temperature);
                  });
    // Loads are percentages, so 37 becomes 0.37. A sensor without an index is not in the plugin's
    // reading and gets no load, even where the source reports loads.
    sensor_family(out, format, samples, "kelvix_load_ratio", "Load of the CPU core the sensor measures, from 0 to 1.",
                  [](const sensor_sample& s) {
                      return source_reports_load(s.source.source) && s.sensor.index
                                 ? std::optional<double>(s.sensor.load / 100.0)
                                 : std::nullopt;
                  });
    // The limits do not depend on the device being awake, so a sleeping sensor keeps them.
    sensor_family(out, format, samples, "kelvix_temperature_max_celsius",
                  "High limit of the sensor in degrees Celsius.",
                  [](const sensor_sample& s) { return s.description.max_celsius; });
    sensor_family(out, format, samples, "kelvix_temperature_crit_celsius",
                  "Critical limit of the sensor in degrees Celsius.",
                  [](const sensor_sample& s) { return s.description.crit_celsius; });
    sensor_family(out, format, samples, "kelvix_temperature_alarm",
                  "Whether the chip raises an alarm for the sensor (1) or not (0); only where it has alarm flags.",
                  alarm);

    // Awake sensors have no sample here rather than a 0, and with none asleep the family is
    // absent.
    sensor_family(out, format, samples, "kelvix_sensor_asleep",
                  "1 for a sensor whose device sleeps (runtime-suspended): it has no temperature then.",
                  [](const sensor_sample& s) { return asleep(s.sensor) ? std::optional<double>(1.0) : std::nullopt; });

    // Shared by fans and voltages, whose measurement is in `value`, while the temperature family
    // reads `temperature`.
    const auto awake_value = [](const sensor_sample& s) {
        return asleep(s.sensor) ? std::nullopt : std::optional<double>(s.sensor.value);
    };
    // Makes a value picker for one limit, given as a pointer to a member of sensor_identity. The
    // inner lambda copies `which`, since it is used after this call has returned. A sensor without
    // an identity, or without that limit, gives no sample.
    const auto limit = [](std::optional<double> sensor_identity::*which) {
        return [which](const sensor_sample& s) {
            return s.sensor.identity ? (*s.sensor.identity).*which : std::optional<double>();
        };
    };
    const std::vector<sensor_sample> fans = record_samples(machine_fans);
    sensor_family(out, format, fans, "kelvix_fan_rpm", "Speed of the fan in revolutions per minute.", awake_value);
    sensor_family(out, format, fans, "kelvix_fan_min_rpm", "Low limit of the fan's speed, where the chip has one.",
                  limit(&sensor_identity::min));
    sensor_family(out, format, fans, "kelvix_fan_alarm",
                  "Whether the chip raises an alarm for the fan (1) or not (0); only where it has alarm flags.", alarm);
    // Voltages follow the same steps as the fans, with a high limit in addition to the low one.
    const std::vector<sensor_sample> voltages = record_samples(machine_voltages);
    sensor_family(out, format, voltages, "kelvix_voltage_volts", "Voltage of the input in volts.", awake_value);
    sensor_family(out, format, voltages, "kelvix_voltage_min_volts", "Low limit of the input in volts.",
                  limit(&sensor_identity::min));
    sensor_family(out, format, voltages, "kelvix_voltage_max_volts", "High limit of the input in volts.",
                  limit(&sensor_identity::max));
    sensor_family(out, format, voltages, "kelvix_voltage_alarm",
                  "Whether the chip raises an alarm for the input (1) or not (0); only where it has alarm flags.",
                  alarm);

    // A described source with nothing left out writes 0, while one without a description writes no
    // sample, because its number is not known.
    std::string not_shown;
    for (const source_reading& s : sources)
        if (s.up && s.reading.described)
            not_shown += "kelvix_sensors_not_shown{source=\"" + label_value(s.source) + "\"} " +
                         std::to_string(s.reading.not_shown) + "\n";
    if (!not_shown.empty()) {
        family_header(out, format, "kelvix_sensors_not_shown",
                      "Sensors the source describes on this machine that the plugin's reading does not hold.");
        out += not_shown;
    }
    // Must remain the last thing appended, as OpenMetrics allows nothing after it; a new family
    // belongs above.
    if (openmetrics)
        out += "# EOF\n";
    return out;
}

} // namespace kelvix::host
