// The Core Temp SDK library as kelvix meets it: its file names, its entry
// and the record the entry fills. The module reads this record, the Linux
// provider and the test stand-in write it; none of them spells out an
// offset of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of the entry: WINAPI on 32-bit Windows, the default
// elsewhere (the library exports it undecorated all the same).
#if defined(_WIN32) && !defined(_WIN64)
#define KELVIX_STDCALL __stdcall
#else
#define KELVIX_STDCALL
#endif

namespace kelvix::contracts::core_temp {

// File names of the library. CMake reads these two lines to name the
// libraries it builds in its place.
inline constexpr char windows_library[] = "GetCoreTempInfo.dll";
inline constexpr char posix_library[] = "libGetCoreTempInfo.so";

// The entry: fills the caller's record, false when it has no data.
inline constexpr char entry_name[] = "fnGetCoreTempInfoAlt";
using entry_fn = bool(KELVIX_STDCALL*)(void* record);

// Room for entries in each per-core array.
inline constexpr std::size_t max_entries = 256;

// The record, by the fields kelvix reads or writes; the spans between them
// are named for where they start. Entries run CPU by CPU, then core by core.
struct record {
    std::uint32_t loads[max_entries]; // percent busy, per entry
    unsigned char unused_1024[512];
    std::int32_t cores_per_cpu; // one count for every CPU
    std::int32_t cpu_count;
    float temperatures[max_entries]; // per entry, in the unit below
    unsigned char unused_2568[116];
    unsigned char fahrenheit; // nonzero: temperatures in Fahrenheit
    unsigned char unused_2685[2055];
};

// Byte offsets of the fields, for code that reads or writes raw bytes.
inline constexpr std::size_t loads_offset = offsetof(record, loads);
inline constexpr std::size_t cores_per_cpu_offset = offsetof(record, cores_per_cpu);
inline constexpr std::size_t cpu_count_offset = offsetof(record, cpu_count);
inline constexpr std::size_t temperatures_offset = offsetof(record, temperatures);
inline constexpr std::size_t fahrenheit_offset = offsetof(record, fahrenheit);
// The record's length as the library has it: what a writer owns and clears.
inline constexpr std::size_t record_size = sizeof(record);
// Bytes of one entry in either array.
inline constexpr std::size_t entry_size = 4;

// Room a caller hands to the entry: later versions of the library only grow
// the record.
inline constexpr std::size_t caller_room = 8192;

// The library's layout, the same for a 32-bit Windows build and a 64-bit
// Linux one (no field depends on pointer size or packing).
static_assert(sizeof(std::uint32_t) == entry_size && sizeof(float) == entry_size, "4-byte entries");
static_assert(loads_offset == 0, "loads first");
static_assert(cores_per_cpu_offset == 1536, "cores per CPU at 1536");
static_assert(cpu_count_offset == 1540, "CPU count at 1540");
static_assert(temperatures_offset == 1544, "temperatures at 1544");
static_assert(fahrenheit_offset == 2684, "the Fahrenheit byte at 2684");
static_assert(record_size == 4740, "the record is 4,740 bytes");
static_assert(alignof(record) == 4, "no field needs more than 4-byte alignment");
static_assert(caller_room >= record_size, "the caller's room holds the record");

} // namespace kelvix::contracts::core_temp
