// The description of the record a provider library filled last, for the
// library's export "kelvix_sensor_description": a host that loaded the
// plugin asks the same library, after a reading, what its entries were.
#pragma once

#include "kelvix_contracts/sensor_description.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace kelvix::providers {

class description_store {
public:
    // Keeps `description` as the one of the record just filled; its
    // generation is the number of records filled so far by this library,
    // so a host that asked before its reading can tell whether the answer
    // after it is newer by exactly one fill.
    void keep(sensor_description description);

    // snprintf's contract: copies at most capacity - 1 bytes and a NUL, and
    // returns the length of the whole text (0 before the first record).
    std::size_t copy_to(char* buffer, std::size_t capacity) const;

private:
    mutable std::mutex mutex_;
    std::uint32_t generation_ = 0;
    std::string text_;
};

} // namespace kelvix::providers
