// The outside programs' records as the tests make them: Core Temp's, for its
// stand-in to hand out, and SpeedFan's, for a test to publish. Laid out by
// kelvix_contracts.
#pragma once

#include "fake_control.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/speedfan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvix::test {

// A Core Temp record as the stand-in hands it out.
struct coretemp_record {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(contracts::core_temp::record_size, 0);

    template <typename T>
    coretemp_record& put(std::size_t offset, T value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return *this;
    }
    coretemp_record& cpus(std::int32_t n) { return put(contracts::core_temp::cpu_count_offset, n); }
    coretemp_record& cores(std::int32_t n) { return put(contracts::core_temp::cores_per_cpu_offset, n); }
    coretemp_record& fahrenheit(bool on)
    {
        return put<unsigned char>(contracts::core_temp::fahrenheit_offset, on ? 1 : 0);
    }
    coretemp_record& temperature(std::size_t k, float t)
    {
        return put(contracts::core_temp::temperatures_offset + contracts::core_temp::entry_size * k, t);
    }
    coretemp_record& load(std::size_t k, std::uint32_t l)
    {
        return put(contracts::core_temp::loads_offset + contracts::core_temp::entry_size * k, l);
    }
    void script(bool result = true) const
    {
        fake_coretemp_script(bytes.data(), static_cast<std::uint32_t>(bytes.size()), result);
    }
};

// SpeedFan's record holding `count` and the first 32 of `hundredths`.
inline std::vector<unsigned char> speedfan_record(std::uint16_t count, const std::vector<std::int32_t>& hundredths)
{
    namespace layout = contracts::speedfan;
    std::vector<unsigned char> record(layout::record_size, 0);
    std::memcpy(&record[layout::count_offset], &count, sizeof count);
    for (std::size_t i = 0; i < hundredths.size() && i < layout::max_temperatures; ++i)
        std::memcpy(&record[layout::temperatures_offset + layout::temperature_size * i], &hundredths[i],
                    layout::temperature_size);
    return record;
}

} // namespace kelvix::test
