#include "reading_queue.h"

namespace kelvix::service {

namespace {
std::int32_t next(std::int32_t index)
{
    return (index + 1) % queue_slots;
}
} // namespace

reading_queue::reading_queue()
{
    for (reading& slot : slots_)
        slot.clear_sensors();
}

reading_queue::~reading_queue()
{
    for (std::int32_t i = queue_slots - 1; i >= 0; --i)
        slots_[i].source.release();
}

void reading_queue::push(const reading& r, sdl_mutex& data, const host_api* host)
{
    // Only the worker pushes, so only it moves write_index_; and while fewer
    // than 32 readings are queued, the slot there is no queued reading's and
    // stays so (the host's side only ever takes readings out): it can be
    // filled without the lock.
    reading& slot = slots_[write_index_];
    const bool room = published_.load(std::memory_order_acquire) < queue_slots;
    if (room)
        slot.copy_sensors_from(r);
    strtool_string old;
    std::int32_t queued = 0;
    {
        sdl_lock hold(data);
        if (count_ == queue_slots) {
            if (host && host->log)
                host->log(KELVIX_LOG_LEVEL_WARNING, KELVIX_MESSAGE_QUEUE_FULL);
            return;
        }
        if (!room) // room made while this push waited for the lock
            slot.copy_sensors_from(r);
        // The old name goes out whole (no other string shares it: the
        // worker copies its name before every reading) and is freed after.
        old = std::move(slot.source);
        slot.source.assign(r.source);
        write_index_ = next(write_index_);
        queued = ++count_;
    }
    // Published after the unlock: a host polling in a loop that saw it
    // earlier would find the mutex still held and go to sleep on it, and
    // the unlock would then have to wake it. The value may be stale by the
    // time it lands (a delivery took the reading meanwhile); a stale count
    // only costs the next on_poll a lock, and that delivery corrects it.
    published_.store(queued, std::memory_order_release);
    old.release();
}

void reading_queue::deliver(const host_api* host)
{
    // Only the thread holding the data mutex sees the flag set: its own
    // delivery is under way further up its stack.
    if (delivering_)
        return;
    delivering_ = true;
    while (count_ != 0) {
        reading& slot = slots_[read_index_];
        read_index_ = next(read_index_);
        --count_;
        published_.store(count_, std::memory_order_release);
        if (!host || !host->emit)
            continue;
        host->emit(KELVIX_EVENT_READING, "sd", slot.source.c_str(), slot.sensor_count);
        for (std::int32_t i = 0; i < slot.sensor_count; ++i) {
            const sensor& s = slot.sensors[i];
            host->emit(KELVIX_EVENT_SENSOR, "sffd", s.name, static_cast<double>(s.temperature),
                       static_cast<double>(s.load), i + 1);
        }
    }
    // Also when nothing was queued: corrects a count a push published late.
    published_.store(count_, std::memory_order_release);
    delivering_ = false;
}

} // namespace kelvix::service
