#include "sensor_list.h"

#include "kelvix_contracts/display_text.h"

#include <algorithm>
#include <cstdio>

namespace kelvix::providers {
namespace {

std::string degrees(long millidegrees)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f \xC2\xB0" "C", static_cast<double>(millidegrees) / 1000.0);
    return text;
}

std::string limit(const std::optional<long>& value) { return value ? degrees(*value) : "-"; }

// Columns on the terminal: the degree sign is one column, two bytes.
std::size_t columns(const std::string& text)
{
    std::size_t used = 0;
    for (const char c : text) {
        used += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return used;
}

std::string padded(const std::string& text, std::size_t width)
{
    const std::size_t used = columns(text);
    return used >= width ? text + " " : text + std::string(width - used, ' ');
}

// Labels and device paths are the kernel's text, or a planted tree's: shown
// so that nothing in them acts on the terminal.
std::string shown_title(const described_sensor& sensor) { return kelvix::display::terminal_safe(sensor_title(sensor)); }
std::string shown_device(const described_sensor& sensor) { return kelvix::display::terminal_safe(sensor.device); }

const char* why(const described_sensor& sensor)
{
    return sensor.reason == unpublished_reason::excluded ? " (--only/--skip)" : " (no room)";
}

} // namespace

std::string format_sensor_list(const sensor_description& description)
{
    std::size_t sensor_width = 6;
    for (const auto& sensor : description.sensors) {
        sensor_width = std::max(sensor_width, columns(shown_title(sensor)) + 2);
    }
    std::string list = std::to_string(description.sensors.size()) + " temperature sensors, "
                       + std::to_string(description.slots()) + " published, "
                       + std::to_string(description.unpublished()) + " not published";
    const auto asleep = std::count_if(description.sensors.begin(), description.sensors.end(),
                                      [](const described_sensor& sensor) { return sensor.asleep; });
    list += asleep > 0 ? ", " + std::to_string(asleep) + " asleep (never woken to be read)\n" : "\n";
    list += padded("slot", 15) + padded("sensor", sensor_width) + padded("value", 11) + padded("min", 11)
            + padded("max", 11) + padded("crit", 11) + padded("alarm", 7) + "device\n";
    for (const auto& sensor : description.sensors) {
        const std::string slot = sensor.slot > 0 ? std::to_string(sensor.slot) : "not published";
        const std::string alarm = sensor.alarm ? (*sensor.alarm ? "yes" : "no") : "-";
        std::string row = padded(slot, 15) + padded(shown_title(sensor), sensor_width)
                          + padded(sensor.asleep ? "asleep" : degrees(sensor.millidegrees), 11)
                          + padded(limit(sensor.min), 11)
                          + padded(limit(sensor.max), 11) + padded(limit(sensor.crit), 11) + padded(alarm, 7)
                          + shown_device(sensor);
        list += row + (sensor.slot > 0 ? "" : why(sensor)) + "\n";
    }
    return list;
}

std::string left_out_notice(const sensor_description& description)
{
    std::string names;
    std::size_t full = 0;
    std::size_t excluded = 0;
    for (const auto& sensor : description.sensors) {
        if (sensor.slot > 0) {
            continue;
        }
        if (sensor.reason == unpublished_reason::excluded) {
            ++excluded;
            continue;
        }
        names += (full++ == 0 ? "" : ", ") + shown_title(sensor) + " (" + shown_device(sensor) + ")";
    }
    std::string notice;
    if (full > 0) {
        notice = "the record holds " + std::to_string(description.slots()) + " temperatures; "
                 + std::to_string(full) + " more not published: " + names
                 + "; choose with --only/--skip, see them with --list";
    }
    if (excluded > 0) {
        notice += (notice.empty() ? "" : "; ") + std::to_string(excluded) + " left out by --only/--skip";
    }
    return notice;
}

} // namespace kelvix::providers
