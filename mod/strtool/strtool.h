// Copy-on-write byte strings.
//
// A strtool_string either owns a growable heap buffer (auto storage), shared
// between copies and copied only when one owner writes, or writes into a
// fixed buffer that its owner supplies. Characters are not kept terminated;
// c_str() terminates on demand.
//
// A heap buffer is one allocation: a strtool_ref_counter_t followed by the
// characters; `begin` points just past the counter. The counter holds the
// number of owners besides the first (0: exactly one owner).
//
// Not thread-safe: every string (and every copy sharing its buffer) must be
// guarded by one lock.
//
// Strings are never copied by C++ copy (which would share a buffer without
// counting the new owner): assign() shares, a move hands the buffer over.
#pragma once

#include <cstddef>
#include <cstdint>

using strtool_ref_counter_t = std::uint32_t;

struct strtool_string {
    std::int32_t autostorage; // nonzero: heap buffer of its own (or shared)
    std::uint32_t capacity;   // character bytes the buffer holds
    char* end;                // one past the last character
    char* begin;              // first character; null until a buffer exists

    // A fresh auto-storage string: no buffer until its first growth.
    strtool_string() : autostorage(1), capacity(0), end(nullptr), begin(nullptr) {}
    static strtool_string make_auto() { return strtool_string(); }
    // A string writing into the owner's buffer of `size` bytes, empty.
    static strtool_string make_fixed(char* buffer, std::uint32_t size);

    strtool_string(const strtool_string&) = delete;
    strtool_string& operator=(const strtool_string&) = delete;
    // Takes over `other`'s buffer, leaving `other` a fresh auto-storage string.
    strtool_string(strtool_string&& other) noexcept;
    // Releases this string's buffer, then takes over `other`'s.
    strtool_string& operator=(strtool_string&& other) noexcept;

    std::uint32_t length() const { return static_cast<std::uint32_t>(end - begin); }
    std::uint32_t free_room() const { return capacity - length(); }

    // Ensures the buffer belongs to this string alone (copying a shared one
    // with room for `extra` more characters).
    void make_unique(std::uint32_t extra);
    // Reallocates so that capacity becomes length() + extra. Auto storage only.
    void reserve(std::uint32_t extra);
    // `chars` may point into this string's own characters.
    void append(const char* chars, std::uint32_t count);
    void append(const char* text);
    // Length 0, buffer kept (a shared buffer is copied first).
    void clear();
    // Shares `other`'s buffer. Both strings must use auto storage.
    void assign(const strtool_string& other);
    // A NUL-terminated view of the characters.
    const char* c_str();
    // Ends the string's life: gives up its share of the buffer (freeing it as
    // the last owner), or terminates a fixed buffer in place. The string is
    // left empty, so a second release does nothing.
    void release();

    // The buffer's owner count besides the first; 0 without a buffer.
    strtool_ref_counter_t shared_owners() const;

private:
    strtool_string(std::int32_t autostorage_flag, std::uint32_t size, char* end_at, char* begin_at)
        : autostorage(autostorage_flag), capacity(size), end(end_at), begin(begin_at)
    {
    }
    // Copies `other`'s four fields (no counting: callers do that).
    void copy_fields(const strtool_string& other);
    // Takes `other`'s four fields and leaves it fresh; this string's own
    // buffer, if any, must already have been given up.
    void take_fields(strtool_string& other);
};

// RAII owner for a string that must be released when it goes out of scope.
class strtool_owned {
public:
    strtool_owned() = default;
    ~strtool_owned() { value_.release(); }
    strtool_owned(const strtool_owned&) = delete;
    strtool_owned& operator=(const strtool_owned&) = delete;

    strtool_string& operator*() { return value_; }
    strtool_string* operator->() { return &value_; }

private:
    strtool_string value_;
};
