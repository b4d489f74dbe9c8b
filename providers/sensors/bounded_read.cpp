#include "bounded_read.h"

#include "kelvix_contracts/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kelvix::providers {
namespace {

constexpr std::size_t attribute_max_bytes = 4096; // sysfs never returns more than a page

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

} // namespace

bool read_bounded(const std::string& path, std::size_t max_bytes, std::string& text)
{
    text.clear();
    // Non-blocking, so a FIFO or a device node planted in the tree cannot
    // stall the walk; such a file simply yields no data.
    const platform::file_descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        return false;
    }
    // A chunk holds a whole attribute (a page) or a few pages of /proc/stat;
    // appended, a short attribute stays in the string's own bytes, and a
    // kept string needs no allocation.
    // A read that comes back short is the end: sysfs and procfs hand over
    // their text in one read, as regular files do, so the read that would
    // only confirm it is saved.
    char chunk[8192];
    while (text.size() < max_bytes) {
        const std::size_t wanted = std::min(sizeof chunk, max_bytes - text.size());
        const ssize_t got = ::read(file.get(), chunk, wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            text.clear();
            return false;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < wanted) {
            break;
        }
    }
    return !text.empty();
}

std::optional<std::string> read_bounded(const std::string& path, std::size_t max_bytes)
{
    std::string text;
    if (!read_bounded(path, max_bytes, text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> read_attribute(const std::string& path)
{
    // One byte more than a page tells a planted file from an attribute.
    auto text = read_bounded(path, attribute_max_bytes + 1);
    if (!text || text->size() > attribute_max_bytes) {
        return std::nullopt;
    }
    while (!text->empty() && is_space(text->back())) {
        text->pop_back();
    }
    return text;
}

std::optional<long> parse_integer(std::string_view text)
{
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt; // "+-5": one sign only
        }
    }
    long value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<long> read_integer_attribute(const std::string& path)
{
    const auto text = read_attribute(path);
    return text ? parse_integer(*text) : std::nullopt;
}

} // namespace kelvix::providers
