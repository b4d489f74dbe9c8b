#include "speedfan_record_store.h"

#include <algorithm>
#include <cstring>

#include <time.h>

namespace kelvix::providers {
namespace {

namespace layout = speedfan_layout;

std::uint16_t count_in(const unsigned char* record)
{
    std::uint16_t count = 0;
    std::memcpy(&count, record + layout::count_offset, sizeof count);
    return std::min<std::uint16_t>(count, layout::max_temperatures);
}

std::size_t slot(std::size_t index) { return layout::temperatures_offset + index * layout::temperature_size; }

// Each value is one 4-byte store (a memcpy of 4 bytes compiles to one mov):
// on x86 that is indivisible unless it crosses a cache line, which only slot
// 12 (bytes 62-65) does, split into its low and high 16 bits; every
// temperature from 0 to 655.35 °C has the same high half, so even that one
// is never seen half-written in practice.
void store_values(unsigned char* shared, const speedfan_record& next, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char* value = next.data() + slot(i);
        if (std::memcmp(shared + slot(i), value, layout::temperature_size) != 0) {
            std::memcpy(shared + slot(i), value, layout::temperature_size);
        }
    }
}

void zero_values(unsigned char* shared, std::size_t from, std::size_t to)
{
    if (from < to) {
        std::memset(shared + slot(from), 0, (to - from) * layout::temperature_size);
    }
}

// The count and the generation are naturally aligned in a page-aligned
// mapping (offsets 12 and 8), so each is one atomic access. The count is an
// exchange with acquire-release ordering: as a release, no value stored
// before it (slots added) is seen after it; as an acquire, no value stored
// after it (slots removed) is moved before it, by the compiler or by the
// CPU (x86 keeps stores in order anyway and xchg is a full barrier; ARM
// gets its barriers). The generation is a release store: the values and
// the count before it. No standalone fences: ThreadSanitizer builds take
// none.
void store_count(unsigned char* shared, std::uint16_t count)
{
    __atomic_exchange_n(reinterpret_cast<std::uint16_t*>(shared + layout::count_offset), count, __ATOMIC_ACQ_REL);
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
    if (first_) {
        // Another publisher's record, left behind: readers use only the
        // count and the values; every byte besides them (and the generation)
        // is ours to clear at once.
        std::memset(shared_, 0, layout::generation_offset);
        std::memset(shared_ + layout::count_offset + 2, 0, layout::temperatures_offset - layout::count_offset - 2);
        const std::size_t values_end = layout::temperatures_offset + layout::max_temperatures * layout::temperature_size;
        std::memset(shared_ + values_end, 0, layout::record_size - values_end);
        count_ = count_in(shared_);
        stale_end_ = layout::max_temperatures;
    }
    const std::uint16_t count = count_in(next.data());
    const double now = monotonic_seconds();
    bool stale_is_old = now - stale_since_ >= stale_seconds;
    if (count >= count_) {
        // The new slots lie beyond the count: nobody reads them yet.
        store_values(shared_, next, 0, count);
        store_count(shared_, count);
    } else {
        store_count(shared_, count);
        store_values(shared_, next, 0, count);
        stale_since_ = now;
        stale_is_old = false; // the slots just removed are among them
    }
    // Slots beyond the count that hold a removed sensor's value.
    stale_end_ = std::max(stale_end_, count_);
    count_ = count;
    if (stale_is_old && count < stale_end_) {
        zero_values(shared_, count, stale_end_);
        stale_end_ = count;
    }
    store_generation(shared_, next);
    if (first_) {
        // No later store is sure to come (--once): clear the removed slots now.
        zero_values(shared_, count_, stale_end_);
        stale_end_ = count_;
        first_ = false;
    }
}

} // namespace kelvix::providers
