/*
 * Picks one channel per AMD device in a single pass that remembers the best candidate of each
 * kind, then takes them in order of preference. The returned pointer refers into the device's own
 * temperature list, so it holds only while that list is unchanged.
 */
#include "amd_die_temperature.h"

#include <string_view>

namespace kelvix::providers {

const temperature_channel* amd_die_channel(const hwmon_device& device)
{
    const temperature_channel* tdie = nullptr;
    const temperature_channel* hottest_ccd = nullptr;
    const temperature_channel* tctl = nullptr;
    const temperature_channel* first = nullptr;
    for (const temperature_channel& channel : device.temperatures) {
        if (!is_kernel_millidegrees(channel.millidegrees)) {
            continue;
        }
        if (!first) {
            first = &channel;
        }
        const std::string_view label = channel.label;
        if (label == "Tdie" && !tdie) {
            tdie = &channel;
        } else if (label.substr(0, 4) == "Tccd") {
            // Strictly greater, so the first of equal readings stays: 61000, 64500, 64500 keeps
            // the second channel.
            if (!hottest_ccd || channel.millidegrees > hottest_ccd->millidegrees) {
                hottest_ccd = &channel;
            }
        } else if (label == "Tctl" && !tctl) {
            tctl = &channel;
        }
    }
    if (tdie) {
        return tdie;
    }
    if (hottest_ccd) {
        return hottest_ccd;
    }
    return tctl ? tctl : first;
}

} // namespace kelvix::providers
