// The shared-data record that "fnGetCoreTempInfoAlt" fills for its caller.
// Only the fields a caller reads are written; the rest of the part we own
// is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvix::providers {

namespace core_temp_layout {
constexpr std::size_t loads = 0;             // std::uint32_t per entry, percent busy
constexpr std::size_t cores_per_cpu = 1536;  // std::int32_t
constexpr std::size_t cpu_count = 1540;      // std::int32_t
constexpr std::size_t temperatures = 1544;   // float per entry
constexpr std::size_t fahrenheit = 2684;     // byte, nonzero for Fahrenheit
constexpr std::size_t size = 4740;           // bytes we own and clear
constexpr std::size_t max_entries = 256;     // room for entries in either array
} // namespace core_temp_layout

struct core_entry {
    float celsius = 0;
    std::uint32_t load_percent = 0;
};

// How many cores per CPU and how many CPUs of `cpus` the record holds.
struct core_temp_shape {
    std::size_t cores_per_cpu = 0;
    std::size_t cpus = 0;
};
core_temp_shape shape_of_core_temp_record(const std::vector<std::vector<core_entry>>& cpus);

// `cpus` holds one list of entries per CPU package, each in core order.
// Every package is cut to the core count of the smallest, since the record
// gives one count for all; packages that do not fit in the arrays are left
// out. Temperatures are in Celsius.
void write_core_temp_record(unsigned char* record, const std::vector<std::vector<core_entry>>& cpus);

} // namespace kelvix::providers
