#include "reading_collector.h"

#include <utility>

namespace kelvix::host {

void reading_collector::begin_reading(const char* source, std::int32_t sensor_count)
{
    reading_report reading;
    reading.source = source ? source : "";
    if (sensor_count > 0)
        reading.sensors.reserve(static_cast<std::size_t>(sensor_count));
    readings_.push_back(std::move(reading));
}

void reading_collector::add_sensor(const char* name, double temperature, double load, std::int32_t index)
{
    // A sensor event outside a reading has nothing to belong to.
    if (readings_.empty())
        return;
    // The strings belong to the plugin and are valid only during the event.
    readings_.back().sensors.push_back(sensor_report{index, name ? name : "", temperature, load, std::nullopt});
}

std::vector<reading_report> reading_collector::take()
{
    std::vector<reading_report> taken;
    taken.swap(readings_);
    return taken;
}

} // namespace kelvix::host
