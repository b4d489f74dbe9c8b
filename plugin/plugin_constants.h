#pragma once

#include "kelvix/kelvix.h"

#include <cstdint>

namespace kelvix::plugin {

struct version_triple {
    std::int32_t part[3];
};

constexpr version_triple version_a{{KELVIX_VERSION_MAJOR, KELVIX_VERSION_MINOR, KELVIX_VERSION_PATCH}};
// version_b is copied from this one constant record.
extern const version_triple version_b;
// "interface", "gettemp", null.
extern const char* const option_names[3];

} // namespace kelvix::plugin
