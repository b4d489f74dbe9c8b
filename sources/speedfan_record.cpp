/*
 * Turns the raw record bytes into named sensors, copying each number out with memcpy so that the
 * record needs no particular alignment.
 */
#include "speedfan_record.h"

#include "sensor_name.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvix::sources {

namespace {
namespace layout = contracts::speedfan;
} // namespace

bool parse_speedfan_record(const unsigned char* record, std::size_t size, reading& into)
{
    if (!record || size < speedfan_record_size)
        return false;

    std::uint16_t count = 0;
    std::memcpy(&count, record + layout::count_offset, sizeof count);
    // Clamped before the loop, so that a count of 40 fills 32 slots and stops at the end of the
    // sensor array.
    into.sensor_count = std::min<std::int32_t>(count, max_sensors);
    for (std::int32_t i = 0; i < into.sensor_count; ++i) {
        std::int32_t hundredths = 0;
        std::memcpy(&hundredths,
                    record + layout::temperatures_offset + layout::temperature_size * static_cast<std::size_t>(i),
                    sizeof hundredths);
        sensor& slot = into.sensors[i];
        speedfan_names.copy_to(slot.name, i);
        // The record holds hundredths of a degree: 4550 becomes 45.5.
        slot.temperature = static_cast<float>(hundredths) / 100.0f;
    }
    return into.sensor_count > 0;
}

} // namespace kelvix::sources
