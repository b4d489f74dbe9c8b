// SpeedFan's shared record as kelvix meets it: its names and its fields.
// The module reads the temperatures; kelvix-sfpublish and the test
// stand-ins publish it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvix::contracts::speedfan {

// The record's name: a named file mapping on Windows; on POSIX the
// shared-memory object of that name with a leading slash, else the file of
// that name in the current directory.
inline constexpr char record_name[] = "SFSharedMemory_ALM";
inline constexpr char posix_object[] = "/SFSharedMemory_ALM";
// kelvix's own: the object beside the record in which kelvix-sfpublish
// describes each slot.
inline constexpr char posix_description_object[] = "/SFSharedMemory_ALM.sensors";

inline constexpr std::size_t max_temperatures = 32;
inline constexpr std::size_t max_fans = 32;
inline constexpr std::size_t max_voltages = 32;

#pragma pack(push, 1)
// The record. Packed: the count leaves the temperatures
// at an offset that is not a multiple of 4.
struct record {
    std::uint16_t version;
    std::uint16_t flags;
    std::uint32_t size;       // record_size
    std::uint32_t generation; // SpeedFan's handle; kelvix-sfpublish's description's generation
    std::uint16_t temperature_count;
    std::uint16_t fan_count;
    std::uint16_t voltage_count;
    std::int32_t temperatures[max_temperatures]; // hundredths of a degree Celsius
    std::int32_t fans[max_fans];                 // revolutions per minute
    std::int32_t voltages[max_voltages];         // hundredths of a volt
};
#pragma pack(pop)

inline constexpr std::size_t version_offset = offsetof(record, version);
inline constexpr std::size_t size_offset = offsetof(record, size);
inline constexpr std::size_t generation_offset = offsetof(record, generation);
inline constexpr std::size_t count_offset = offsetof(record, temperature_count);
inline constexpr std::size_t fan_count_offset = offsetof(record, fan_count);
inline constexpr std::size_t voltage_count_offset = offsetof(record, voltage_count);
inline constexpr std::size_t temperatures_offset = offsetof(record, temperatures);
inline constexpr std::size_t fans_offset = offsetof(record, fans);
inline constexpr std::size_t voltages_offset = offsetof(record, voltages);
inline constexpr std::size_t temperature_size = sizeof(std::int32_t);
inline constexpr std::size_t value_size = sizeof(std::int32_t);
inline constexpr std::size_t record_size = sizeof(record);

static_assert(generation_offset == 8, "the generation at 8");
static_assert(count_offset == 12, "the count of temperatures at 12");
static_assert(fan_count_offset == 14 && voltage_count_offset == 16, "the counts of fans and voltages at 14 and 16");
static_assert(temperatures_offset == 18, "temperatures at 18");
static_assert(fans_offset == 146 && voltages_offset == 274, "fans at 146, voltages at 274");
static_assert(record_size == 402, "the record is 402 bytes");
static_assert(sizeof(posix_object) == sizeof(record_name) + 1, "the object is the record's name with a slash");

} // namespace kelvix::contracts::speedfan
