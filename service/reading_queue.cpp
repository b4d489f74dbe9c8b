#include "reading_queue.h"

#include <cstring>

namespace kelvix::service {

namespace {
std::int32_t next(std::int32_t index)
{
    return (index + 1) % queue_slots;
}
} // namespace

reading_queue::reading_queue() = default;

reading_queue::~reading_queue()
{
    for (std::int32_t i = queue_slots - 1; i >= 0; --i)
        sources_[i].release();
}

// Only the sensors a reader filled: deliver() reads no further.
void reading_queue::fill(std::int32_t slot, const reading& r)
{
    slot_sensors& into = sensors_[slot];
    const std::int32_t count = r.sensor_count < 0 ? 0 : (r.sensor_count > max_sensors ? max_sensors : r.sensor_count);
    std::memcpy(into.sensors, r.sensors, sizeof(sensor) * static_cast<std::size_t>(count));
    into.sensor_count = count;
}

void reading_queue::push(const reading& r, sdl_mutex& data, const host_api* host)
{
    // Only the worker pushes, so only it moves write_index_; and while fewer
    // than 32 readings are queued, the slot there is no queued reading's and
    // stays so (the host's side only ever takes readings out): it can be
    // filled without the lock.
    const std::int32_t slot = write_index_;
    const bool room = published_.load(std::memory_order_acquire) < queue_slots;
    if (room)
        fill(slot, r);
    strtool_string old;
    {
        sdl_lock hold(data);
        if (count_ == queue_slots) {
            if (host && host->log)
                host->log(KELVIX_LOG_LEVEL_WARNING, KELVIX_MESSAGE_QUEUE_FULL);
            return;
        }
        if (!room) // room made while this push waited for the lock
            fill(slot, r);
        // The old name goes out whole (no other string shares it: the
        // worker copies its name before every reading) and is freed after.
        old = std::move(sources_[slot]);
        sources_[slot].assign(r.source);
        write_index_ = next(write_index_);
        ++count_;
        published_.store(count_, std::memory_order_release);
    }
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
        strtool_string& source = sources_[read_index_];
        const slot_sensors& slot = sensors_[read_index_];
        read_index_ = next(read_index_);
        --count_;
        published_.store(count_, std::memory_order_release);
        if (!host || !host->emit)
            continue;
        host->emit(KELVIX_EVENT_READING, "sd", source.c_str(), slot.sensor_count);
        for (std::int32_t i = 0; i < slot.sensor_count; ++i) {
            const sensor& s = slot.sensors[i];
            host->emit(KELVIX_EVENT_SENSOR, "sffd", s.name, static_cast<double>(s.temperature),
                       static_cast<double>(s.load), i + 1);
        }
    }
    delivering_ = false;
}

} // namespace kelvix::service
