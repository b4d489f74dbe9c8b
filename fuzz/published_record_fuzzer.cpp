// The record kelvix-sfpublish writes, from sensor lists built from the
// bytes, read back by the module's own SpeedFan parser: at most 32
// temperatures, the kernel's values in hundredths, nothing else written.
#include "expect.h"
#include "le_bytes.h"
#include "providers/sfpublish/speedfan_record.h"
#include "sources/speedfan_record.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kelvix::fuzz;
using namespace kelvix::providers;

namespace {

long some_millidegrees(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<long>(-273150, 2147483647);
    case 1: return in.ConsumeIntegral<long>();
    case 2: return in.PickValueInArray<long>({-273151, -273150, -273145, -273144, 2147483647, 2147483648L, -5, 5, 4294967336000L});
    default: return in.ConsumeIntegralInRange<long>(-60000, 120000);
    }
}

// Hundredths of a degree, halves away from zero, in whole numbers.
std::int32_t hundredths(long millidegrees)
{
    const long rounded = (millidegrees + (millidegrees < 0 ? -5 : 5)) / 10;
    return static_cast<std::int32_t>(rounded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<hwmon_device> devices(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    std::vector<std::int32_t> expected;
    for (hwmon_device& device : devices) {
        const std::size_t channels = in.ConsumeIntegralInRange<std::size_t>(0, 12);
        for (std::size_t c = 0; c < channels; ++c) {
            const long value = some_millidegrees(in);
            device.temperatures.push_back({static_cast<int>(c + 1), "", value});
            if (value >= -273150 && value <= 2147483647 && expected.size() < 32)
                expected.push_back(hundredths(value));
        }
    }

    const speedfan_record record = make_speedfan_record(devices);
    static_assert(sizeof record == 402, "SpeedFan's record is 402 bytes");
    const std::uint16_t count = le_u16(record.data(), 12);
    expect(count <= 32 && count == expected.size(), "the count is that of the temperatures, at most 32");
    for (std::size_t i = 0; i < record.size(); ++i) {
        const bool field = (i >= 12 && i < 14) || (i >= 18 && i < 18 + 4 * std::size_t{count});
        expect(field || record[i] == 0, "every byte but the count and the temperatures is zero",
               static_cast<std::int32_t>(i));
    }

    fresh_reading r;
    const bool delivered = kelvix::sources::parse_speedfan_record(record.data(), record.size(), r.value);
    r.expect_intact();
    expect(delivered == (count > 0), "read back as a reading iff there are temperatures");
    expect(r.value.sensor_count == static_cast<std::int32_t>(count), "read back with the same count");
    for (std::int32_t i = 0; i < r.value.sensor_count; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        expect(le_i32(record.data(), 18 + 4 * slot) == expected[slot], "the value in hundredths", i);
        expect(same_float(r.value.sensors[slot].temperature, static_cast<float>(expected[slot]) / 100.0f),
               "read back as the same temperature", i);
    }
    return 0;
}
