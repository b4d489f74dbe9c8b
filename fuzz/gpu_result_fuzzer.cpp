// Any gettemp result: the first 4 bytes are its return value n, the next
// ones the values it wrote at the capacity the module passes (missing bytes
// read as zeros).
#include "expect.h"
#include "gpu_result.h"
#include "le_bytes.h"

#include "kelvix_contracts/gpu.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvix;
using namespace kelvix::fuzz;
using kelvix::contracts::gpu::caller_capacity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    unsigned char bytes[4 + caller_capacity * 4] = {};
    if (size > 0)
        std::memcpy(bytes, data, std::min(size, sizeof bytes));
    const std::int32_t n = le_i32(bytes, 0);
    // On the heap at the capacity passed to gettemp, so that a read past it
    // is an AddressSanitizer report.
    std::vector<std::int32_t> values(caller_capacity);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = le_i32(bytes, 4 + 4 * i);

    fresh_reading r;
    const bool delivered = sources::parse_gpu_result(values.data(), n, r.value);
    r.expect_intact();

    expect(delivered == (n != 0), "false iff gettemp returned 0");
    const std::int32_t expected_count = n > 0 ? std::min(n, 32) : 0;
    expect(r.value.sensor_count == expected_count, "sensor_count is min(n, 32), none for n <= 0");

    for (std::int32_t k = 0; k < expected_count; ++k) {
        const sensor& slot = r.value.sensors[k];
        // GPUs are numbered from 0.
        expect_name(slot, "GPU " + std::to_string(k), k);
        expect(same_float(slot.temperature, static_cast<float>(values[static_cast<std::size_t>(k)])),
               "temperature is the value", k);
        expect(slot.load == 0.0f, "no load", k);
    }
    return 0;
}
