// The ring of readings between the worker and the host's on_poll. Every
// member, the slots' source strings included, is guarded by the data mutex.
#pragma once

#include "reading.h"
#include "sdl_sync.h"

#include "kelvix/kelvix.h"

#include <atomic>
#include <cstdint>

namespace kelvix::service {

constexpr std::int32_t queue_slots = 32;

class reading_queue {
public:
    reading_queue();  // 32 empty slots, fresh source strings
    ~reading_queue(); // releases the slots' strings, slot 31 down to 0
    reading_queue(const reading_queue&) = delete;
    reading_queue& operator=(const reading_queue&) = delete;

    // Worker thread, holding no lock: queues a copy of `r`, its source shared
    // rather than copied, under `data`. A full queue drops `r` and warns the
    // host through log (under `data`, as every host callback).
    void push(const reading& r, module_data_mutex& data, const host_api* host);
    // True when nothing is queued, without a lock: on_poll returns at once
    // then. Never true once a push has returned while its reading waits (see
    // published_); a reading pushed during the call is delivered by the
    // next poll.
    bool looks_empty() const { return published_.load(std::memory_order_acquire) == 0; }
    // Emits every queued reading to the host, oldest first. A call from
    // inside the host's emit (the delivering thread calling on_poll again)
    // returns at once: the delivery under way goes on in order, so a
    // reading's events are never split by another's.
    void deliver(const host_api* host);

private:
    // A slot's sensors apart from its source name. The names sit together,
    // and a slot's sensors are written only by the push that fills it,
    // before anything reads them: creating the queue (at every load of the
    // module) writes one page, not the 270 KiB of 32 full readings.
    struct slot_sensors {
        sensor sensors[max_sensors];
        std::int32_t sensor_count;
    };
    void fill(std::int32_t slot, const reading& r);

    strtool_string sources_[queue_slots];
    slot_sensors sensors_[queue_slots];
    std::int32_t read_index_ = 0;
    std::int32_t write_index_ = 0;
    std::int32_t count_ = 0;
    // count_, mirrored for looks_empty. Stored only by deliveries, under the
    // data mutex, with the count they leave once done, and by a push just after its
    // unlock, with the count it left. A push's store may land after a
    // delivery that took its reading and so say "queued" when nothing is (the
    // next on_poll takes the lock and corrects it); it can never say "empty"
    // while a reading waits, as every later store is a delivery's true count.
    std::atomic<std::int32_t> published_{0};
    bool delivering_ = false;
};

} // namespace kelvix::service
