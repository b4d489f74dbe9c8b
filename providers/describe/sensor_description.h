// A description of the sensors behind a record of temperatures: for each
// slot of the record, which sensor of the machine fills it (chip, device,
// the kernel's label, limits), and the machine's sensors that fill no slot.
// Text, one line per sensor, so that any reader (kelvix-host, a shell
// script, an exporter) can take it apart; the format is in
// providers/README.md. Written by the providers, read by kelvix-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvix::providers {

// Why a sensor of the machine fills no slot.
enum class unpublished_reason {
    excluded, // left out by the user's patterns (kelvix-sfpublish --only/--skip)
    full,     // the record had no room left
    extra,    // not one of the record's entries by nature (a CPU package's temperature)
};

struct described_sensor {
    int slot = 0;                  // 1-based slot of the record; 0: in none (see `reason`)
    unpublished_reason reason = unpublished_reason::full;
    std::string chip;              // the driver's name: "coretemp", "nct6798"
    std::string device;            // place in the device tree: "platform/coretemp.0"
    std::string channel;           // "temp3"
    std::string label;             // the kernel's label; empty when it gives none
    long millidegrees = 0;         // the value when the description was written
    std::optional<long> max;       // limits, in millidegrees, when the kernel gives them
    std::optional<long> crit;
    std::optional<long> min;
    std::optional<bool> alarm;     // any alarm flag raised, when the channel has flags
};

struct sensor_description {
    // Written in the record too (where the record has room for it), so that
    // a reader can tell that the two belong together; never 0.
    std::uint32_t generation = 0;
    // The sensors the record's source knows on this machine, published or
    // not: slots first, in slot order, then the others.
    std::vector<described_sensor> sensors;

    std::size_t slots() const;       // sensors with a slot
    std::size_t unpublished() const; // sensors of `full` or `excluded` reason
};

// "platform/coretemp.0" from "devices/platform/coretemp.0".
std::string device_name(const std::string& identity);

// "nct6798 AUXTIN3"; the channel ("jc42 temp1") when the kernel gives no label.
std::string sensor_title(const described_sensor& sensor);

std::string write_sensor_description(const sensor_description& description);

// Nothing when `text` is no description (another format, another version,
// a missing generation); lines of kinds it does not know are skipped, so
// later writers can add some.
std::optional<sensor_description> parse_sensor_description(const std::string& text);

} // namespace kelvix::providers
