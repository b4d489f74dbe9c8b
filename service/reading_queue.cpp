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

void reading_queue::push(const reading& r, const host_api* host)
{
    if (count_ == queue_slots) {
        if (host && host->log)
            host->log(2, "kelvix plugin: warning: temperature queue is full!");
        return;
    }
    reading& slot = slots_[write_index_];
    write_index_ = next(write_index_);
    ++count_;
    slot.source.assign(r.source);
    slot.copy_sensors_from(r);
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
        if (!host || !host->emit)
            continue;
        host->emit(KELVIX_EVENT_READING, "sd", slot.source.c_str(), slot.sensor_count);
        for (std::int32_t i = 0; i < slot.sensor_count; ++i) {
            const sensor& s = slot.sensors[i];
            host->emit(KELVIX_EVENT_SENSOR, "sffd", s.name, static_cast<double>(s.temperature),
                       static_cast<double>(s.load), i + 1);
        }
    }
    delivering_ = false;
}

} // namespace kelvix::service
