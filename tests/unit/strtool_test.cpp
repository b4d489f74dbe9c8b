#include "strtool.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

std::string text_of(strtool_string& s)
{
    return s.c_str();
}

struct owned_pair {
    strtool_owned a, b;
};

TEST(strtool, fresh_string_yields_empty_text_without_allocating)
{
    strtool_owned s;
    EXPECT_STREQ(s->c_str(), "");
    EXPECT_EQ(s->begin, nullptr);
    EXPECT_EQ(s->capacity, 0u);
    s->clear();
    EXPECT_EQ(s->begin, nullptr);
}

TEST(strtool, growth_doubles_from_sixteen)
{
    strtool_owned s;
    s->append("12345678");
    EXPECT_EQ(s->capacity, 16u);
    EXPECT_EQ(s->length(), 8u);
    EXPECT_EQ(s->shared_owners(), 0u);

    struct growth_case {
        std::uint32_t more, capacity;
    };
    // Room is kept for a terminator; a growth reserves the doubled size on
    // top of the current length.
    for (const growth_case c : {growth_case{7, 16}, growth_case{1, 15 + 32}, growth_case{100, 16 + 188}}) {
        s->append(std::string(c.more, 'x').c_str());
        EXPECT_EQ(s->capacity, c.capacity) << s->length();
    }
    EXPECT_EQ(text_of(*s), "12345678" + std::string(108, 'x'));
}

TEST(strtool, assign_shares_and_a_write_copies_first)
{
    owned_pair p;
    p.a->append("generic");
    p.b->assign(*p.a);
    EXPECT_EQ(p.a->begin, p.b->begin);
    EXPECT_EQ(p.a->shared_owners(), 1u);

    p.b->append("-more");
    EXPECT_NE(p.a->begin, p.b->begin);
    EXPECT_EQ(text_of(*p.a), "generic");
    EXPECT_EQ(text_of(*p.b), "generic-more");
    EXPECT_EQ(p.a->shared_owners(), 0u);
    EXPECT_EQ(p.b->shared_owners(), 0u);

    // Assigning the same buffer again changes nothing.
    p.a->assign(*p.b);
    p.a->assign(*p.b);
    EXPECT_EQ(p.b->shared_owners(), 1u);
}

TEST(strtool, clear_of_a_shared_buffer_leaves_the_other_owner_intact)
{
    owned_pair p;
    p.a->append("coretemp");
    p.b->assign(*p.a);
    p.b->clear();
    EXPECT_EQ(p.b->length(), 0u);
    EXPECT_NE(p.b->begin, nullptr);
    EXPECT_EQ(text_of(*p.a), "coretemp");
    EXPECT_EQ(p.a->shared_owners(), 0u);
}

TEST(strtool, release_of_a_shared_buffer_only_drops_a_share)
{
    strtool_owned keeper;
    keeper->append("nvgpu");
    {
        strtool_owned other;
        other->assign(*keeper);
        EXPECT_EQ(keeper->shared_owners(), 1u);
    } // released here
    EXPECT_EQ(keeper->shared_owners(), 0u);
    EXPECT_EQ(text_of(*keeper), "nvgpu");
    keeper->release();
    EXPECT_EQ(keeper->begin, nullptr);
    keeper->release(); // a second release does nothing
}

// Through append the buffer always keeps room for a terminator; a string
// whose characters were written in place (its fields are public) may fill
// it, and then c_str must grow it rather than write past its end.
TEST(strtool, c_str_on_a_full_buffer_grows_it)
{
    strtool_owned s;
    s->append(std::string(15, 'a').c_str()); // capacity 16, room 1
    ASSERT_EQ(s->capacity, 16u);
    *s->end++ = 'b'; // room 0
    ASSERT_EQ(s->free_room(), 0u);
    const char* old_begin = s->begin;
    EXPECT_EQ(text_of(*s), std::string(15, 'a') + "b");
    EXPECT_NE(s->begin, old_begin);
    EXPECT_GT(s->free_room(), 0u);
    EXPECT_EQ(s->shared_owners(), 0u);
}

// A string's own characters may be appended to it, also when that grows or
// unshares the buffer they are read from.
TEST(strtool, appending_a_string_to_itself)
{
    strtool_owned s;
    s->append("abcdefgh"); // capacity 16: doubling it needs a new buffer
    s->append(s->begin, s->length());
    EXPECT_EQ(text_of(*s), "abcdefghabcdefgh");
    s->append(s->begin + 3, 2); // a part of itself, with room to spare
    EXPECT_EQ(text_of(*s), "abcdefghabcdefghde");

    strtool_owned shared;
    shared->assign(*s);
    s->append(s->begin, s->length()); // copied before the write
    EXPECT_EQ(text_of(*s), "abcdefghabcdefghdeabcdefghabcdefghde");
    EXPECT_EQ(text_of(*shared), "abcdefghabcdefghde");
    EXPECT_EQ(shared->shared_owners(), 0u);
}

// A C++ copy would share the buffer without counting the new owner, and the
// second release would free it twice: only assign() shares.
static_assert(!std::is_copy_constructible_v<strtool_string>, "strtool_string must not be copied by C++ copy");
static_assert(!std::is_copy_assignable_v<strtool_string>, "strtool_string must not be copied by C++ copy");

TEST(strtool, a_move_hands_the_buffer_over)
{
    strtool_owned a;
    a->append("speedfan");
    strtool_string b(std::move(*a));
    EXPECT_EQ(a->begin, nullptr);
    EXPECT_EQ(a->autostorage, 1);
    EXPECT_EQ(text_of(b), "speedfan");
    EXPECT_EQ(b.shared_owners(), 0u);
    *a = std::move(b); // releases a's (empty) string, takes b's buffer
    EXPECT_EQ(text_of(*a), "speedfan");
    EXPECT_EQ(b.begin, nullptr); // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
}

TEST(strtool, fixed_buffer_truncates_and_terminates_in_place)
{
    char buffer[4];
    strtool_string s = strtool_string::make_fixed(buffer, sizeof buffer);
    s.append("abcdef");
    EXPECT_EQ(std::string(s.begin, s.end), "abcd");
    s.append("g"); // full: ignored
    EXPECT_EQ(s.length(), 4u);
    EXPECT_STREQ(s.c_str(), "abc");

    char other[8];
    strtool_string t = strtool_string::make_fixed(other, sizeof other);
    t.append("xy");
    t.release();
    EXPECT_STREQ(other, "xy");
}

TEST(strtool, append_binary_bytes)
{
    strtool_owned s;
    const char bytes[] = {'a', '\0', 'b'};
    s->append(bytes, 3);
    EXPECT_EQ(s->length(), 3u);
    EXPECT_EQ(std::string(s->begin, s->end), std::string(bytes, 3));
}

using strtool_death = ::testing::Test;

// GoogleTest's regular expressions on Windows have \d but no brackets.
#if GTEST_USES_SIMPLE_RE
#define LINE_NUMBER "\\d+"
#else
#define LINE_NUMBER "[0-9]+"
#endif

TEST(strtool_death, reserve_on_a_fixed_buffer_reports_the_check)
{
    char buffer[4];
    strtool_string s = strtool_string::make_fixed(buffer, sizeof buffer);
    EXPECT_DEATH(s.reserve(8),
                 "strtool\\.cpp:" LINE_NUMBER ": .*Assertion `autostorage && \"no auto storage\"' failed");
}

TEST(strtool_death, a_broken_share_count_reports_the_check)
{
    auto corrupt_and = [](auto operation) {
        strtool_owned a;
        a->append("x");
        strtool_string b = strtool_string::make_auto();
        b.assign(*a);
        // 0x80000000 owners: the decrement leaves the counter out of range.
        *(reinterpret_cast<strtool_ref_counter_t*>(a->begin) - 1) = 0x80000000u;
        operation(*a);
    };
    const char* report = "strtool\\.cpp:" LINE_NUMBER ": .*Assertion `rc < strtool_ref_counter_t\\(-1\\)/2' failed";
    EXPECT_DEATH(corrupt_and([](strtool_string& s) { s.make_unique(0); }), report);
    EXPECT_DEATH(corrupt_and([](strtool_string& s) { s.release(); }), report);
}

} // namespace
