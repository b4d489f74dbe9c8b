// Assembles the plugin's events into readings. The plugin emits every event
// of one reading inside a single on_poll, so after on_poll returns each
// collected reading is complete.
#pragma once

#include "reading_report.h"

#include <cstdint>
#include <vector>

namespace kelvix::host {

class reading_collector {
public:
    // Event 36: a reading begins; `sensor_count` events 37 follow.
    void begin_reading(const char* source, std::int32_t sensor_count);
    // Event 37: one sensor of the reading begun last.
    void add_sensor(const char* name, double temperature, double load, std::int32_t index);

    bool empty() const { return readings_.empty(); }
    // Readings collected so far, oldest first; the collector is left empty.
    std::vector<reading_report> take();
    void clear() { readings_.clear(); }

private:
    std::vector<reading_report> readings_;
};

} // namespace kelvix::host
