// The shared-data record that "fnGetCoreTempInfoAlt" fills for its caller.
// Only the fields a caller reads are written; the rest of the part we own
// is zero.
#pragma once

#include "kelvix_contracts/core_temp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvix::providers {

namespace core_temp_layout = contracts::core_temp;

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
