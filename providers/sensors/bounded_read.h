// Reads of kernel attribute files that can neither hang nor fail loudly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvix::providers {

// At most `max_bytes` of the file at `path`, opened non-blocking; a read that
// returns less than it asked for ends the file (a pipe gives what it holds).
// Nothing when the file cannot be opened, a read fails or would block, or it
// holds no data.
std::optional<std::string> read_bounded(const std::string& path, std::size_t max_bytes);

// The same into `text`, whose storage is reused; false (and `text` empty)
// where the other gives nothing.
bool read_bounded(const std::string& path, std::size_t max_bytes, std::string& text);

// One sysfs attribute, without its trailing white space. Nothing for a file
// longer than a page: the kernel never prints an attribute that long.
std::optional<std::string> read_attribute(const std::string& path);

// A decimal integer with one optional sign and trailing white space, as the
// kernel prints its attributes; nothing for any other text (two signs, no
// digits, a value beyond `long`).
std::optional<long> parse_integer(std::string_view text);

// read_attribute followed by parse_integer.
std::optional<long> read_integer_attribute(const std::string& path);

} // namespace kelvix::providers
