#include "speedfan_record.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvix::providers {
namespace {

// Exact for every temperature is_kernel_millidegrees admits.
std::int32_t hundredths(long millidegrees)
{
    return static_cast<std::int32_t>(std::lround(static_cast<double>(millidegrees) / 10.0));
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
            if (!is_kernel_millidegrees(channel.millidegrees)) {
                continue; // no temperature: skipped as the tree reader skips it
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
