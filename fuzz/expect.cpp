/*
 * A failed check prints to stderr and aborts, so no code after it runs. A fresh_reading starts
 * zeroed except for a byte pattern in its source, a target lets a parser fill its value, and
 * expect_intact then compares the parts that must not change. The remaining functions compare
 * single floats and sensor names.
 */
#include "expect.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvix::fuzz {

namespace {
constexpr unsigned char source_marker = 0x5a;
}

void fail(const char* what, std::int32_t slot)
{
    if (slot >= 0)
        std::fprintf(stderr, "fuzz check failed: %s (sensor %d)\n", what, slot);
    else
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

fresh_reading::fresh_reading() : value{}
{
    std::memset(&value.source, source_marker, sizeof value.source);
}

void fresh_reading::expect_intact() const
{
    const reading& r = value;
    // Must pass before the loop below, which would index before the array on a negative count.
    expect(r.sensor_count >= 0 && r.sensor_count <= max_sensors, "sensor_count within 0..32");

    strtool_string marked;
    std::memset(&marked, source_marker, sizeof marked);
    expect(std::memcmp(&r.source, &marked, sizeof marked) == 0, "source name untouched");

    static const sensor empty{};
    for (std::int32_t k = r.sensor_count; k < max_sensors; ++k)
        expect(std::memcmp(&r.sensors[k], &empty, sizeof empty) == 0, "slot past sensor_count untouched", k);
}

bool same_float(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Bitwise, so 0.0f and -0.0f differ here although == calls them equal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_name(const sensor& slot, const std::string& expected, std::int32_t index)
{
    // Must come first: the comparison below reads up to a NUL and could run past the array.
    expect(std::memchr(slot.name, '\0', sizeof slot.name) != nullptr, "name NUL-terminated within 260 bytes", index);
    expect(expected == slot.name, "name of the expected form", index);
}

} // namespace kelvix::fuzz
