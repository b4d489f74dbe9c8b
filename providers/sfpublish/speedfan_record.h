// SpeedFan's shared-memory record, as far as its readers use it.
#pragma once

#include "sensor_description.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvix::providers {

namespace speedfan_layout {
constexpr std::size_t size = 402;
constexpr std::size_t generation = 8;       // std::uint32_t, ours: the description's generation
constexpr std::size_t count = 12;           // std::uint16_t
constexpr std::size_t temperatures = 18;    // std::int32_t each, hundredths of a degree
constexpr std::size_t max_temperatures = 32;
} // namespace speedfan_layout

using speedfan_record = std::array<unsigned char, speedfan_layout::size>;

// The slotted sensors of `description` in slot order (at most 32) and its
// generation; every other byte zero.
speedfan_record make_speedfan_record(const sensor_description& description);

int published_count(const speedfan_record& record);

} // namespace kelvix::providers
