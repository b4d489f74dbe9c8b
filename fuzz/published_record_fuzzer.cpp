// The record kelvix-sfpublish writes, from sensor, fan and voltage lists
// built from the bytes, read back by the module's own SpeedFan parser: at
// most 32 of each, temperatures and voltages in hundredths, fans in RPM, the
// version and size, nothing else written.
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
namespace layout = kelvix::contracts::speedfan;

namespace {

// Mixes four kinds of draw: the whole accepted range, any long, hand-picked edges and everyday
// temperatures. Some results lie outside the accepted range, and the caller has to replace those
// before rounding them.
long some_millidegrees(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<long>(-273150, 2147483647);
    case 1: return in.ConsumeIntegral<long>();
    case 2:
        // The edges include both sides of the range limits and of rounding steps: -273145 rounds
        // to -27315 but -273144 to -27314, while -5 and 5 round to -1 and 1.
        return in.PickValueInArray<long>(
            {-273151, -273150, -273145, -273144, 2147483647, 2147483648L, -5, 5, 4294967336000L});
    default: return in.ConsumeIntegralInRange<long>(-60000, 120000);
    }
}

// Hundredths of a degree, halves away from zero, in whole numbers.
std::int32_t hundredths(long millidegrees)
{
    // Division truncates toward zero, so 5 is first added with the value's own sign: 25 gives 30 /
    // 10 = 3, -25 gives -3 and 24 gives 2. Callers pass only values within 32 bits, which keeps
    // the result within int32_t.
    const long rounded = (millidegrees + (millidegrees < 0 ? -5 : 5)) / 10;
    return static_cast<std::int32_t>(rounded);
}

// Fans (RPM) or voltages (millivolts) as the tree reader admits them, with
// and without slots; `expected` gets the record's values of the slotted.
std::vector<described_reading> some_readings(FuzzedDataProvider& in, bool fans, std::vector<std::int32_t>& expected)
{
    std::vector<described_reading> readings;
    // Up to 48 entries, more than the 32 a table holds, so that lists which must be cut short
    // occur too.
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 48);
    int next_slot = 0;
    for (std::size_t i = 0; i < count; ++i) {
        described_reading reading;
        reading.value = fans ? in.ConsumeIntegralInRange<long>(0, 2147483647)
                             : in.ConsumeIntegralInRange<long>(-2147483647L - 1, 2147483647);
        // Slots count up from 1 over the slotted entries alone: draws of true, false, true give 1,
        // 0, 2.
        reading.slot = in.ConsumeBool() ? ++next_slot : 0;
        // Slotted entries after the 32nd stay in the list but are not expected in the record.
        if (reading.slot > 0 && expected.size() < 32)
            expected.push_back(fans ? static_cast<std::int32_t>(reading.value) : hundredths(reading.value));
        readings.push_back(reading);
    }
    return readings;
}

} // namespace

// Builds a description and, alongside it, the values the record should hold. The record is checked
// field by field at its raw offsets first, then through the parser, so a mistake shared by writer
// and parser does not cancel out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // A machine's description as the publisher's selection leaves it:
    // sensors with a slot (in slot order) and sensors without one, values the
    // kernel could have meant.
    sensor_description machine;
    machine.generation = in.ConsumeIntegralInRange<std::uint32_t>(1, UINT32_MAX);
    std::vector<std::int32_t> expected;
    const std::size_t sensors = in.ConsumeIntegralInRange<std::size_t>(0, 48);
    int next_slot = 0;
    for (std::size_t i = 0; i < sensors; ++i) {
        described_sensor sensor;
        long value = some_millidegrees(in);
        // An out-of-range draw becomes 0 instead of being dropped, so the sensor can still take a
        // slot. This must precede hundredths, which relies on the range.
        if (value < -273150 || value > 2147483647)
            value = 0;
        sensor.millidegrees = value;
        sensor.slot = in.ConsumeBool() ? ++next_slot : 0;
        if (sensor.slot > 0 && expected.size() < 32)
            expected.push_back(hundredths(value));
        machine.sensors.push_back(sensor);
    }

    std::vector<std::int32_t> expected_fans;
    std::vector<std::int32_t> expected_voltages;
    // Fans are drawn before voltages from the same bytes; swapping the calls would change what a
    // saved input builds.
    machine.fans = some_readings(in, true, expected_fans);
    machine.voltages = some_readings(in, false, expected_voltages);

    const speedfan_record record = make_speedfan_record(machine);
    static_assert(sizeof record == layout::record_size, "SpeedFan's record at its length");
    const std::uint16_t count = le_u16(record.data(), layout::count_offset);
    expect(count <= 32 && count == expected.size(), "the count is that of the temperatures, at most 32");
    expect(le_u16(record.data(), layout::version_offset) == 1 && le_u16(record.data(), 2) == 0, "version 1, no flags");
    expect(le_u32(record.data(), layout::size_offset) == layout::record_size, "the size field says 402");
    // The vectors are held by reference, so the table must not outlive them. It lets one loop
    // check all three lists, temperatures included.
    const struct {
        std::size_t count_offset;
        std::size_t values_offset;
        const std::vector<std::int32_t>& values;
    } tables[] = {{layout::count_offset, layout::temperatures_offset, expected},
                  {layout::fan_count_offset, layout::fans_offset, expected_fans},
                  {layout::voltage_count_offset, layout::voltages_offset, expected_voltages}};
    for (const auto& table : tables) {
        expect(le_u16(record.data(), table.count_offset) == table.values.size(), "each count, at most 32");
        for (std::size_t slot = 0; slot < 32; ++slot) {
            const std::int32_t value = le_i32(record.data(), table.values_offset + layout::value_size * slot);
            // All 32 slots are read whatever the count: with two values, slots 2 to 31 must be
            // zero.
            expect(value == (slot < table.values.size() ? table.values[slot] : 0),
                   "each value in its slot, every slot beyond the count zero", static_cast<std::int32_t>(slot));
        }
    }

    expect(le_u32(record.data(), layout::generation_offset) == machine.generation, "the generation at its offset");

    fresh_reading r;
    const bool delivered = kelvix::sources::parse_speedfan_record(record.data(), record.size(), r.value);
    r.expect_intact();
    // Fans and voltages alone do not make a reading: a record with three fans and no temperature
    // must return false.
    expect(delivered == (count > 0), "read back as a reading iff there are temperatures");
    expect(r.value.sensor_count == static_cast<std::int32_t>(count), "read back with the same count");
    for (std::int32_t i = 0; i < r.value.sensor_count; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        // The count checks above make sensor_count equal expected.size(), which keeps this index
        // in range.
        expect(le_i32(record.data(), layout::temperatures_offset + layout::temperature_size * slot) == expected[slot],
               "the value in hundredths", i);
        // Compared bit for bit, so the parser's result must equal a float division by 100: 4250
        // reads back as 42.5. Scaling by 0.01f instead could differ in the last bit.
        expect(same_float(r.value.sensors[slot].temperature, static_cast<float>(expected[slot]) / 100.0f),
               "read back as the same temperature", i);
    }
    return 0;
}
