// Little-endian fields of a byte buffer, read byte by byte so that the
// targets restate the records' layout without the parsers' own reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvix::fuzz {

inline std::uint32_t le_u32(const unsigned char* bytes, std::size_t offset)
{
    const unsigned char* b = bytes + offset;
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

inline std::uint16_t le_u16(const unsigned char* bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline std::int32_t le_i32(const unsigned char* bytes, std::size_t offset)
{
    const std::uint32_t bits = le_u32(bytes, offset);
    std::int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline float le_f32(const unsigned char* bytes, std::size_t offset)
{
    const std::uint32_t bits = le_u32(bytes, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace kelvix::fuzz
