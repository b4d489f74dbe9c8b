#include "speedfan_record.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kelvix::providers {
namespace {

std::int32_t hundredths(long millidegrees)
{
    const double value = std::round(static_cast<double>(millidegrees) / 10.0);
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value < low ? low : (value > high ? high : value));
}

} // namespace

speedfan_record make_speedfan_record(const std::vector<hwmon_device>& devices)
{
    speedfan_record record{};
    std::uint16_t count = 0;
    for (const hwmon_device& device : devices) {
        for (const temperature_channel& channel : device.temperatures) {
            if (count == speedfan_layout::max_temperatures) {
                break;
            }
            const std::int32_t value = hundredths(channel.millidegrees);
            std::memcpy(record.data() + speedfan_layout::temperatures + count * sizeof value, &value, sizeof value);
            ++count;
        }
    }
    std::memcpy(record.data() + speedfan_layout::count, &count, sizeof count);
    return record;
}

} // namespace kelvix::providers
