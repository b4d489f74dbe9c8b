// SpeedFan's shared-memory record, as far as its readers use it.
#pragma once

#include "sensor_description.h"

#include "kelvix_contracts/speedfan.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvix::providers {

namespace speedfan_layout = contracts::speedfan;

using speedfan_record = std::array<unsigned char, speedfan_layout::record_size>;

// The slotted sensors of `description` in slot order (at most 32) and its
// generation; every other byte zero.
speedfan_record make_speedfan_record(const sensor_description& description);

int published_count(const speedfan_record& record);

} // namespace kelvix::providers
