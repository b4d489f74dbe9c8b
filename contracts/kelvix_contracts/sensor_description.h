// A description of the sensors behind a record of temperatures (and, for
// SpeedFan's record, fans and voltages): for each slot of the record, which
// sensor of the machine fills it (chip, device, the kernel's label, limits),
// and the machine's sensors that fill no slot.
// Text, one line per sensor, so that any reader (kelvix-host, a shell
// script, an exporter) can take it apart; the format is in
// providers/README.md. Written by the providers, read by kelvix-host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvix::providers {

// What a description may hold, so that one planted or grown without measure
// cannot make every reading it is paired with huge. A reader refuses a
// description beyond any bound (never cutting it into another name); the
// writer keeps within them (providers/README.md gives the arithmetic).
inline constexpr std::size_t max_description_bytes = 256 * 1024;
inline constexpr std::size_t max_chip_bytes = 64;    // hwmon names are a driver's: "nct6798"
inline constexpr std::size_t max_label_bytes = 64;   // tempN_label: "Package id 0", "Composite"
inline constexpr std::size_t max_channel_bytes = 16; // "temp" and an index
inline constexpr std::size_t max_device_bytes = 256; // a path in the device tree
// The longest sensor line: "sensor", its slot or reason ("excluded"), the
// four text fields at their bounds, four 64-bit numbers of 20 characters,
// the alarm, ten tabs and the newline.
inline constexpr std::size_t max_sensor_line_bytes =
    6 + 8 + max_chip_bytes + max_device_bytes + max_channel_bytes + max_label_bytes + 4 * 20 + 1 + 10 + 1;
static_assert(max_sensor_line_bytes == 506, "the bound the format's documentation gives");
// The longest fan or voltage line: "voltage", the slot or reason, the four
// text fields, three numbers (value, min, max), the alarm, nine tabs and the
// newline.
inline constexpr std::size_t max_reading_line_bytes =
    7 + 8 + max_chip_bytes + max_device_bytes + max_channel_bytes + max_label_bytes + 3 * 20 + 1 + 9 + 1;
static_assert(max_reading_line_bytes == 486, "the bound the format's documentation gives");
// "asleep", the device, a tab and the newline: written once per sleeping
// device, before its first sensor.
inline constexpr std::size_t max_asleep_line_bytes = 6 + max_device_bytes + 1 + 1;
static_assert(32 * (max_sensor_line_bytes + max_asleep_line_bytes) +
                      64 * (max_reading_line_bytes + max_asleep_line_bytes) + 128 <
                  max_description_bytes / 2,
              "SpeedFan's 96 slots (32 temperatures, 32 fans, 32 voltages) at their longest fill under half of a "
              "description");

// Why a sensor of the machine fills no slot.
enum class unpublished_reason {
    excluded, // left out by the user's patterns (kelvix-sfpublish --only/--skip)
    full,     // the record had no room left
    extra,    // not one of the record's entries by nature (a CPU package's temperature)
};

struct described_sensor {
    int slot = 0; // 1-based slot of the record; 0: in none (see `reason`)
    unpublished_reason reason = unpublished_reason::full;
    std::string chip;        // the driver's name: "coretemp", "nct6798"
    std::string device;      // place in the device tree: "platform/coretemp.0"
    std::string channel;     // "temp3"
    std::string label;       // the kernel's label; empty when it gives none
    long millidegrees = 0;   // the value when the description was written
    std::optional<long> max; // limits, in millidegrees, when the kernel gives them
    std::optional<long> crit;
    std::optional<long> min;
    std::optional<bool> alarm; // any alarm flag raised, when the channel has flags
    // Its device is runtime-suspended and was left asleep: no value was read
    // (millidegrees 0), alarm unknown, limits and label those last known.
    bool asleep = false;
};

// A fan or a voltage, described like a temperature sensor; the value and
// the limits in the kernel's units: RPM for a fan, millivolts for a voltage.
struct described_reading {
    int slot = 0; // 1-based slot among the record's fans (voltages); 0: in none
    unpublished_reason reason = unpublished_reason::full;
    std::string chip;
    std::string device;
    std::string channel; // "fan2", "in0"
    std::string label;
    long value = 0;
    std::optional<long> min;
    std::optional<long> max;
    std::optional<bool> alarm;
    bool asleep = false; // as for a sensor: value 0, alarm unknown
};

struct sensor_description {
    // Written in the record too (where the record has room for it), so that
    // a reader can tell that the two belong together; never 0.
    std::uint32_t generation = 0;
    // The sensors the record's source knows on this machine, published or
    // not: slots first, in slot order, then the others.
    std::vector<described_sensor> sensors;
    // The machine's fans and voltages, in the same order: slots first.
    // Empty for a record without them (Core Temp's, the GPU library's).
    std::vector<described_reading> fans;
    std::vector<described_reading> voltages;
    // Sensors, fans and voltages left out of the text to keep it within
    // max_description_bytes (only on machines of thousands of channels):
    // counted, not named.
    std::size_t unlisted = 0;

    std::size_t slots() const;       // sensors with a slot
    std::size_t unpublished() const; // sensors of `full` or `excluded` reason, and the unlisted
};

// Fans or voltages with a slot.
std::size_t slotted(const std::vector<described_reading>& readings);

// "platform/coretemp.0" from "devices/platform/coretemp.0".
std::string device_name(const std::string& identity);

// "nct6798 AUXTIN3"; the channel ("jc42 temp1") when the kernel gives no label.
std::string sensor_title(const described_sensor& sensor);
std::string sensor_title(const described_reading& reading);

// At most max_description_bytes: a text field beyond its bound is cut and
// ends in "..." (so a reader never takes it for the whole name), and entries
// that no longer fit are counted in `unlisted`. Slotted entries go first
// (temperatures, fans, voltages), so those are the last to be cut, never
// the first 250 or so.
std::string write_sensor_description(const sensor_description& description);

// Nothing when `text` is no description (another format, another version,
// a missing generation, cut short); lines of kinds it does not know are
// skipped, so later writers can add some. A text or field beyond its bound
// is refused, and `refusal` says so ("a label longer than 64 bytes");
// otherwise it is left empty.
std::optional<sensor_description> parse_sensor_description(const std::string& text, std::string& refusal);
std::optional<sensor_description> parse_sensor_description(const std::string& text);

} // namespace kelvix::providers
