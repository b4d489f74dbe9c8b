/*
 * Packs a sensor description into the byte layout of the shared record. make_speedfan_record
 * starts from zeros, writes the header fields and fills one table per kind, each with its own
 * conversion to the stored unit; published_count reads a count back. Fields go through memcpy
 * because the record is a plain byte array and some values lie at unaligned offsets.
 */
#include "speedfan_record.h"

#include <cmath>
#include <cstring>

namespace kelvix::providers {
namespace {

// Exact for every temperature is_kernel_millidegrees admits.
std::int32_t hundredths(long millidegrees)
{
    // 47550 millidegrees give 4755; halves round away from zero.
    return static_cast<std::int32_t>(std::lround(static_cast<double>(millidegrees) / 10.0));
}

template <class Entry, class Value>
void fill_table(speedfan_record& record, const speedfan_table& table, const std::vector<Entry>& entries, Value value)
{
    std::uint16_t count = 0;
    for (const Entry& entry : entries) {
        // Values are packed by the number stored so far, not by slot number. The two agree when
        // the slots run from 1 without gaps in the order of the entries.
        if (entry.slot <= 0 || count == table.capacity) {
            continue;
        }
        const std::int32_t stored = value(entry);
        std::memcpy(record.data() + table.values_offset + count * speedfan_layout::value_size, &stored, sizeof stored);
        ++count;
    }
    std::memcpy(record.data() + table.count_offset, &count, sizeof count);
}

} // namespace

std::int32_t centivolts(long millivolts)
{
    // Integer arithmetic: exact across the whole 32-bit range of millivolts.
    const long long mv = millivolts;
    // Adding 5 away from zero before the truncating division rounds to nearest: 1234 gives 123,
    // 1235 gives 124 and -1235 gives -124. The wider type keeps that addition from overflowing
    // where long has 32 bits.
    return static_cast<std::int32_t>((mv >= 0 ? mv + 5 : mv - 5) / 10);
}

speedfan_record make_speedfan_record(const sensor_description& description)
{
    speedfan_record record{};
    const std::uint16_t version = speedfan_record_version;
    const std::uint32_t size = speedfan_layout::record_size;
    std::memcpy(record.data() + speedfan_layout::version_offset, &version, sizeof version);
    std::memcpy(record.data() + speedfan_layout::size_offset, &size, sizeof size);
    fill_table(record, speedfan_tables[0], description.sensors,
               [](const described_sensor& sensor) { return hundredths(sensor.millidegrees); });
    fill_table(record, speedfan_tables[1], description.fans,
               [](const described_reading& fan) { return static_cast<std::int32_t>(fan.value); });
    fill_table(record, speedfan_tables[2], description.voltages,
               [](const described_reading& voltage) { return centivolts(voltage.value); });
    std::memcpy(record.data() + speedfan_layout::generation_offset, &description.generation,
                sizeof description.generation);
    return record;
}

int published_count(const speedfan_record& record, const speedfan_table& table)
{
    std::uint16_t count = 0;
    std::memcpy(&count, record.data() + table.count_offset, sizeof count);
    return count;
}

} // namespace kelvix::providers
