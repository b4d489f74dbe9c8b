// Heap allocations made in this process so far (see counting_allocator.cpp).
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvix::bench {
extern std::atomic<std::uint64_t> allocations;
}
