#include "kelvix_contracts/display_text.h"

#include <cstdint>

namespace kelvix::display {
namespace {

// One step through `bytes` from `at`: a code point and its length, or (when
// `valid` is false) the length of the maximal ill-formed subpart there.
struct decoded {
    bool valid;
    std::size_t length;
    std::uint32_t code_point;
};

// The second byte's range depends on the lead byte: that rules out overlong
// forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points
// beyond U+10FFFF (F4 90..BF) at the first byte that shows them.
decoded decode_at(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {true, 1, lead};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {false, 1, 0}; // a continuation byte, C0/C1 (overlong leads) or F5..FF
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return {false, i, 0};
        const unsigned char next = byte(at + i);
        if (next < low || next > high)
            return {false, i, 0};
        value = (value << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {true, length, value};
}

constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

bool is_bidi_control(std::uint32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// \x1b (two digits) or \u202e (four).
void append_escape(std::string& out, char kind, std::uint32_t value)
{
    const char digits[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = kind == 'x' ? 4 : 12; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xFu];
}

} // namespace

std::string valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const decoded d = decode_at(bytes, at);
        if (d.valid)
            out.append(bytes.substr(at, d.length));
        else
            out += replacement;
        at += d.length;
    }
    return out;
}

std::string terminal_safe(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const decoded d = decode_at(bytes, at);
        if (!d.valid) {
            for (std::size_t i = 0; i < d.length; ++i)
                append_escape(out, 'x', static_cast<unsigned char>(bytes[at + i]));
        } else if (d.code_point < 0x20 || d.code_point == 0x7F) {
            append_escape(out, 'x', d.code_point);
        } else if ((d.code_point >= 0x80 && d.code_point <= 0x9F) || is_bidi_control(d.code_point)) {
            append_escape(out, 'u', d.code_point);
        } else {
            out.append(bytes.substr(at, d.length));
        }
        at += d.length;
    }
    return out;
}

} // namespace kelvix::display
