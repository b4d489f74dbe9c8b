// The checks every fuzz target makes: a broken one prints what broke and
// aborts, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include "reading.h"

#include <cstdint>
#include <string>

namespace kelvix::fuzz {

[[noreturn]] void fail(const char* what, std::int32_t slot);

inline void expect(bool ok, const char* what, std::int32_t slot = -1)
{
    if (!ok)
        fail(what, slot);
}

// A reading as the worker hands it to a reader: sensor block all zeros and
// a source name, here a byte pattern, that readers must leave alone.
class fresh_reading {
public:
    fresh_reading();
    reading value;

    // Count within 0..32, every slot past it all zeros, source untouched.
    void expect_intact() const;
};

// Equal bits, or both NaN (a NaN read from a record stays a NaN).
bool same_float(float a, float b);

// The slot's name is NUL-terminated within its 260 bytes and reads `expected`.
void expect_name(const sensor& slot, const std::string& expected, std::int32_t index);

} // namespace kelvix::fuzz
