// Core Temp's shared-data record as bytes, apart from the library call that
// fills it.
#pragma once

#include "reading.h"

#include "kelvix_contracts/core_temp.h"

#include <cstddef>

namespace kelvix::sources {

// Room for Core Temp's record, as handed to its entry.
constexpr std::size_t coretemp_record_size = contracts::core_temp::caller_room;

// Fills `into` (sensor block all zeros) from a record of coretemp_record_size
// bytes that fnGetCoreTempInfoAlt filled: one sensor per core of every CPU,
// named "core N" from 1 within its CPU, at most 32, in degrees Celsius. Always
// true: zero or negative counts give a reading without sensors.
bool parse_coretemp_record(const unsigned char* record, reading& into);

} // namespace kelvix::sources
