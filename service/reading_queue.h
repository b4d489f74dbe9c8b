// The ring of readings between the worker and the host's on_poll. Every
// member, the slots' source strings included, is guarded by the data mutex.
#pragma once

#include "reading.h"

#include "kelvix/kelvix.h"

#include <cstdint>

namespace kelvix::service {

constexpr std::int32_t queue_slots = 32;

class reading_queue {
public:
    reading_queue();  // 32 empty slots, fresh source strings
    ~reading_queue(); // releases the slots' strings, slot 31 down to 0
    reading_queue(const reading_queue&) = delete;
    reading_queue& operator=(const reading_queue&) = delete;

    // Queues a copy of `r`, its source shared rather than copied. A full
    // queue drops `r` and warns the host through log.
    void push(const reading& r, const host_api* host);
    // Emits every queued reading to the host, oldest first. A call from
    // inside the host's emit (the delivering thread calling on_poll again)
    // returns at once: the delivery under way goes on in order, so a
    // reading's events are never split by another's.
    void deliver(const host_api* host);

private:
    reading slots_[queue_slots];
    std::int32_t read_index_ = 0;
    std::int32_t write_index_ = 0;
    std::int32_t count_ = 0;
    bool delivering_ = false;
};

} // namespace kelvix::service
