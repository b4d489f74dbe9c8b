#include "coretemp_record.h"

#include "sensor_name.h"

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
    // A CPU without cores adds nothing; stopping here keeps an absurd CPU
    // count from spinning through billions of empty CPUs.
    if (cores <= 0)
        return true;

    for (std::int32_t cpu = 0; cpu < cpus; ++cpu) {
        for (std::int32_t core = 0; core < cores; ++core) {
            if (into.sensor_count > max_sensors - 1)
                return true;
            const auto k = static_cast<std::size_t>(into.sensor_count);
            sensor& slot = into.sensors[k];
            core_names.copy_to(slot.name, core);
            slot.temperature = field<float>(record, layout::temperatures_offset + layout::entry_size * k);
            slot.load = static_cast<float>(field<std::uint32_t>(record, layout::loads_offset + layout::entry_size * k));
            if (fahrenheit)
                slot.temperature = (slot.temperature - 32.0f) * 5.0f / 9.0f;
            ++into.sensor_count;
        }
    }
    return true;
}

} // namespace kelvix::sources
