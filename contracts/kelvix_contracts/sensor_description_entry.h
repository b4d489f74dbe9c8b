// The entry of a Linux provider library that says what its last record's
// entries are: kelvix's own extension beside the sources' contracts, outside
// the plugin ABI (the plugin never asks; kelvix-host does).
//
// A library that exports it answers with the description of the record or
// values it filled last (sensor_description.h gives the text's format),
// under snprintf's contract: at most `capacity` - 1 bytes and a NUL are
// copied to `buffer`, and the whole text's length is returned (0 before the
// first fill). Safe to call from any thread while the library is loaded.
#pragma once

#include <cstddef>

// The entry's name, for the providers' definitions (C linkage):
//   extern "C" std::size_t KELVIX_SENSOR_DESCRIPTION_ENTRY(char*, std::size_t) noexcept
// The libraries' export lists (exports.map) name it too; a test of each
// provider looks it up by sensor_description_entry below.
#define KELVIX_SENSOR_DESCRIPTION_ENTRY kelvix_sensor_description

namespace kelvix::contracts {

#define KELVIX_CONTRACT_NAME_TEXT(name) KELVIX_CONTRACT_NAME_TEXT_(name)
#define KELVIX_CONTRACT_NAME_TEXT_(name) #name
constexpr char sensor_description_entry[] = KELVIX_CONTRACT_NAME_TEXT(KELVIX_SENSOR_DESCRIPTION_ENTRY);
#undef KELVIX_CONTRACT_NAME_TEXT
#undef KELVIX_CONTRACT_NAME_TEXT_

using sensor_description_fn = std::size_t (*)(char* buffer, std::size_t capacity);

} // namespace kelvix::contracts
