// The GPU library as kelvix meets it: its file names and its "gettemp".
#pragma once

#include <cstdint>

namespace kelvix::contracts::gpu {

// File names of the library. CMake reads these two lines to name the
// libraries it builds in its place.
inline constexpr char windows_library[] = "nvsdk.dll";
inline constexpr char posix_library[] = "libnvsdk.so";

// The entry: writes at most `capacity` integer temperatures (degrees Celsius)
// to `values` and returns how many it wrote. 0: no reading (the device is
// missing or asleep); negative: a reading with nothing to report.
inline constexpr char entry_name[] = "gettemp";
using entry_fn = std::int32_t (*)(std::int32_t* values, std::int32_t capacity);

// The capacity kelvix passes (and the room of the array it hands over).
inline constexpr std::int32_t caller_capacity = 64;

} // namespace kelvix::contracts::gpu
