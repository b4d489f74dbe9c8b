// The GPU library's "gettemp" result, apart from the call itself.
#pragma once

#include "reading.h"

#include "kelvix_contracts/gpu.h"

#include <cstdint>

namespace kelvix::sources {

// The array handed to "gettemp" and the capacity passed with it.
constexpr std::int32_t gpu_value_capacity = contracts::gpu::caller_capacity;

// Fills `into` (sensor block all zeros) from `n`, the number of values that
// "gettemp" reports in `values` (gpu_value_capacity entries): sensors "GPU 0"
// onwards, at most 32, each value an integer temperature. False when n is 0;
// a negative n gives a reading without sensors.
bool parse_gpu_result(const std::int32_t* values, std::int32_t n, reading& into);

} // namespace kelvix::sources
