#include "device_path_order.h"

#include <cstddef>

namespace kelvix::providers {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::size_t digit_run_end(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    return at;
}

std::string_view without_leading_zeros(std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    return digits;
}

// -1, 0 or 1. Digit runs compare by value; runs of equal value (01, 1) are
// left for the caller's text tie-break.
int compare_natural(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            const std::size_t end_a = digit_run_end(a, i);
            const std::size_t end_b = digit_run_end(b, j);
            const auto number_a = without_leading_zeros(a.substr(i, end_a - i));
            const auto number_b = without_leading_zeros(b.substr(j, end_b - j));
            if (number_a.size() != number_b.size()) {
                return number_a.size() < number_b.size() ? -1 : 1;
            }
            if (const int order = number_a.compare(number_b); order != 0) {
                return order < 0 ? -1 : 1;
            }
            i = end_a;
            j = end_b;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    const std::size_t rest_a = a.size() - i;
    const std::size_t rest_b = b.size() - j;
    return rest_a == rest_b ? 0 : (rest_a < rest_b ? -1 : 1);
}

bool is_hex_digit(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// An i2c client, "BUS-ADDR": the adapter's number in decimal, the 4-digit
// hex address ("0-0018", "12-004c").
bool is_i2c_client(std::string_view segment)
{
    const std::size_t dash = segment.find('-');
    if (dash == 0 || dash == std::string_view::npos || segment.size() != dash + 5) {
        return false;
    }
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (i < dash ? !is_digit(segment[i]) : (i > dash && !is_hex_digit(segment[i]))) {
            return false;
        }
    }
    return true;
}

bool is_bus_address(std::string_view segment)
{
    return segment.find(':') != std::string_view::npos;
}

// Named devices (platform/, virtual/) first, then i2c clients, then devices
// with a ':' address (PCI): each kind compares only with its own, so the
// order stays total.
int segment_kind(std::string_view segment)
{
    if (is_bus_address(segment)) {
        return 2;
    }
    return is_i2c_client(segment) ? 1 : 0;
}

int compare_segment(std::string_view a, std::string_view b)
{
    if (const int kind_a = segment_kind(a), kind_b = segment_kind(b); kind_a != kind_b) {
        return kind_a < kind_b ? -1 : 1;
    }
    // Natural order reads the bus number of an i2c client by value; its
    // address has a fixed width, so the text order that follows is the
    // order of the hex values ("0-0018" before "0-001a").
    if (segment_kind(a) != 2) {
        const std::size_t dash = is_i2c_client(a) ? a.find('-') : a.size();
        if (const int order =
                compare_natural(a.substr(0, dash), b.substr(0, is_i2c_client(b) ? b.find('-') : b.size()));
            order != 0) {
            return order;
        }
    }
    const int order = a.compare(b);
    return order == 0 ? 0 : (order < 0 ? -1 : 1);
}

std::string_view next_segment(std::string_view& rest)
{
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return segment;
}

} // namespace

bool device_path_less(std::string_view a, std::string_view b)
{
    std::string_view rest_a = a;
    std::string_view rest_b = b;
    while (!rest_a.empty() && !rest_b.empty()) {
        const std::string_view segment_a = next_segment(rest_a);
        const std::string_view segment_b = next_segment(rest_b);
        if (const int order = compare_segment(segment_a, segment_b); order != 0) {
            return order < 0;
        }
    }
    if (rest_a.empty() != rest_b.empty()) {
        return rest_a.empty(); // a parent before its children
    }
    return a < b; // equal segment by segment, spelled differently ("a/" and "a")
}

} // namespace kelvix::providers
