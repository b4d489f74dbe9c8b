/*
 * Maps a source name to its reader by a linear search; two of the names share one reader.
 */
#include "source_table.h"

#include <cstring>

namespace kelvix::sources {

const source_row source_table[4] = {
    {"speedfan", read_speedfan},
    {"coretemp", read_coretemp},
    {"nvgpu", read_nvgpu},
    {"generic", read_coretemp},
};

const source_row* find_source(const char* name, std::uint32_t length)
{
    for (const source_row& row : source_table) {
        // The length test comes first, so memcmp stays within both strings and name needs no NUL.
        if (std::strlen(row.name) == length && std::memcmp(row.name, name, length) == 0)
            return &row;
    }
    return nullptr;
}

} // namespace kelvix::sources
