/*
 * Renders a sensor_description as text for a person: format_sensor_list builds the full tables,
 * left_out_notice a single line about entries without a slot. Both only read the description and
 * return a string. Small formatters turn raw numbers into text with a unit, and padded lines the
 * cells up by terminal columns. Titles go through shown_title when widths are measured as well as
 * when rows are built, so a width fits the text that is really printed.
 */
#include "sensor_list.h"

#include "kelvix_contracts/display_text.h"

#include <algorithm>
#include <cstdio>

namespace kelvix::providers {
namespace {

std::string degrees(long millidegrees)
{
    char text[32];
    // The literal is split because C is a hexadecimal digit: written together, \xB0C would be read
    // as one escape. 45500 gives "45.5 °C".
    std::snprintf(text, sizeof text,
                  "%.1f \xC2\xB0"
                  "C",
                  static_cast<double>(millidegrees) / 1000.0);
    return text;
}

// A missing limit prints as "-", which keeps it distinct from a limit of 0, shown as "0.0 °C".
std::string limit(const std::optional<long>& value)
{
    return value ? degrees(*value) : "-";
}

// Columns on the terminal: the degree sign is one column, two bytes.
std::size_t columns(const std::string& text)
{
    std::size_t used = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and add nothing; each other byte starts
        // a character. "45.5 °C" is 8 bytes long and counts as 7 columns.
        used += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return used;
}

std::string padded(const std::string& text, std::size_t width)
{
    const std::size_t used = columns(text);
    // Text that fills or exceeds its column still gets one space, so neighbouring cells never run
    // together. The test also keeps the unsigned subtraction from wrapping.
    return used >= width ? text + " " : text + std::string(width - used, ' ');
}

// Labels and device paths are the kernel's text, or a planted tree's: shown
// so that nothing in them acts on the terminal.
template <class Entry>
std::string shown_title(const Entry& entry)
{
    return kelvix::display::terminal_safe(sensor_title(entry));
}
template <class Entry>
std::string shown_device(const Entry& entry)
{
    return kelvix::display::terminal_safe(entry.device);
}

// Meant for entries with slot 0, and both tables call it only for those. Each reason except
// excluded reads as no room.
template <class Entry>
const char* why(const Entry& entry)
{
    return entry.reason == unpublished_reason::excluded ? " (--only/--skip)" : " (no room)";
}

std::string rpm(long value)
{
    return std::to_string(value) + " RPM";
}

std::string volts(long millivolts)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f V", static_cast<double>(millivolts) / 1000.0);
    return text;
}

// "1 fan", "8 fans".
std::string counted(std::size_t count, const std::string& kind)
{
    return std::to_string(count) + " " + kind + (count == 1 ? "" : "s");
}

// A table of fans or voltages: a summary line, the heading, one row each.
std::string reading_table(const char* kind, const std::vector<described_reading>& readings, std::string (*shown)(long))
{
    // Six is the length of the heading "sensor" and the minimum for short titles; a longest title
    // of 7 columns makes the width 9, a gap of two.
    std::size_t width = 6;
    for (const auto& reading : readings) {
        width = std::max(width, columns(shown_title(reading)) + 2);
    }
    const std::size_t published = slotted(readings);
    std::string table = counted(readings.size(), kind) + ", " + std::to_string(published) + " published, " +
                        std::to_string(readings.size() - published) + " not published\n";
    table += padded("slot", 15) + padded("sensor", width) + padded("value", 12) + padded("min", 12) +
             padded("max", 12) + padded("alarm", 7) + "device\n";
    const auto limit_of = [shown](const std::optional<long>& value) { return value ? shown(*value) : "-"; };
    for (const auto& reading : readings) {
        // An alarm has three states: raised, not raised, and "-" when the entry carries none.
        const std::string alarm = reading.alarm ? (*reading.alarm ? "yes" : "no") : "-";
        table += padded(reading.slot > 0 ? std::to_string(reading.slot) : "not published", 15) +
                 padded(shown_title(reading), width) + padded(reading.asleep ? "asleep" : shown(reading.value), 12) +
                 padded(limit_of(reading.min), 12) + padded(limit_of(reading.max), 12) + padded(alarm, 7) +
                 shown_device(reading) + (reading.slot > 0 ? "" : why(reading)) + "\n";
    }
    return table;
}

// "; 3 more fans not published: ..." for those without room; counts those
// the patterns left out.
template <class Entry>
void tell_left_out(const std::vector<Entry>& entries, const char* kind, std::size_t room, std::string& notice,
                   std::size_t& excluded)
{
    std::string names;
    std::size_t full = 0;
    for (const auto& entry : entries) {
        if (entry.slot > 0) {
            continue;
        }
        if (entry.reason == unpublished_reason::excluded) {
            ++excluded;
            continue;
        }
        if (entry.reason == unpublished_reason::full) {
            // The post-increment counts the entry and lets the first name go without a comma
            // before it.
            names += (full++ == 0 ? "" : ", ") + shown_title(entry) + " (" + shown_device(entry) + ")";
        }
    }
    if (full > 0) {
        // With 32 temperatures published and two over, this yields "the record holds 32
        // temperatures; 2 more not published: " and the names. The notice is shared by successive
        // calls, so a separator is needed when an earlier kind has already written to it.
        notice += (notice.empty() ? "" : "; ") + std::string("the record holds ") + std::to_string(room) + " " + kind +
                  "; " + std::to_string(full) + " more not published: " + names;
    }
}

} // namespace

std::string format_sensor_list(const sensor_description& description)
{
    std::size_t sensor_width = 6;
    for (const auto& sensor : description.sensors) {
        sensor_width = std::max(sensor_width, columns(shown_title(sensor)) + 2);
    }
    std::string list = std::to_string(description.sensors.size()) + " temperature sensors, " +
                       std::to_string(description.slots()) + " published, " +
                       std::to_string(description.unpublished()) + " not published";
    const auto asleep = std::count_if(description.sensors.begin(), description.sensors.end(),
                                      [](const described_sensor& sensor) { return sensor.asleep; });
    list += asleep > 0 ? ", " + std::to_string(asleep) + " asleep (never woken to be read)\n" : "\n";
    // These widths must match those of the row built below, cell by cell, or the heading drifts
    // away from its columns.
    list += padded("slot", 15) + padded("sensor", sensor_width) + padded("value", 11) + padded("min", 11) +
            padded("max", 11) + padded("crit", 11) + padded("alarm", 7) + "device\n";
    for (const auto& sensor : description.sensors) {
        const std::string slot = sensor.slot > 0 ? std::to_string(sensor.slot) : "not published";
        const std::string alarm = sensor.alarm ? (*sensor.alarm ? "yes" : "no") : "-";
        std::string row = padded(slot, 15) + padded(shown_title(sensor), sensor_width) +
                          padded(sensor.asleep ? "asleep" : degrees(sensor.millidegrees), 11) +
                          padded(limit(sensor.min), 11) + padded(limit(sensor.max), 11) +
                          padded(limit(sensor.crit), 11) + padded(alarm, 7) + shown_device(sensor);
        list += row + (sensor.slot > 0 ? "" : why(sensor)) + "\n";
    }
    if (!description.fans.empty()) {
        list += "\n" + reading_table("fan", description.fans, rpm);
    }
    if (!description.voltages.empty()) {
        list += "\n" + reading_table("voltage", description.voltages, volts);
    }
    return list;
}

std::string left_out_notice(const sensor_description& description)
{
    std::string notice;
    std::size_t excluded = 0;
    // The three calls append to one notice and add to one excluded count, so their order is the
    // order of the kinds in the line.
    tell_left_out(description.sensors, "temperatures", description.slots(), notice, excluded);
    tell_left_out(description.fans, "fans", slotted(description.fans), notice, excluded);
    tell_left_out(description.voltages, "voltages", slotted(description.voltages), notice, excluded);
    // Tested before the excluded count is appended, so the hint appears only if something found no
    // room. With five sensors excluded and room for the rest, the result is just "5 left out by
    // --only/--skip".
    if (!notice.empty()) {
        notice += "; choose with --only/--skip, see them with --list";
    }
    if (excluded > 0) {
        notice += (notice.empty() ? "" : "; ") + std::to_string(excluded) + " left out by --only/--skip";
    }
    return notice;
}

} // namespace kelvix::providers
