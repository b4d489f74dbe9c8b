/*
 * Rounds seconds to milliseconds and sleeps towards a deadline in short slices.
 */
#include "pacing.h"

#include "host_system.h"

namespace kelvix::host {

std::uint32_t to_ms(double seconds)
{
    return static_cast<std::uint32_t>(seconds * 1000.0 + 0.5);
}

void wait_until(std::uint64_t due)
{
    for (std::uint64_t now = monotonic_ms(); now < due && !interrupt_requested(); now = monotonic_ms()) {
        // Cannot wrap: the loop condition has just checked now < due.
        const std::uint64_t left = due - now;
        sleep_ms(static_cast<std::uint32_t>(left < 50 ? left : 50));
    }
}

} // namespace kelvix::host
