// Stand-in for SpeedFan: publishes a sensor record in the named shared
// memory "SFSharedMemory_ALM" (backed by the paging file, as SpeedFan's is)
// until its standard input closes.
//   speedfan_publisher COUNT [HUNDREDTHS...] [fans=RPM,...] [volts=HUNDREDTHS,...]
// Prints "ready" once the record is in place, or "taken" when another
// publisher holds the name.
#include "kelvix_contracts/speedfan.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace layout = kelvix::contracts::speedfan;
constexpr DWORD record_size = layout::record_size;

// "1200,0,850" as the values of a table, its count first.
void fill_table(unsigned char* record, std::size_t count_offset, std::size_t values_offset, std::size_t capacity,
                const char* list)
{
    std::uint16_t count = 0;
    for (const char* at = list; *at && count < capacity; ++count) {
        char* end = nullptr;
        const auto value = static_cast<std::int32_t>(std::strtol(at, &end, 10));
        std::memcpy(record + values_offset + layout::value_size * count, &value, sizeof value);
        at = *end == ',' ? end + 1 : end;
    }
    std::memcpy(record + count_offset, &count, sizeof count);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, record_size, layout::record_name);
    if (!mapping)
        return 3;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        std::printf("taken\n");
        return 4;
    }
    auto* record = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, record_size));
    if (!record)
        return 5;

    const auto count = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    std::memcpy(record + layout::count_offset, &count, sizeof count);
    std::vector<const char*> temperatures;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("fans=", 0) == 0)
            fill_table(record, layout::fan_count_offset, layout::fans_offset, layout::max_fans, argv[i] + 5);
        else if (argument.rfind("volts=", 0) == 0)
            fill_table(record, layout::voltage_count_offset, layout::voltages_offset, layout::max_voltages,
                       argv[i] + 6);
        else
            temperatures.push_back(argv[i]);
    }
    for (std::size_t i = 0; i < temperatures.size() && i < layout::max_temperatures; ++i) {
        const auto hundredths = static_cast<std::int32_t>(std::strtol(temperatures[i], nullptr, 10));
        std::memcpy(record + layout::temperatures_offset + layout::temperature_size * static_cast<std::size_t>(i),
                    &hundredths, sizeof hundredths);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // Serve until the test lets go of our input.
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    UnmapViewOfFile(record);
    CloseHandle(mapping);
    return 0;
}
