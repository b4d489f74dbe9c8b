// Writes SpeedFan's record into the shared mapping that readers read while
// it changes. They read it as SpeedFan's readers do, without a lock: a
// count (of temperatures, fans or voltages), then that many values. So no
// reader may find a count that covers a slot whose value was never stored
// (a new slot at 0 °C), and the generation may say N only once the values
// of N are in place.
#pragma once

#include "speedfan_record.h"

#include <cstdint>
#include <iterator>

namespace kelvix::providers {

class speedfan_record_store {
public:
    // `shared`: the record's mapping (page-aligned, record_size bytes),
    // written only through this store while it lives.
    explicit speedfan_record_store(unsigned char* shared) : shared_(shared) {}

    // Of each table: slots added, their values first, then the count; slots
    // removed, the count first, then the values; the removed slots keep
    // their last values for a second at least (cleared by a later store),
    // for a reader that read the count just before it shrank. The
    // generation last, always.
    void store(const speedfan_record& next);

    // The generation the record holds (that of a publisher before us).
    std::uint32_t generation() const;

private:
    struct table_state {
        std::uint16_t count = 0;     // the count readers see
        std::uint16_t stale_end = 0; // slots [count, stale_end) hold removed entries' last values
        double stale_since = 0;      // since when, in monotonic seconds
    };
    void store_table(const speedfan_record& next, const speedfan_table& table, table_state& state, double now);

    unsigned char* shared_;
    bool first_ = true;
    table_state tables_[std::size(speedfan_tables)];
};

} // namespace kelvix::providers
