// SpeedFan's shared record as bytes, apart from how they are read.
#pragma once

#include "reading.h"

#include "kelvix_contracts/speedfan.h"

#include <cstddef>

namespace kelvix::sources {

// The record's length; of it the count of temperatures and the
// temperatures are read.
constexpr std::size_t speedfan_record_size = contracts::speedfan::record_size;

// Fills `into` (sensor block all zeros) with sensors speedfan_1 onwards, at
// most 32. True when the record holds temperatures; a missing record or one
// shorter than speedfan_record_size yields false and no sensors.
bool parse_speedfan_record(const unsigned char* record, std::size_t size, reading& into);

} // namespace kelvix::sources
