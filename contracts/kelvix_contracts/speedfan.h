// SpeedFan's shared record as kelvix meets it: its names and the fields of
// it that are read. The module reads it; kelvix-sfpublish and the test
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

#pragma pack(push, 1)
// The record, by the fields kelvix reads or writes; the spans between them
// are named for where they start. Packed: the count leaves the temperatures
// at an offset that is not a multiple of 4.
struct record {
    unsigned char unused_0[8];
    std::uint32_t generation;                   // kelvix-sfpublish's own: its description's generation
    std::uint16_t temperature_count;
    unsigned char unused_14[4];
    std::int32_t temperatures[max_temperatures]; // hundredths of a degree Celsius
    unsigned char unused_146[256];
};
#pragma pack(pop)

inline constexpr std::size_t generation_offset = offsetof(record, generation);
inline constexpr std::size_t count_offset = offsetof(record, temperature_count);
inline constexpr std::size_t temperatures_offset = offsetof(record, temperatures);
inline constexpr std::size_t temperature_size = sizeof(std::int32_t);
inline constexpr std::size_t record_size = sizeof(record);

static_assert(generation_offset == 8, "the generation at 8");
static_assert(count_offset == 12, "the count of temperatures at 12");
static_assert(temperatures_offset == 18, "temperatures at 18");
static_assert(record_size == 402, "the record is 402 bytes");
static_assert(sizeof(posix_object) == sizeof(record_name) + 1, "the object is the record's name with a slash");

} // namespace kelvix::contracts::speedfan
