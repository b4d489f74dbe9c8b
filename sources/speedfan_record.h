// SpeedFan's shared record as bytes, apart from how they are read.
#pragma once

#include "reading.h"

#include <cstddef>

namespace kelvix::sources {

// The record's length; of it the count of temperatures (unsigned 16-bit at
// offset 12) and 32 temperatures (signed 32-bit hundredths of a degree at
// offset 18) are read.
constexpr std::size_t speedfan_record_size = 402;

// Fills `into` (sensor block all zeros) with sensors speedfan_1 onwards, at
// most 32. True when the record holds temperatures; a missing record or one
// shorter than speedfan_record_size yields false and no sensors.
bool parse_speedfan_record(const unsigned char* record, std::size_t size, reading& into);

} // namespace kelvix::sources
