#pragma once

#include <cstdint>

namespace kelvix::plugin {

struct version_triple {
    std::int32_t part[3];
};

constexpr version_triple version_a{{0, 4, 8}};
// version_b is copied from this one constant record.
extern const version_triple version_b;
// "interface", "gettemp", null.
extern const char* const option_names[3];

} // namespace kelvix::plugin
