// SpeedFan's shared-memory record, as far as its readers use it.
#pragma once

#include "kelvix_contracts/sensor_description.h"
#include "kelvix_contracts/speedfan.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvix::providers {

namespace speedfan_layout = contracts::speedfan;

using speedfan_record = std::array<unsigned char, speedfan_layout::record_size>;

// The record's version: SpeedFan's one layout. Its readers check neither
// version nor size (the plugin reads the count and the temperatures only);
// a nonzero version and the size tell a published record from the zeros of
// one created by a reader while nobody publishes.
inline constexpr std::uint16_t speedfan_record_version = 1;

// One table of the record: a 16-bit count and up to `capacity` values.
struct speedfan_table {
    std::size_t count_offset;
    std::size_t values_offset;
    std::size_t capacity;
};
inline constexpr speedfan_table speedfan_tables[] = {
    {speedfan_layout::count_offset, speedfan_layout::temperatures_offset, speedfan_layout::max_temperatures},
    {speedfan_layout::fan_count_offset, speedfan_layout::fans_offset, speedfan_layout::max_fans},
    {speedfan_layout::voltage_count_offset, speedfan_layout::voltages_offset, speedfan_layout::max_voltages},
};

// Hundredths of a volt from the kernel's millivolts, to the nearest (half a
// hundredth away from zero, alike for negative rails).
std::int32_t centivolts(long millivolts);

// The slotted sensors, fans and voltages of `description` in slot order (at
// most 32 of each), the version, the size and the generation; every other
// byte zero.
speedfan_record make_speedfan_record(const sensor_description& description);

// The count in `table` (temperatures by default).
int published_count(const speedfan_record& record, const speedfan_table& table = speedfan_tables[0]);

} // namespace kelvix::providers
