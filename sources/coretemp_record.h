// Core Temp's shared-data record as bytes, apart from the library call that
// fills it.
#pragma once

#include "reading.h"

#include <cstddef>

namespace kelvix::sources {

// Room for Core Temp's record; the largest record known is 4,740 bytes and
// later versions only grow it.
constexpr std::size_t coretemp_record_size = 8192;

// Fills `into` (sensor block all zeros) from a record of coretemp_record_size
// bytes that fnGetCoreTempInfoAlt filled: one sensor per core of every CPU,
// named "core N" from 1 within its CPU, at most 32, in degrees Celsius. Always
// true: zero or negative counts give a reading without sensors.
bool parse_coretemp_record(const unsigned char* record, reading& into);

} // namespace kelvix::sources
