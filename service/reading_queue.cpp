#include "reading_queue.h"

#include <cstring>

namespace kelvix::service {

namespace {
std::int32_t next(std::int32_t index)
{
    return (index + 1) % queue_slots;
}

// Writes `from` over `to` only when their bytes differ (see fill).
template <typename T>
void copy_if_changed(T& to, const T& from, std::size_t bytes = sizeof(T))
{
    if (std::memcmp(&to, &from, bytes) != 0)
        std::memcpy(&to, &from, bytes);
}
} // namespace

reading_queue::reading_queue() = default;

reading_queue::~reading_queue()
{
    for (std::int32_t i = queue_slots - 1; i >= 0; --i)
        sources_[i].release();
}

// Only the sensors a reader filled, and of each only what deliver() reads:
// the name up to its end (names end within sensor_name_written) and the two
// values. Bytes that already hold their value are not written again: the
// slot was last read on the host's core, and every line written here must
// first be taken back from there, and then fetched again by the host. Names
// rarely change between readings of a slot, and values often do not.
void reading_queue::fill(std::int32_t slot, const reading& r)
{
    slot_sensors& into = sensors_[slot];
    const std::size_t count = r.filled();
    for (std::size_t i = 0; i < count; ++i) {
        sensor& to = into.sensors[i];
        const sensor& from = r.sensors[i];
        copy_if_changed(to.name, from.name, sensor_name_written);
        copy_if_changed(to.temperature, from.temperature);
        copy_if_changed(to.load, from.load);
    }
    copy_if_changed(into.sensor_count, static_cast<std::int32_t>(count));
}

void reading_queue::push(const reading& r, module_data_mutex& data, const host_api* host)
{
    std::int32_t queued = 0;
    {
        // The slot is written under the data mutex like everything else the
        // host's side reads: a delivery holds the mutex until the last event
        // of a slot has been emitted, so the slot being delivered is never
        // written.
        sdl_lock hold(data);
        if (count_ == queue_slots) {
            if (host && host->log)
                host->log(KELVIX_LOG_LEVEL_WARNING, KELVIX_MESSAGE_QUEUE_FULL);
            return;
        }
        const std::int32_t slot = write_index_;
        fill(slot, r);
        // Shares of a name are counted under this mutex: the slot lets go
        // of its old name here (freeing it when it was the slot's alone).
        sources_[slot].assign(r.source);
        write_index_ = next(write_index_);
        queued = ++count_;
    }
    // Published after the unlock, so that a host polling in a loop that sees
    // it does not find the mutex still held and sleep on it. Only this push
    // and deliveries (under the mutex) store it: a delivery that took the
    // reading meanwhile makes this store stale, saying "queued" when nothing
    // is, which costs the next on_poll a lock and is corrected by it; it
    // never says "empty" while a reading waits.
    published_.store(queued, std::memory_order_release);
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
        if (host && host->emit) {
            host->emit(KELVIX_EVENT_READING, "sd", source.c_str(), slot.sensor_count);
            for (std::int32_t i = 0; i < slot.sensor_count; ++i) {
                const sensor& s = slot.sensors[i];
                host->emit(KELVIX_EVENT_SENSOR, "sffd", s.name, static_cast<double>(s.temperature),
                           static_cast<double>(s.load), i + 1);
            }
        }
        // The slot is free only now, after its last event.
        read_index_ = next(read_index_);
        --count_;
    }
    // Once, when every reading is out: until then the mirror still says
    // "queued", so a poll on another thread waits on the mutex for this
    // delivery. Also when nothing was queued: corrects a count a push
    // published late.
    published_.store(count_, std::memory_order_release);
    delivering_ = false;
}

} // namespace kelvix::service
