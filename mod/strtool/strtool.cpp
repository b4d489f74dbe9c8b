/*
 * Builds growable strings that either own a heap buffer, shared copy-on-write between strings, or
 * write into a fixed buffer supplied by the caller. A heap buffer carries its share count just
 * before the characters, and begin points past it. Assigning shares the buffer and raises the
 * count; append, clear and reserve go through make_unique first, so a change never reaches the
 * other owners. The text carries no terminator until c_str or release writes one.
 */
#include "strtool.h"

#include "strtool_check.h"

#include <cstdlib>
#include <cstring>

namespace {

// Valid only for heap buffers: a fixed one has no counter in front. The count is of additional
// owners, so 0 means a sole owner.
strtool_ref_counter_t* counter_of(char* begin)
{
    return reinterpret_cast<strtool_ref_counter_t*>(begin) - 1;
}

void* allocation_of(char* begin)
{
    return counter_of(begin);
}

// Gives up one share of a buffer that has other owners.
void drop_share(char* begin)
{
    // Dropping a share at 0 would wrap to the largest value, which the check below catches.
    strtool_ref_counter_t rc = --*counter_of(begin);
    // clang-format off
    STRTOOL_CHECK(rc < strtool_ref_counter_t(-1)/2);
    // clang-format on
}

// Growth policy: from twice the capacity (16 when empty), doubled until it
// holds `needed`. Sizes beyond 32 bits cannot be allocated.
std::uint32_t grown_size(std::uint32_t capacity, std::uint64_t needed)
{
    std::uint64_t size = capacity ? 2ull * capacity : 16u;
    while (size < needed)
        size *= 2;
    if (size > UINT32_MAX - sizeof(strtool_ref_counter_t))
        std::abort();
    return static_cast<std::uint32_t>(size);
}

const char empty_text[] = "";

} // namespace

strtool_string strtool_string::make_fixed(char* buffer, std::uint32_t size)
{
    return strtool_string(0, size, buffer, buffer);
}

strtool_string::strtool_string(strtool_string&& other) noexcept : strtool_string()
{
    take_fields(other);
}

strtool_string& strtool_string::operator=(strtool_string&& other) noexcept
{
    if (this != &other) {
        release();
        take_fields(other);
    }
    return *this;
}

void strtool_string::copy_fields(const strtool_string& other)
{
    autostorage = other.autostorage;
    capacity = other.capacity;
    end = other.end;
    begin = other.begin;
}

// Leaves the source an empty heap-mode string, so the buffer changes hands without its count
// changing.
void strtool_string::take_fields(strtool_string& other)
{
    copy_fields(other);
    other.autostorage = 1;
    other.capacity = 0;
    other.end = other.begin = nullptr;
}

strtool_ref_counter_t strtool_string::shared_owners() const
{
    return (autostorage && begin) ? *counter_of(begin) : 0;
}

// The copy has room for the present text, extra and a terminator: length 5 and extra 3 reserve 9.
void strtool_string::make_unique(std::uint32_t extra)
{
    if (!autostorage || !begin || *counter_of(begin) == 0)
        return;
    strtool_string fresh = make_auto();
    std::uint64_t room = std::uint64_t(extra) + length() + 1;
    if (room > UINT32_MAX - sizeof(strtool_ref_counter_t))
        std::abort();
    fresh.reserve(static_cast<std::uint32_t>(room));
    fresh.append(begin, length());
    drop_share(begin);
    take_fields(fresh);
}

// Here extra counts from the length, not the capacity: length 10 and extra 32 give a capacity of
// 42.
void strtool_string::reserve(std::uint32_t extra)
{
    STRTOOL_CHECK(autostorage && "no auto storage");
    if (extra == 0)
        return;
    // Unsharing first makes the old block this string's alone, so it can be freed below.
    make_unique(0);
    std::uint32_t len = length();
    if (std::uint64_t(len) + extra > UINT32_MAX - sizeof(strtool_ref_counter_t))
        std::abort();
    capacity = len + extra;

    void* block = std::malloc(sizeof(strtool_ref_counter_t) + capacity);
    if (!block)
        std::abort();
    auto* counter = static_cast<strtool_ref_counter_t*>(block);
    *counter = 0;
    char* chars = reinterpret_cast<char*>(counter + 1);
    if (len)
        std::memcpy(chars, begin, len);
    if (begin)
        std::free(allocation_of(begin));
    begin = chars;
    end = chars + len;
}

void strtool_string::append(const char* chars, std::uint32_t count)
{
    // Characters of this string itself move when the buffer is copied or
    // grown: follow them by their offset, which every copy keeps.
    const bool own = begin && chars >= begin && chars < end;
    const std::size_t offset = own ? static_cast<std::size_t>(chars - begin) : 0;
    make_unique(count);
    if (autostorage) {
        if (free_room() < std::uint64_t(count) + 1)
            reserve(grown_size(capacity, std::uint64_t(count) + 1));
    } else if (count > free_room()) {
        // A fixed buffer cannot grow, so text that does not fit is cut off silently.
        count = free_room();
    }
    if (own)
        chars = begin + offset;
    if (count) {
        std::memmove(end, chars, count);
        end += count;
    }
}

void strtool_string::append(const char* text)
{
    append(text, static_cast<std::uint32_t>(std::strlen(text)));
}

void strtool_string::clear()
{
    if (!begin)
        return;
    make_unique(0);
    end = begin;
}

// Equal begin pointers cover self-assignment and strings that already share, where another count
// would never be given back.
void strtool_string::assign(const strtool_string& other)
{
    if (begin == other.begin)
        return;
    if (other.begin)
        ++*counter_of(other.begin);
    release();
    copy_fields(other);
}

const char* strtool_string::c_str()
{
    if (begin == end)
        return empty_text;
    if (free_room() == 0) {
        if (autostorage)
            reserve(capacity ? 2 * capacity : 16);
        // Still full means a fixed buffer: its last character gives way to the terminator, so
        // "abcd" in 4 bytes becomes "abc" for good.
        if (free_room() == 0)
            --end;
    }
    *end = '\0';
    return begin;
}

void strtool_string::release()
{
    if (!begin)
        return;
    if (autostorage) {
        if (*counter_of(begin) == 0)
            std::free(allocation_of(begin));
        else
            drop_share(begin);
        capacity = 0;
        begin = end = nullptr;
        return;
    }
    // The caller keeps a fixed buffer, so its text is terminated before the string lets go.
    if (capacity != 0) {
        if (free_room() == 0)
            --end;
        *end = '\0';
    }
    begin = end = nullptr;
    capacity = 0;
}
