#include "speedfan_record.h"

#include <cmath>
#include <cstring>

namespace kelvix::providers {
namespace {

// Exact for every temperature is_kernel_millidegrees admits.
std::int32_t hundredths(long millidegrees)
{
    return static_cast<std::int32_t>(std::lround(static_cast<double>(millidegrees) / 10.0));
}

} // namespace

speedfan_record make_speedfan_record(const sensor_description& description)
{
    speedfan_record record{};
    std::uint16_t count = 0;
    for (const described_sensor& sensor : description.sensors) {
        if (sensor.slot <= 0 || count == speedfan_layout::max_temperatures) {
            continue;
        }
        const std::int32_t value = hundredths(sensor.millidegrees);
        std::memcpy(record.data() + speedfan_layout::temperatures_offset + count * speedfan_layout::temperature_size, &value, sizeof value);
        ++count;
    }
    std::memcpy(record.data() + speedfan_layout::count_offset, &count, sizeof count);
    std::memcpy(record.data() + speedfan_layout::generation_offset, &description.generation, sizeof description.generation);
    return record;
}

int published_count(const speedfan_record& record)
{
    std::uint16_t count = 0;
    std::memcpy(&count, record.data() + speedfan_layout::count_offset, sizeof count);
    return count;
}

} // namespace kelvix::providers
