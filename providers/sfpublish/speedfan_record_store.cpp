#include "speedfan_record_store.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace kelvix::providers {
namespace {

namespace layout = speedfan_layout;

std::uint16_t count_in(const unsigned char* record, const speedfan_table& table)
{
    std::uint16_t count = 0;
    std::memcpy(&count, record + table.count_offset, sizeof count);
    return static_cast<std::uint16_t>(std::min<std::size_t>(count, table.capacity));
}

std::size_t slot(const speedfan_table& table, std::size_t index)
{
    return table.values_offset + index * layout::value_size;
}

// Each value is one 4-byte store (a memcpy of 4 bytes compiles to one mov):
// on x86 that is indivisible unless it crosses a cache line, which slot 12
// of the temperatures (bytes 62-65) and slots 11 and 27 of the fans and of
// the voltages do, split into their low and high 16 bits. Every temperature
// from 0 to 655.35 °C, every fan up to 65535 RPM and every voltage from 0
// to 655.35 V (or from -655.36 V to below 0) has the same high half, so even
// those are never seen half-written in practice.
void store_values(unsigned char* shared, const speedfan_record& next, const speedfan_table& table, std::size_t from,
                  std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char* value = next.data() + slot(table, i);
        if (std::memcmp(shared + slot(table, i), value, layout::value_size) != 0) {
            std::memcpy(shared + slot(table, i), value, layout::value_size);
        }
    }
}

void zero_values(unsigned char* shared, const speedfan_table& table, std::size_t from, std::size_t to)
{
    if (from < to) {
        std::memset(shared + slot(table, from), 0, (to - from) * layout::value_size);
    }
}

// The counts and the generation are naturally aligned in a page-aligned
// mapping (offsets 12, 14, 16 and 8), so each is one atomic access. The count is an
// exchange with acquire-release ordering: as a release, no value stored
// before it (slots added) is seen after it; as an acquire, no value stored
// after it (slots removed) is moved before it, by the compiler or by the
// CPU (x86 keeps stores in order anyway and xchg is a full barrier; ARM
// gets its barriers). The generation is a release store: the values and
// the count before it. No standalone fences: ThreadSanitizer builds take
// none.
void store_count(unsigned char* shared, const speedfan_table& table, std::uint16_t count)
{
    __atomic_exchange_n(reinterpret_cast<std::uint16_t*>(shared + table.count_offset), count, __ATOMIC_ACQ_REL);
}

void store_generation(unsigned char* shared, const speedfan_record& next)
{
    std::uint32_t generation = 0;
    std::memcpy(&generation, next.data() + layout::generation_offset, sizeof generation);
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(shared + layout::generation_offset), generation,
                     __ATOMIC_RELEASE);
}

// Long past any reader between its two reads of the count and a value.
constexpr double stale_seconds = 1.0;

double monotonic_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

std::uint32_t speedfan_record_store::generation() const
{
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(shared_ + layout::generation_offset),
                           __ATOMIC_ACQUIRE);
}

void speedfan_record_store::store(const speedfan_record& next)
{
    const double now = monotonic_seconds();
    if (first_) {
        // Another publisher's record, left behind: readers use only the
        // counts and the values; the version, flags and size are ours to
        // write at once (they never change after).
        std::memcpy(shared_, next.data(), layout::generation_offset);
        for (std::size_t i = 0; i < std::size(speedfan_tables); ++i) {
            tables_[i].count = count_in(shared_, speedfan_tables[i]);
            tables_[i].stale_end = static_cast<std::uint16_t>(speedfan_tables[i].capacity);
        }
    }
    for (std::size_t i = 0; i < std::size(speedfan_tables); ++i) {
        store_table(next, speedfan_tables[i], tables_[i], now);
    }
    store_generation(shared_, next);
    if (first_) {
        // No later store is sure to come (--once): clear the removed slots now.
        for (std::size_t i = 0; i < std::size(speedfan_tables); ++i) {
            zero_values(shared_, speedfan_tables[i], tables_[i].count, tables_[i].stale_end);
            tables_[i].stale_end = tables_[i].count;
        }
        first_ = false;
    }
}

void speedfan_record_store::store_table(const speedfan_record& next, const speedfan_table& table, table_state& state,
                                        double now)
{
    const std::uint16_t count = count_in(next.data(), table);
    bool stale_is_old = now - state.stale_since >= stale_seconds;
    if (count >= state.count) {
        // The new slots lie beyond the count: nobody reads them yet.
        store_values(shared_, next, table, 0, count);
        store_count(shared_, table, count);
    } else {
        store_count(shared_, table, count);
        store_values(shared_, next, table, 0, count);
        state.stale_since = now;
        stale_is_old = false; // the slots just removed are among them
    }
    // Slots beyond the count that hold a removed entry's value.
    state.stale_end = std::max(state.stale_end, state.count);
    state.count = count;
    if (stale_is_old && count < state.stale_end) {
        zero_values(shared_, table, count, state.stale_end);
        state.stale_end = count;
    }
}

} // namespace kelvix::providers
