#include "amd_die_temperature.h"

#include <string_view>

namespace kelvix::providers {

std::optional<long> amd_die_millidegrees(const hwmon_device& device)
{
    std::optional<long> tdie;
    std::optional<long> hottest_ccd;
    std::optional<long> tctl;
    std::optional<long> first;
    for (const temperature_channel& channel : device.temperatures) {
        if (!is_kernel_millidegrees(channel.millidegrees)) {
            continue;
        }
        if (!first) {
            first = channel.millidegrees;
        }
        const std::string_view label = channel.label;
        if (label == "Tdie" && !tdie) {
            tdie = channel.millidegrees;
        } else if (label.substr(0, 4) == "Tccd") {
            if (!hottest_ccd || channel.millidegrees > *hottest_ccd) {
                hottest_ccd = channel.millidegrees;
            }
        } else if (label == "Tctl" && !tctl) {
            tctl = channel.millidegrees;
        }
    }
    if (tdie) {
        return tdie;
    }
    if (hottest_ccd) {
        return hottest_ccd;
    }
    if (tctl) {
        return tctl;
    }
    return first;
}

} // namespace kelvix::providers
