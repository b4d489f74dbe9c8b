// Any bytes as the text of an hwmon attribute (tempN_input): parse_integer
// and the check that the number is a temperature the kernel can have meant.
#include "bounded_read.h"
#include "expect.h"
#include "sensor_tree.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using namespace kelvix::fuzz;
using kelvix::providers::is_kernel_millidegrees;
using kelvix::providers::parse_integer;

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The kernel's form, worked out digit by digit: one optional sign, at least
// one decimal digit, nothing else but trailing white space, within `long`.
std::optional<long> kernel_integer(std::string_view text)
{
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated as a negative number, whose range holds every long.
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const long digit = c - '0';
        if (value < (std::numeric_limits<long>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<long>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<long> parsed = parse_integer(text);
    const std::optional<long> expected = kernel_integer(text);
    expect(parsed.has_value() == expected.has_value(), "a number iff the text is one sign, digits and white space");
    if (!parsed)
        return 0;
    expect(*parsed == *expected, "the number the digits say");

    const bool temperature = is_kernel_millidegrees(*parsed);
    expect(temperature == (*parsed >= -273150 && *parsed <= 2147483647),
           "a temperature iff within 32 bits and not below absolute zero");
    return 0;
}
