/*
 * Lays out the core entries of each package as the fixed byte record a caller reads. The shape is
 * worked out first and bounds both writing loops, so no entry falls outside the arrays.
 * fill_record asks for the same shape, so the slots it describes match the entries written.
 */
#include "core_temp_record.h"

#include <algorithm>
#include <cstring>

namespace kelvix::providers {
namespace {

template <typename T>
void put(unsigned char* record, std::size_t offset, T value)
{
    // Copied bytewise, so the offset need not be aligned for T.
    std::memcpy(record + offset, &value, sizeof value);
}

} // namespace

core_temp_shape shape_of_core_temp_record(const std::vector<std::vector<core_entry>>& cpus)
{
    if (cpus.empty()) {
        return {};
    }
    std::size_t cores = cpus.front().size();
    for (const auto& cpu : cpus) {
        cores = std::min(cores, cpu.size());
    }
    cores = std::min(cores, core_temp_layout::max_entries);
    // Only whole CPUs are kept, so the quotient rounds down; the zero test avoids a division by
    // zero.
    const std::size_t count = cores == 0 ? cpus.size() : std::min(cpus.size(), core_temp_layout::max_entries / cores);
    return {cores, count};
}

void write_core_temp_record(unsigned char* record, const std::vector<std::vector<core_entry>>& cpus)
{
    std::memset(record, 0, core_temp_layout::record_size);
    if (cpus.empty()) {
        return;
    }
    const auto [cores, count] = shape_of_core_temp_record(cpus);

    put(record, core_temp_layout::cores_per_cpu_offset, static_cast<std::int32_t>(cores));
    put(record, core_temp_layout::cpu_count_offset, static_cast<std::int32_t>(count));
    // Runs on across CPUs: with 4 cores each, core 1 of CPU 2 (both from 0) is entry 9.
    std::size_t entry = 0;
    for (std::size_t cpu = 0; cpu < count; ++cpu) {
        for (std::size_t core = 0; core < cores; ++core, ++entry) {
            put(record, core_temp_layout::loads_offset + entry * core_temp_layout::entry_size,
                cpus[cpu][core].load_percent);
            put(record, core_temp_layout::temperatures_offset + entry * core_temp_layout::entry_size,
                cpus[cpu][core].celsius);
        }
    }
    record[core_temp_layout::fahrenheit_offset] = 0;
}

} // namespace kelvix::providers
