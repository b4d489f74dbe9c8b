/*
 * Turns a sensor_description into lines of tab-separated fields and back. The writer puts out a
 * header, the generation, the entries that fit, a count of those that did not, and "end"; the
 * parser goes by the first field of a line, skips kinds it does not know and refuses the whole
 * text when a known entry is malformed. Both sides use the same byte bounds, field() cutting to
 * them and parse_identity checking them, so a change to the field order or a bound concerns both.
 * Sleep is stored per device, not per entry, and the parser spreads it over the entries at the
 * end.
 */
#include "kelvix_contracts/sensor_description.h"

#include "kelvix_contracts/display_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>

namespace kelvix::providers {
namespace {

constexpr const char* header = "kelvix-sensors 1";

// Fields are separated by tabs and records by newlines: neither may appear
// inside one (a label is the kernel's text, but a tree can be planted), and
// the file is UTF-8 whatever the tree holds. One beyond its bound is cut at
// a character's start and marked.
std::string field(const std::string& text, std::size_t bound)
{
    // Comes before the bound is tested, because it can lengthen the text: one stray byte becomes
    // the three bytes of U+FFFD.
    std::string clean = display::valid_utf8(text);
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    if (clean.size() > bound) {
        // Leaves room for the three dots, so bound must be at least 3. With a bound of 10, a
        // longer text keeps at most 7 bytes.
        std::size_t cut = bound - 3;
        // clean[cut] is the first byte dropped; a continuation byte (10xxxxxx) there means the cut
        // splits a character. With a three-byte character at 5 to 7 and cut at 7, the loop steps
        // back to 5 and drops the character whole.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) {
            --cut; // not inside a UTF-8 sequence
        }
        clean.resize(cut);
        clean += "...";
    }
    return clean;
}

std::string optional_number(const std::optional<long>& value)
{
    return value ? std::to_string(*value) : "-";
}

const char* reason_text(unpublished_reason reason)
{
    switch (reason) {
    case unpublished_reason::excluded: return "excluded";
    case unpublished_reason::extra: return "extra";
    case unpublished_reason::full: break;
    }
    return "full";
}

std::vector<std::string> split(const std::string& line, char separator)
{
    // Empty fields are kept: "a", two tabs and "b" give three parts. An empty line gives one empty
    // part, so parts[0] exists for any input.
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = line.find(separator, start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A decimal number (long long: the generation needs 32 unsigned bits,
// more than a 32-bit long holds).
std::optional<long long> parse_number(const std::string& text)
{
    // 20 characters hold a sign and the 19 digits of the longest long long.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // look like one of its own.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "12x" stops at the x and "-" converts nothing, so *end is not the terminator in either. A
    // leading space or plus sign is tested apart, since strtoll accepts both.
    if (errno != 0 || *end != '\0' || text[0] == ' ' || text[0] == '+') {
        return std::nullopt;
    }
    return value;
}

std::optional<long> parse_long(const std::string& text)
{
    const auto value = parse_number(text);
    // Where long has 32 bits, 3000000000 parses as a long long and is refused here instead of
    // being narrowed.
    if (!value || *value < std::numeric_limits<long>::min() || *value > std::numeric_limits<long>::max()) {
        return std::nullopt;
    }
    return static_cast<long>(*value);
}

// "-" for none; false when it is neither "-" nor a number.
bool parse_optional(const std::string& text, std::optional<long>& value)
{
    if (text == "-") {
        value.reset();
        return true;
    }
    // A failed parse leaves value empty, just as "-" does; the result is what tells the two apart.
    value = parse_long(text);
    return value.has_value();
}

// The fields every kind of line starts with: SLOT|REASON CHIP DEVICE
// CHANNEL LABEL. False for a malformed slot or a field beyond its bound
// (then `refusal` says which).
template <class Entry>
bool parse_identity(const std::vector<std::string>& parts, Entry& entry, std::string& refusal)
{
    // Reads parts[1] to parts[5] without a size test; both callers check the size first. A reason
    // word leaves entry.slot as it was.
    if (parts[1] == "excluded" || parts[1] == "full" || parts[1] == "extra") {
        entry.reason = parts[1] == "excluded" ? unpublished_reason::excluded
                       : parts[1] == "extra"  ? unpublished_reason::extra
                                              : unpublished_reason::full;
    } else {
        const auto slot = parse_long(parts[1]);
        if (!slot || *slot < 1 || *slot > 65536) {
            return false;
        }
        entry.slot = static_cast<int>(*slot);
    }
    entry.chip = parts[2];
    entry.device = parts[3];
    entry.channel = parts[4];
    entry.label = parts[5];
    // The bounds count bytes and are inclusive: a text of exactly the bound passes, as field()
    // leaves it uncut. This is where a refusal gets its words; a malformed number leaves it empty.
    const struct {
        const std::string& text;
        std::size_t bound;
        const char* name;
    } bounded[] = {{entry.chip, max_chip_bytes, "chip name"},
                   {entry.device, max_device_bytes, "device"},
                   {entry.channel, max_channel_bytes, "channel"},
                   {entry.label, max_label_bytes, "label"}};
    for (const auto& f : bounded) {
        if (f.text.size() > f.bound) {
            refusal = std::string("a ") + f.name + " longer than " + std::to_string(f.bound) + " bytes";
            return false;
        }
    }
    return true;
}

// "-" for no alarm flag, else 0 or 1.
bool parse_alarm(const std::string& text, std::optional<bool>& alarm)
{
    if (text == "0" || text == "1") {
        alarm = text == "1";
        return true;
    }
    return text == "-";
}

std::optional<described_sensor> parse_sensor(const std::vector<std::string>& parts, std::string& refusal)
{
    // sensor SLOT|REASON CHIP DEVICE CHANNEL LABEL VALUE MAX CRIT MIN ALARM
    described_sensor sensor;
    // Fields after the eleventh are ignored, fewer refuse the line. The size test must stay first,
    // as it guards the indexing in parse_identity and below.
    if (parts.size() < 11 || !parse_identity(parts, sensor, refusal)) {
        return std::nullopt;
    }
    const auto value = parse_long(parts[6]);
    // The limits come as max, crit, min here, while fan and voltage lines have min before max;
    // sensor_line and reading_line write the same two orders.
    if (!value || !parse_optional(parts[7], sensor.max) || !parse_optional(parts[8], sensor.crit) ||
        !parse_optional(parts[9], sensor.min) || !parse_alarm(parts[10], sensor.alarm)) {
        return std::nullopt;
    }
    sensor.millidegrees = *value;
    return sensor;
}

std::optional<described_reading> parse_reading(const std::vector<std::string>& parts, std::string& refusal)
{
    // fan|voltage SLOT|REASON CHIP DEVICE CHANNEL LABEL VALUE MIN MAX ALARM
    described_reading reading;
    if (parts.size() < 10 || !parse_identity(parts, reading, refusal)) {
        return std::nullopt;
    }
    const auto value = parse_long(parts[6]);
    if (!value || !parse_optional(parts[7], reading.min) || !parse_optional(parts[8], reading.max) ||
        !parse_alarm(parts[9], reading.alarm)) {
        return std::nullopt;
    }
    reading.value = *value;
    return reading;
}

template <class Entry>
std::string identity_fields(const char* kind, const Entry& entry)
{
    // One column carries either the slot number or, without a slot, the reason word;
    // parse_identity tells them apart by the word.
    std::string line = std::string(kind) + "\t" +
                       (entry.slot > 0 ? std::to_string(entry.slot) : std::string(reason_text(entry.reason)));
    return line + "\t" + field(entry.chip, max_chip_bytes) + "\t" + field(entry.device, max_device_bytes) + "\t" +
           field(entry.channel, max_channel_bytes) + "\t" + field(entry.label, max_label_bytes);
}

std::string alarm_field(const std::optional<bool>& alarm)
{
    return alarm ? (*alarm ? "1" : "0") : "-";
}

std::string reading_line(const char* kind, const described_reading& reading)
{
    return identity_fields(kind, reading) + "\t" + std::to_string(reading.value) + "\t" + optional_number(reading.min) +
           "\t" + optional_number(reading.max) + "\t" + alarm_field(reading.alarm) + "\n";
}

std::string sensor_line(const described_sensor& sensor)
{
    return identity_fields("sensor", sensor) + "\t" + std::to_string(sensor.millidegrees) + "\t" +
           optional_number(sensor.max) + "\t" + optional_number(sensor.crit) + "\t" + optional_number(sensor.min) +
           "\t" + alarm_field(sensor.alarm) + "\n";
}

} // namespace

std::size_t sensor_description::slots() const
{
    std::size_t count = 0;
    for (const auto& sensor : sensors) {
        count += sensor.slot > 0 ? 1 : 0;
    }
    return count;
}

std::size_t sensor_description::unpublished() const
{
    std::size_t count = 0;
    for (const auto& sensor : sensors) {
        // An extra is left out of the count. With slots 1 and 2 filled, one sensor excluded, one
        // extra and unlisted at 3, the result is 1 + 3 = 4.
        count += sensor.slot == 0 && sensor.reason != unpublished_reason::extra ? 1 : 0;
    }
    return count + unlisted;
}

std::string device_name(const std::string& identity)
{
    const std::string prefix = "devices/";
    // "devices/platform/x" becomes "platform/x"; an identity without the prefix, or shorter than
    // it, comes back unchanged.
    return identity.compare(0, prefix.size(), prefix) == 0 ? identity.substr(prefix.size()) : identity;
}

std::string sensor_title(const described_sensor& sensor)
{
    return sensor.chip + " " + (sensor.label.empty() ? sensor.channel : sensor.label);
}

std::string sensor_title(const described_reading& reading)
{
    return reading.chip + " " + (reading.label.empty() ? reading.channel : reading.label);
}

std::size_t slotted(const std::vector<described_reading>& readings)
{
    std::size_t count = 0;
    for (const auto& reading : readings) {
        count += reading.slot > 0 ? 1 : 0;
    }
    return count;
}

std::string write_sensor_description(const sensor_description& description)
{
    std::string text = std::string(header) + "\n";
    text += "generation\t" + std::to_string(description.generation) + "\n";
    // Room kept for the "unlisted" and "end" lines.
    const std::size_t room = max_description_bytes - 64;
    // Starts from the entries the caller already left out; add() raises it for those cut here.
    std::size_t unlisted = description.unlisted;
    bool full = false;
    std::set<std::string> marked_asleep;
    // A reader that knows no "asleep" line skips it and reads the entry as
    // before; one that does marks every entry of that device. A reader that
    // knows no "fan" or "voltage" line skips those.
    const auto add = [&](std::string line, const std::string& raw_device, bool asleep, bool counted) {
        // Compared in its written form, because that is the text the parser matches entries
        // against.
        const std::string device = field(raw_device, max_device_bytes);
        const bool mark = asleep && marked_asleep.count(device) == 0;
        if (mark) {
            // Joined to the entry before the room is measured, so both lines go in or neither
            // does.
            line = "asleep\t" + device + "\n" + line;
        }
        // Once set, full stays set: a shorter entry that would still fit is dropped too, so what
        // is cut is the tail of the order and not a hole in it.
        full = full || text.size() + line.size() > room;
        if (full) {
            // A cut extra goes uncounted, in step with unpublished().
            unlisted += counted ? 1 : 0;
            return;
        }
        if (mark) {
            marked_asleep.insert(device);
        }
        text += line;
    };
    // Slots first, whatever their kind: the entries cut, if any, fill none.
    for (const bool slots : {true, false}) {
        for (const described_sensor& sensor : description.sensors) {
            // The first pass takes entries with a slot, the second those without; within a pass
            // the order is sensors, fans, voltages, each in the description's own order.
            if ((sensor.slot > 0) == slots) {
                add(sensor_line(sensor), sensor.device, sensor.asleep,
                    sensor.slot > 0 || sensor.reason != unpublished_reason::extra);
            }
        }
        for (const auto& [kind, readings] :
             {std::pair{"fan", &description.fans}, std::pair{"voltage", &description.voltages}}) {
            for (const described_reading& reading : *readings) {
                if ((reading.slot > 0) == slots) {
                    add(reading_line(kind, reading), reading.device, reading.asleep,
                        reading.slot > 0 || reading.reason != unpublished_reason::extra);
                }
            }
        }
    }
    if (unlisted > 0) {
        text += "unlisted\t" + std::to_string(unlisted) + "\n";
    }
    return text + "end\n";
}

std::optional<sensor_description> parse_sensor_description(const std::string& text)
{
    std::string refusal;
    return parse_sensor_description(text, refusal);
}

std::optional<sensor_description> parse_sensor_description(const std::string& text, std::string& refusal)
{
    // Cleared first, so an empty refusal beside an empty result means a text that is malformed or
    // incomplete rather than one beyond a bound.
    refusal.clear();
    if (text.size() > max_description_bytes) {
        refusal = "larger than " + std::to_string(max_description_bytes) + " bytes";
        return std::nullopt;
    }
    const auto lines = split(text, '\n');
    // The whole first line must match, number included, so a header with another number is
    // refused.
    if (lines.empty() || lines[0] != header) {
        return std::nullopt;
    }
    sensor_description description;
    std::set<std::string> asleep;
    bool ended = false;
    for (std::size_t i = 1; i < lines.size() && !ended; ++i) {
        const auto parts = split(lines[i], '\t');
        if (parts[0] == "generation" && parts.size() == 2) {
            const auto generation = parse_number(parts[1]);
            // From 1 to 4294967295, so the cast to 32 bits below loses nothing.
            if (!generation || *generation <= 0 || *generation > static_cast<long long>(UINT32_MAX)) {
                return std::nullopt;
            }
            description.generation = static_cast<std::uint32_t>(*generation);
        } else if (parts[0] == "sensor") {
            auto sensor = parse_sensor(parts, refusal);
            // One bad entry refuses the description as a whole; skipping it would hide a sensor
            // without a trace in the counts.
            if (!sensor) {
                return std::nullopt;
            }
            description.sensors.push_back(std::move(*sensor));
        } else if (parts[0] == "fan" || parts[0] == "voltage") {
            auto reading = parse_reading(parts, refusal);
            if (!reading) {
                return std::nullopt;
            }
            (parts[0] == "fan" ? description.fans : description.voltages).push_back(std::move(*reading));
        } else if (parts[0] == "unlisted" && parts.size() == 2) {
            const auto unlisted = parse_number(parts[1]);
            if (!unlisted || *unlisted < 0) {
                return std::nullopt;
            }
            description.unlisted = static_cast<std::size_t>(*unlisted);
        } else if (parts[0] == "asleep" && parts.size() == 2) {
            // Gathered here and applied after the loop, so the line works before or after the
            // entries of its device.
            asleep.insert(parts[1]);
        } else if (parts[0] == "end") {
            // Ends the loop as well: lines after "end" are not looked at.
            ended = true;
        }
    }
    // A description cut short (a writer that died mid-way) is none at all.
    if (!ended || description.generation == 0) {
        return std::nullopt;
    }
    for (described_sensor& sensor : description.sensors) {
        sensor.asleep = asleep.count(sensor.device) != 0;
    }
    for (auto* readings : {&description.fans, &description.voltages}) {
        for (described_reading& reading : *readings) {
            reading.asleep = asleep.count(reading.device) != 0;
        }
    }
    return description;
}

} // namespace kelvix::providers
