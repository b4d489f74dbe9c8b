#include "output_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kelvix::host {
namespace {

double in_unit(double celsius, temperature_unit unit) {
    return unit == temperature_unit::fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

const char* unit_letter(temperature_unit unit) { return unit == temperature_unit::fahrenheit ? "F" : "C"; }

// Columns on the terminal, taking UTF-8 sequences as one column each.
std::size_t display_width(const std::string& text) {
    const auto starts_a_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_a_character));
}

std::string padded_left(const std::string& text, std::size_t width) {
    const std::size_t used = display_width(text);
    return used >= width ? text : std::string(width - used, ' ') + text;
}

std::string padded_right(const std::string& text, std::size_t width) {
    const std::size_t used = display_width(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

// Control characters in a name would break the table's rows.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The plugin's values are 32-bit floats widened to double: the shortest text
// that reads back as the same float shows them without widening noise.
std::string json_number(double value) {
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed)) return "null"; // JSON has no infinities
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, narrowed);
    return std::string(text, written.ptr);
}

std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

std::string json_time(double unix_time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", unix_time);
    return text;
}

} // namespace

bool source_reports_load(const std::string& source) { return source == "coretemp" || source == "generic"; }

std::string format_table(const reading_report& reading, temperature_unit unit) {
    const std::size_t count = reading.sensors.size();
    std::string table = printable(reading.source) + ": " +
                        (count == 0 ? std::string("no sensors")
                                    : std::to_string(count) + (count == 1 ? " sensor" : " sensors")) +
                        "\n";
    if (count == 0) return table;

    const bool with_load = source_reports_load(reading.source);
    std::size_t name_width = 4;
    for (const sensor_report& sensor : reading.sensors)
        name_width = std::max(name_width, display_width(printable(sensor.name)));

    const std::string unit_text = std::string(" \xC2\xB0") + unit_letter(unit); // " °C"
    const std::size_t number_width = 8; // "temperature" is 11 wide: 8 + " °C"

    table += "  index  " + padded_right("name", name_width) + "  temperature" + (with_load ? "   load" : "");
    table += "\n";
    for (const sensor_report& sensor : reading.sensors) {
        table += "  " + padded_left(std::to_string(sensor.index), 5);
        table += "  " + padded_right(printable(sensor.name), name_width);
        table += "  " + padded_left(fixed(in_unit(sensor.temperature, unit), 1), number_width) + unit_text;
        if (with_load) table += "  " + padded_left(fixed(sensor.load, 0), 3) + " %";
        table += "\n";
    }
    return table;
}

std::string format_json(const reading_report& reading, temperature_unit unit, double unix_time) {
    const bool with_load = source_reports_load(reading.source);
    std::string json = "{\"source\":" + json_string(reading.source) + ",\"time\":" + json_time(unix_time) +
                       ",\"unit\":\"" + unit_letter(unit) + "\",\"sensors\":[";
    for (std::size_t i = 0; i < reading.sensors.size(); ++i) {
        const sensor_report& sensor = reading.sensors[i];
        if (i > 0) json += ",";
        json += "{\"index\":" + std::to_string(sensor.index) + ",\"name\":" + json_string(sensor.name) +
                ",\"temperature\":" + json_number(in_unit(sensor.temperature, unit)) +
                ",\"load\":" + (with_load ? json_number(sensor.load) : "null") + "}";
    }
    return json + "]}\n";
}

} // namespace kelvix::host

namespace kelvix::host {

std::string json_quoted(const std::string& text) { return json_string(text); }

std::string format_json_error(const std::string& source, const std::string& error, double unix_time) {
    return "{\"source\":" + json_string(source) + ",\"time\":" + json_time(unix_time) +
           ",\"error\":" + json_string(error) + "}\n";
}

} // namespace kelvix::host
