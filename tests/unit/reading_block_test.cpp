// The queue writes only what changed in a reused slot, and the worker clears
// only what its readers filled: both must leave exactly what whole copies and
// whole clears would. Readings of every pair of fill levels and names go
// through one slot after another (a slot reused for a reading with more, as
// many, or fewer sensors, and other names), and each is delivered whole.
#include "reading.h"
#include "reading_queue.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kelvix::reading;
using kelvix::service::reading_queue;

std::vector<std::string> delivered;

std::int32_t KELVIX_ABI record_emit(std::int32_t event, const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    char line[512];
    if (event == KELVIX_EVENT_READING) {
        const char* source = va_arg(arguments, const char*);
        const int count = va_arg(arguments, int);
        std::snprintf(line, sizeof line, "reading %s %d", source, count);
    } else {
        const char* name = va_arg(arguments, const char*);
        const double temperature = va_arg(arguments, double);
        const double load = va_arg(arguments, double);
        const int index = va_arg(arguments, int);
        std::snprintf(line, sizeof line, "%d %s %g %g", index, name, temperature, load);
    }
    va_end(arguments);
    delivered.emplace_back(line);
    return 0;
}

// A reading as the readers leave it: slots 0..count-1 filled with short
// names, the rest zero.
void fill(reading& r, int count, const char* prefix, float base)
{
    r.clear_sensors();
    for (int i = 0; i < count; ++i) {
        std::snprintf(r.sensors[i].name, sizeof r.sensors[i].name, "%s%d", prefix, i);
        r.sensors[i].temperature = base + static_cast<float>(i);
        r.sensors[i].load = base > 40.0f ? 1.0f : 0.0f;
    }
    r.sensor_count = count;
}

std::vector<std::string> expected_events(const reading& r)
{
    std::vector<std::string> events{"reading coretemp " + std::to_string(r.sensor_count)};
    for (int i = 0; i < r.sensor_count; ++i) {
        char line[512];
        std::snprintf(line, sizeof line, "%d %s %g %g", i + 1, r.sensors[i].name,
                      static_cast<double>(r.sensors[i].temperature), static_cast<double>(r.sensors[i].load));
        events.emplace_back(line);
    }
    return events;
}

TEST(reading_block, a_reused_slot_delivers_exactly_the_reading_pushed_into_it)
{
    host_api host{KELVIX_HOST_ABI_VERSION, 0, nullptr, nullptr, nullptr, record_emit};
    kelvix::service::module_data_mutex data;
    auto queue = std::make_unique<reading_queue>();
    auto r = std::make_unique<reading>();
    r->source.append("coretemp");
    const int levels[] = {0, 1, 2, 16, 31, 32};
    const char* prefixes[] = {"core ", "speedfan_"};
    // Each reading lands in the next slot; 33 readings per round bring every
    // slot back with another fill level, name or value than it held.
    for (int round = 0; round < 3; ++round) {
        for (int held : levels) {
            for (int incoming : levels) {
                fill(*r, (held + incoming + round) % 33, prefixes[(held + round) % 2], 10.0f + 20.0f * (incoming % 3));
                delivered.clear();
                queue->push(*r, data, &host);
                {
                    kelvix::service::sdl_lock hold(data);
                    queue->deliver(&host);
                }
                EXPECT_EQ(delivered, expected_events(*r)) << "round " << round << ", " << incoming << " after " << held;
            }
        }
    }
    kelvix::service::sdl_lock hold(data);
    r->source.release();
}

TEST(reading_block, clearing_the_filled_slots_equals_clearing_all)
{
    auto r = std::make_unique<reading>();
    auto zero = std::make_unique<reading>();
    zero->clear_sensors();
    const auto block = [](const reading& of) {
        return reinterpret_cast<const unsigned char*>(&of) + reading::block_offset();
    };
    for (int count : {0, 1, 32}) {
        fill(*r, count, "core ", 20.0f);
        r->clear_filled_sensors();
        EXPECT_EQ(std::memcmp(block(*r), block(*zero), reading::block_size()), 0) << count << " sensors";
    }
}

} // namespace
