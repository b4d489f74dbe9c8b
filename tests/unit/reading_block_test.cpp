// The partial copy of a sensor block leaves what a copy of the whole block
// would, for every pair of fill levels the queue can meet (a slot reused for
// a reading with more, as many, or fewer sensors than it held).
#include "reading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using kelvix::reading;

// A reading as the readers leave it: slots 0..count-1 filled with short
// names, the rest zero.
void fill(reading& r, int count, float base)
{
    r.clear_sensors();
    for (int i = 0; i < count; ++i) {
        std::snprintf(r.sensors[i].name, sizeof r.sensors[i].name, "sensor %d", i);
        r.sensors[i].temperature = base + static_cast<float>(i);
        r.sensors[i].load = 1.0f;
    }
    r.sensor_count = count;
}

const unsigned char* block(const reading& r)
{
    return reinterpret_cast<const unsigned char*>(&r) + reading::block_offset();
}

bool same_block(const reading& a, const reading& b)
{
    return std::memcmp(block(a), block(b), reading::block_size()) == 0;
}

TEST(reading_block, partial_copy_equals_a_whole_copy)
{
    auto slot = std::make_unique<reading>();
    auto next = std::make_unique<reading>();
    auto expected = std::make_unique<reading>();
    const int levels[] = {0, 1, 2, 16, 31, 32};
    for (int held : levels) {
        for (int incoming : levels) {
            fill(*slot, held, 10.0f);
            fill(*next, incoming, 50.0f);
            std::memcpy(reinterpret_cast<unsigned char*>(expected.get()) + reading::block_offset(), block(*next),
                        reading::block_size());
            slot->copy_sensors_from(*next);
            EXPECT_TRUE(same_block(*slot, *expected)) << held << " sensors held, " << incoming << " copied in";
        }
    }
}

TEST(reading_block, clearing_the_filled_slots_equals_clearing_all)
{
    auto r = std::make_unique<reading>();
    auto zero = std::make_unique<reading>();
    zero->clear_sensors();
    for (int count : {0, 1, 32}) {
        fill(*r, count, 20.0f);
        r->clear_filled_sensors();
        EXPECT_TRUE(same_block(*r, *zero)) << count << " sensors";
    }
}

} // namespace
