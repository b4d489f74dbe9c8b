#include "coretemp_record.h"

#include "sensor_name.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvix::sources {

namespace {

namespace layout = contracts::core_temp;

template <typename T>
T field(const unsigned char* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

} // namespace

bool parse_coretemp_record(const unsigned char* record, reading& into)
{
    const auto cores = field<std::int32_t>(record, layout::cores_per_cpu_offset);
    const auto cpus = field<std::int32_t>(record, layout::cpu_count_offset);
    const bool fahrenheit = record[layout::fahrenheit_offset] != 0;
    // A CPU without cores adds nothing.
    if (cores <= 0)
        return true;

    // CPU by CPU, core by core, until 32 are taken: the entries are the
    // record's first ones in order, each named after its core within its CPU.
    // Counted, not walked, so an absurd CPU count costs nothing.
    const std::int64_t entries = cpus > 0 ? static_cast<std::int64_t>(cpus) * cores : 0;
    const std::int32_t first = into.sensor_count;
    const std::int32_t last = static_cast<std::int32_t>(std::min<std::int64_t>(max_sensors, first + entries));
    std::int32_t core = 0;
    for (std::int32_t k = first; k < last; ++k) {
        const auto at = static_cast<std::size_t>(k);
        sensor& slot = into.sensors[at];
        core_names.copy_to(slot.name, core);
        float temperature = field<float>(record, layout::temperatures_offset + layout::entry_size * at);
        if (fahrenheit)
            temperature = (temperature - 32.0f) * 5.0f / 9.0f;
        slot.temperature = temperature;
        slot.load = static_cast<float>(field<std::uint32_t>(record, layout::loads_offset + layout::entry_size * at));
        if (++core == cores)
            core = 0;
    }
    into.sensor_count = std::max(first, last);
    return true;
}

} // namespace kelvix::sources
