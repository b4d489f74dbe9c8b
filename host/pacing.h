// Time between readings: the options' seconds as milliseconds, and a wait
// for the next reading that Ctrl-C ends early.
#pragma once

#include <cstdint>

namespace kelvix::host {

// Seconds as whole milliseconds, rounded to the nearest.
std::uint32_t to_ms(double seconds);

// Waits until the monotonic clock (monotonic_ms) reaches `due`, in steps of
// at most 50 ms, giving up early once an interrupt is requested.
void wait_until(std::uint64_t due);

} // namespace kelvix::host
