#pragma once

#include "readers.h"

#include <cstdint>

namespace kelvix::sources {

struct source_row {
    const char* name;
    reader read;
};

// The names a host may select through "interface", in search order.
extern const source_row source_table[4];

// The first row whose name has exactly these bytes (case and length
// included), or null.
const source_row* find_source(const char* name, std::uint32_t length);

} // namespace kelvix::sources
