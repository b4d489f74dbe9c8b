// SpeedFan's stand-in for the reliability suite: the published record, made
// anew for each read the module makes, so that SpeedFan readings are signed
// as the other stand-ins' answers are. The record of read s (1, 2, ...)
// holds `sensors` temperatures; sensor i (from 1) holds s + i/100 degrees.
//
// The record is written on the module's worker, inside its own call that
// opens the record (shm_open on POSIX, CreateFileMappingA on Windows, caught
// on its way into the module), so each read sees one whole record and the
// count of reads is exact.
// One signer at a time; it lives across loads of the module.
#pragma once

#include "fake_records.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvix::test {

class speedfan_signer {
public:
    explicit speedfan_signer(int sensors);
    ~speedfan_signer(); // unpublishes
    speedfan_signer(const speedfan_signer&) = delete;
    speedfan_signer& operator=(const speedfan_signer&) = delete;

    // Starts signing the reads of a module just loaded from `module` (on
    // Windows the catch is made in that module's imports; elsewhere once for
    // the process, and `module` is not used).
    void attach(void* module);
    // Reads the module has made since the signer was made.
    std::uint64_t reads() const;
};

// The hundredths of a degree sensor `index` holds in record `signature`.
inline std::int32_t speedfan_signed_hundredths(std::uint64_t signature, int index)
{
    return static_cast<std::int32_t>(signature * 100 + static_cast<std::uint64_t>(index));
}

// The whole record of read `signature`, of `sensors` temperatures.
inline std::vector<unsigned char> speedfan_signed_record(std::uint64_t signature, int sensors)
{
    std::vector<std::int32_t> hundredths;
    for (int i = 1; i <= sensors; ++i)
        hundredths.push_back(speedfan_signed_hundredths(signature, i));
    return speedfan_record(static_cast<std::uint16_t>(sensors), hundredths);
}

// Splits a delivered temperature into its record's signature and sensor
// index; false when it is no value of the stand-in's. Exact while
// signatures stay below 80,000 (a float's 24 bits, hundredths).
inline bool speedfan_signature_of(double temperature, std::uint64_t& signature, int& index)
{
    const long long hundredths = std::llround(temperature * 100.0);
    if (hundredths < 100)
        return false;
    signature = static_cast<std::uint64_t>(hundredths / 100);
    index = static_cast<int>(hundredths % 100);
    return true;
}

} // namespace kelvix::test
