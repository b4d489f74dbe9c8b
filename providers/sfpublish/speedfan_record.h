// SpeedFan's shared-memory record, as far as its readers use it.
#pragma once

#include "sensor_tree.h"

#include <array>
#include <cstddef>
#include <vector>

namespace kelvix::providers {

namespace speedfan_layout {
constexpr std::size_t size = 402;
constexpr std::size_t count = 12;           // std::uint16_t
constexpr std::size_t temperatures = 18;    // std::int32_t each, hundredths of a degree
constexpr std::size_t max_temperatures = 32;
} // namespace speedfan_layout

using speedfan_record = std::array<unsigned char, speedfan_layout::size>;

// Every temperature channel of `devices` in their order, the first 32 of
// them, leaving out values that are no temperature (is_kernel_millidegrees);
// every other byte zero.
speedfan_record make_speedfan_record(const std::vector<hwmon_device>& devices);

} // namespace kelvix::providers
