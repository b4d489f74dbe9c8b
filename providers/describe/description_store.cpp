/*
 * Keeps the latest description as finished text, so a query only copies. One mutex covers both
 * methods, so a reader gets one whole description.
 */
#include "description_store.h"

#include <algorithm>
#include <cstring>

namespace kelvix::providers {

void description_store::keep(sensor_description description)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Wraps to 1, since 0 is no valid generation.
    generation_ = generation_ == UINT32_MAX ? 1 : generation_ + 1;
    description.generation = generation_;
    text_ = write_sensor_description(description);
}

std::size_t description_store::copy_to(char* buffer, std::size_t capacity) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (buffer != nullptr && capacity > 0) {
        // With capacity 8, a 20-byte text gives 7 bytes and the NUL, and 20 is returned.
        const std::size_t copied = std::min(text_.size(), capacity - 1);
        std::memcpy(buffer, text_.data(), copied);
        buffer[copied] = '\0';
    }
    return text_.size();
}

} // namespace kelvix::providers
