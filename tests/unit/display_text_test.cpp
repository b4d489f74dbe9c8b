// The two ways outside text leaves kelvix: repaired to UTF-8 for machines,
// and made harmless for a terminal.
#include "kelvix_contracts/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvix::display::terminal_safe;
using kelvix::display::valid_utf8;

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

// One input with the result expected from each function; the first field only labels a failure.
struct text_case {
    const char* what;
    std::string bytes;
    std::string utf8;     // valid_utf8
    std::string terminal; // terminal_safe
};

const text_case cases[] = {
    {"plain ASCII", "Core 0", "Core 0", "Core 0"},
    {"two, three and four bytes",
     "\xC2\xB0"
     "C \xE2\x82\xAC \xF0\x9F\x94\xA5",
     "\xC2\xB0"
     "C \xE2\x82\xAC \xF0\x9F\x94\xA5",
     "\xC2\xB0"
     "C \xE2\x82\xAC \xF0\x9F\x94\xA5"},
    {"the edges of the code space", "\x7F \xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
     "\x7F \xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", "\\x7f \\u0080 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
    {"a lone 8-bit CSI",
     "a\x9b"
     "2Jb",
     "a" + fffd + "2Jb", "a\\x9b2Jb"},
    {"C1 CSI as a code point",
     "a\xC2\x9B"
     "2J",
     "a\xC2\x9B"
     "2J",
     "a\\u009b2J"},
    {"ESC, BEL, tab, newline, CR", "\x1B[2J\x07\t\n\r", "\x1B[2J\x07\t\n\r", "\\x1b[2J\\x07\\x09\\x0a\\x0d"},
    {"OSC 52", "\x1B]52;c;aGk=\x07", "\x1B]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
    {"a NUL keeps what follows", std::string("a\0b", 3), std::string("a\0b", 3), "a\\x00b"},
    {"bidirectional controls",
     "\xE2\x80\xAE"
     "ab\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xAA",
     "\xE2\x80\xAE"
     "ab\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xAA",
     "\\u202eab\\u2066\\u2069\\u200e\\u200f\\u061c\\u202a"},
    {"neighbours of the bidi controls stay", "\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D",
     "\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D", "\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D"},
    {"overlong slash, two and three bytes", "\xC0\xAF|\xE0\x80\xAF", fffd + fffd + "|" + fffd + fffd + fffd,
     "\\xc0\\xaf|\\xe0\\x80\\xaf"},
    {"overlong four bytes", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd, "\\xf0\\x80\\x80\\xaf"},
    {"surrogates, paired or not", "\xED\xA0\xBD\xED\xB2\xA9", fffd + fffd + fffd + fffd + fffd + fffd,
     "\\xed\\xa0\\xbd\\xed\\xb2\\xa9"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5", fffd + fffd + fffd + fffd + fffd, "\\xf4\\x90\\x80\\x80\\xf5"},
    {"a sequence cut short is one maximal subpart",
     "\xE2\x82"
     "A\xF0\x9F\x94",
     fffd + "A" + fffd, "\\xe2\\x82A\\xf0\\x9f\\x94"},
    {"stray continuation bytes", "\x80\xBF", fffd + fffd, "\\x80\\xbf"},
    {"empty", "", "", ""},
};

TEST(display_text, repairs_and_escapes_each_case)
{
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(valid_utf8(c.bytes), c.utf8);
        // This takes the raw bytes, not the repaired text: after a repair the lone 9B would
        // already be U+FFFD and could not be shown as \x9b.
        EXPECT_EQ(terminal_safe(c.bytes), c.terminal);
        // Both results are valid UTF-8 already: a second pass keeps them.
        EXPECT_EQ(valid_utf8(c.utf8), c.utf8);
        EXPECT_EQ(valid_utf8(c.terminal), c.terminal);
    }
}

TEST(display_text, every_single_byte_comes_out_valid_and_without_controls)
{
    for (int b = 0; b < 256; ++b) {
        // The "x" shows whether a lead byte swallows its neighbour: C3 announces two bytes, but
        // "x" cannot continue it and must survive. The counted constructor keeps byte 0 as a real
        // character.
        const std::string shown = terminal_safe(std::string(1, static_cast<char>(b)) + "x");
        SCOPED_TRACE(shown);
        EXPECT_EQ(valid_utf8(shown), shown);
        for (const char c : shown) {
            // Where char is signed, a byte above 7F would be negative and fail the comparison with
            // 0x20.
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u != 0x7F);
        }
        EXPECT_EQ(shown.back(), 'x');
    }
}

} // namespace
