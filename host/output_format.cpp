/*
 * Lays out one reading as a text table for the terminal. format_table writes a heading with the
 * count, a row for each sensor of the reading, "also" rows for the extras, a line about sensors
 * the reading does not hold, and last the fans and voltages. The widths of the name and sensor
 * columns are measured before the rows are built, on the text as printable leaves it, so that
 * padding matches what is shown.
 */
#include "output_format.h"

#include "machine_sensors.h"
#include "plugin_sources.h"

#include "kelvix_contracts/display_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kelvix::host {
namespace {

// For absolute temperatures, limits included: 50 becomes 122. A difference between two
// temperatures must not go through here, because of the added 32.
double in_unit(double celsius, temperature_unit unit)
{
    return unit == temperature_unit::fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

const char* unit_letter(temperature_unit unit)
{
    return unit == temperature_unit::fahrenheit ? "F" : "C";
}

// Columns on the terminal, taking UTF-8 sequences as one column each.
std::size_t display_width(const std::string& text)
{
    // Bytes of the form 10xxxxxx continue a character and are not counted: "°C" is three bytes but
    // two columns.
    const auto starts_a_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_a_character));
}

// Text wider than the column is returned whole, never cut. The test also keeps width - used from
// wrapping around, both being unsigned.
std::string padded_left(const std::string& text, std::size_t width)
{
    const std::size_t used = display_width(text);
    return used >= width ? text : std::string(width - used, ' ') + text;
}

std::string padded_right(const std::string& text, std::size_t width)
{
    const std::size_t used = display_width(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

// Names and labels are outside text: a control or an invalid byte would
// act on the terminal, forge rows or reorder them.
std::string printable(const std::string& text)
{
    return display::terminal_safe(text);
}

// snprintf cuts the text at 63 characters instead of overrunning the buffer.
std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The machine's names of the entries and the extras, in that order.
std::vector<std::string> sensor_texts(const reading_report& reading)
{
    // Positions matter to format_table: text i belongs to reading.sensors[i], and the extras start
    // at reading.sensors.size(). An entry without an identity therefore adds an empty text instead
    // of being skipped.
    std::vector<std::string> texts;
    for (const machine_sensor& sensor : machine_sensors(reading))
        texts.push_back(sensor.identity ? sensor.name : "");
    return texts;
}

// Gives for instance "max 80.0 °C, crit 100.0 °C, ALARM". Unset limits and an alarm flag that is
// off add nothing, so the result can be empty.
std::string limits_text(const sensor_identity& identity, temperature_unit unit)
{
    std::string text;
    const auto add = [&](const char* name, const std::optional<double>& value) {
        if (!value)
            return;
        text += (text.empty() ? "" : ", ") + std::string(name) + " " + fixed(in_unit(*value, unit), 1) + " \xC2\xB0" +
                unit_letter(unit);
    };
    add("min", identity.min);
    add("max", identity.max);
    add("crit", identity.crit);
    if (identity.alarm && *identity.alarm)
        text += (text.empty() ? "" : ", ") + std::string("ALARM");
    return text;
}

std::string not_shown_text(const reading_report& reading)
{
    const std::string count = std::to_string(reading.not_shown);
    std::string text = "  " + count + (reading.not_shown == 1 ? " more sensor" : " more sensors") +
                       " on this machine than this reading holds";
    // The source may be unknown, hence the null test; the hint appears only for a source described
    // by a shared record.
    const source_entry* source = find_source(reading.source);
    if (source && source->description == description_kind::shared_record)
        text += " (kelvix-sfpublish --list names them)";
    return text + "\n";
}

// Like limits_text, but the unit is the caller's, nothing is converted, and a critical limit is
// not written.
std::string record_limits_text(const sensor_identity& identity, const char* unit, int decimals)
{
    std::string text;
    const auto add = [&](const char* name, const std::optional<double>& value) {
        if (value)
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + fixed(*value, decimals) + " " + unit;
    };
    add("min", identity.min);
    add("max", identity.max);
    if (identity.alarm && *identity.alarm)
        text += (text.empty() ? "" : ", ") + std::string("ALARM");
    return text;
}

// The record's fans or voltages: "fans: 3", then slot, name, value and limits.
std::string record_section(const char* title, const std::vector<machine_sensor>& list, const char* unit, int decimals)
{
    if (list.empty())
        return "";
    std::string section = std::string(title) + ": " + std::to_string(list.size()) + "\n";
    // Starts at 4, the width of the heading "name", so that short names do not make the column
    // narrower than its title.
    std::size_t name_width = 4;
    for (const machine_sensor& entry : list)
        name_width = std::max(name_width, display_width(printable(entry.name)));
    // Room for the number, a blank and the unit: with "RPM" the column is 13 wide, which leaves 9
    // for the number.
    const std::size_t value_width = 10 + std::char_traits<char>::length(unit);
    section += "  slot  " + padded_right("name", name_width) + "  " + padded_left("value", value_width) + "  limits\n";
    for (const machine_sensor& entry : list) {
        std::string row = "  " + padded_left(std::to_string(entry.index.value_or(0)), 4) + "  " +
                          padded_right(printable(entry.name), name_width) + "  ";
        row += asleep(entry) ? padded_left("asleep", value_width)
                             : padded_left(fixed(entry.value, decimals) + " " + unit, value_width);
        if (entry.identity)
            row += "  " + printable(record_limits_text(*entry.identity, unit, decimals));
        // The padding of a row without limits would otherwise leave blanks at the end of the line.
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        section += row + "\n";
    }
    return section;
}

// An empty list yields an empty section, so a reading with neither fans nor voltages adds nothing
// to the table.
std::string record_sections(const reading_report& reading)
{
    return record_section("fans", machine_fans(reading), "RPM", 0) +
           record_section("voltages", machine_voltages(reading), "V", 3);
}

} // namespace

std::string format_table(const reading_report& reading, temperature_unit unit)
{
    const std::size_t count = reading.sensors.size();
    std::string table =
        printable(reading.source) + ": " +
        (count == 0 ? std::string("no sensors") : std::to_string(count) + (count == 1 ? " sensor" : " sensors")) + "\n";
    // With no rows to show, the column titles are dropped, but fans and voltages still follow.
    if (count == 0)
        return table + record_sections(reading);

    const bool with_load = source_reports_load(reading.source);
    std::size_t name_width = 4;
    for (const sensor_report& sensor : reading.sensors)
        name_width = std::max(name_width, display_width(printable(sensor.name)));

    const std::string unit_text = std::string(" \xC2\xB0") + unit_letter(unit); // " °C"
    const std::size_t number_width = 8;                                         // "temperature" is 11 wide: 8 + " °C"

    // The sensor and limits columns appear when the source describes its
    // sensors; without a description the table is the plugin's alone.
    const std::vector<std::string> texts = sensor_texts(reading);
    // Zero means that no sensor is described. One that is raises it to at least 6, the width of
    // "sensor", even if its text is empty, so the test below can rely on it.
    std::size_t sensor_width = 0;
    for (std::size_t i = 0; i < reading.sensors.size(); ++i)
        if (reading.sensors[i].identity)
            sensor_width = std::max<std::size_t>({sensor_width, 6, display_width(printable(texts[i]))});
    const bool with_sensor = sensor_width > 0;

    // The titles fix the widths used in the rows: "index" is 5, "temperature" 11, and "   load"
    // takes the 7 columns of two blanks, three digits and " %".
    table += "  index  " + padded_right("name", name_width) + "  temperature" + (with_load ? "   load" : "");
    if (with_sensor)
        table += "  " + padded_right("sensor", sensor_width) + "  limits";
    table += "\n";
    for (std::size_t i = 0; i < reading.sensors.size(); ++i) {
        const sensor_report& sensor = reading.sensors[i];
        std::string row = "  " + padded_left(std::to_string(sensor.index), 5);
        row += "  " + padded_right(printable(sensor.name), name_width);
        if (sensor.asleep()) // no temperature; " °C" is 3 columns
            row += "  " + padded_left("asleep", number_width + 3);
        else
            row += "  " + padded_left(fixed(in_unit(sensor.temperature, unit), 1), number_width) + unit_text;
        if (with_load)
            row += "  " + padded_left(fixed(sensor.load, 0), 3) + " %";
        // A sensor without an identity ends its row here, even when others fill these columns.
        if (with_sensor && sensor.identity) {
            row += "  " + padded_right(printable(texts[i]), sensor_width) + "  " +
                   printable(limits_text(*sensor.identity, unit));
        }
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        table += row + "\n";
    }
    // Extras have no index; "  also   " is as wide as the blanks and index before a name. Their
    // machine name stands in the name column, which was measured on the plugin's names only, so a
    // longer one pushes its row to the right.
    for (std::size_t i = 0; i < reading.extras.size(); ++i) {
        const extra_sensor& extra = reading.extras[i];
        std::string row = "  also   " + padded_right(printable(texts[reading.sensors.size() + i]), name_width) + "  " +
                          padded_left(fixed(in_unit(extra.temperature, unit), 1), number_width) + unit_text;
        const std::string limits = limits_text(extra.identity, unit);
        table += row + (limits.empty() ? "" : "  " + printable(limits)) + "\n";
    }
    if (reading.not_shown > 0)
        table += not_shown_text(reading);
    return table + record_sections(reading);
}

} // namespace kelvix::host
