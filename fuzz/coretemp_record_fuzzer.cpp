// Any bytes as the start of Core Temp's record after fnGetCoreTempInfoAlt
// returned true; the rest of the record reads as zeros.
#include "coretemp_record.h"
#include "expect.h"
#include "le_bytes.h"

#include "kelvix_contracts/core_temp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvix;
using namespace kelvix::fuzz;
namespace layout = kelvix::contracts::core_temp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // On the heap at its exact size, so that a read past the record is an
    // AddressSanitizer report.
    std::vector<unsigned char> record(sources::coretemp_record_size);
    if (size > 0)
        std::memcpy(record.data(), data, std::min(size, record.size()));

    fresh_reading r;
    const bool delivered = sources::parse_coretemp_record(record.data(), r.value);
    r.expect_intact();
    expect(delivered, "a filled record is always delivered");

    const std::int32_t cores = le_i32(record.data(), layout::cores_per_cpu_offset);
    const std::int32_t cpus = le_i32(record.data(), layout::cpu_count_offset);
    const bool fahrenheit = record[layout::fahrenheit_offset] != 0;
    std::int32_t expected_count = 0;
    if (cores > 0 && cpus > 0)
        expected_count = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{cores} * cpus, 32));
    expect(r.value.sensor_count == expected_count, "sensor_count is min(cpus * cores, 32)");

    for (std::int32_t k = 0; k < expected_count; ++k) {
        const sensor& slot = r.value.sensors[k];
        const auto at = layout::entry_size * static_cast<std::size_t>(k);
        // Cores are numbered from 1 within their CPU.
        expect_name(slot, "core " + std::to_string(k % cores + 1), k);
        float celsius = le_f32(record.data(), layout::temperatures_offset + at);
        if (fahrenheit)
            celsius = (celsius - 32.0f) * 5.0f / 9.0f;
        expect(same_float(slot.temperature, celsius), "temperature in Celsius", k);
        expect(same_float(slot.load, static_cast<float>(le_u32(record.data(), layout::loads_offset + at))),
               "load is the core's entry", k);
    }
    return 0;
}
