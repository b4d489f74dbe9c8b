// Any bytes as SpeedFan's shared record, of any length.
#include "expect.h"
#include "le_bytes.h"
#include "speedfan_record.h"

#include "kelvix_contracts/speedfan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace kelvix;
using namespace kelvix::fuzz;
namespace layout = kelvix::contracts::speedfan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fresh_reading r;
    const bool delivered = sources::parse_speedfan_record(data, size, r.value);
    r.expect_intact();

    std::int32_t expected_count = 0;
    // A record shorter than the fixed layout counts as empty, so its count bytes are not read; a
    // full one that claims 40 sensors is expected to give 32.
    if (size >= layout::record_size)
        expected_count = std::min<std::int32_t>(le_u16(data, layout::count_offset), 32);
    expect(r.value.sensor_count == expected_count, "sensor_count is the record's count, at most 32");
    expect(delivered == (expected_count > 0), "true iff the record holds temperatures");

    for (std::int32_t i = 0; i < expected_count; ++i) {
        const sensor& slot = r.value.sensors[i];
        // Names count from 1 while slots count from 0, so slot 0 must be "speedfan_1".
        expect_name(slot, "speedfan_" + std::to_string(i + 1), i);
        // The record holds signed hundredths of a degree: 4550 must come out as 45.5, and -500 as
        // -5. Dividing as float matches the type of the slot's temperature.
        const float celsius =
            static_cast<float>(
                le_i32(data, layout::temperatures_offset + layout::temperature_size * static_cast<std::size_t>(i))) /
            100.0f;
        expect(same_float(slot.temperature, celsius), "temperature is the value / 100", i);
        expect(slot.load == 0.0f, "no load", i);
    }
    return 0;
}
