// Counts every heap allocation in the process: the benchmark defines malloc
// and its relatives (exported, so the module's calls reach them too) on top
// of glibc's own entry points.
#include "counting_allocator.h"

#include <cstddef>
#include <cstdlib>

extern "C" {
// Calling plain malloc from the definitions below would re-enter them without end; these names go
// straight to glibc.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace kelvix::bench {
// Constant-initialised, so it is ready for allocations made before dynamic initialisers run.
std::atomic<std::uint64_t> allocations{0};
}

#define KELVIX_EXPORTED extern "C" __attribute__((visibility("default")))

KELVIX_EXPORTED void* malloc(std::size_t size)
{
    // Relaxed is enough: the total matters, and no other data is published through it. Counting
    // comes first, so a failed request counts too.
    kelvix::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

KELVIX_EXPORTED void* calloc(std::size_t count, std::size_t size)
{
    kelvix::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

KELVIX_EXPORTED void* realloc(void* block, std::size_t size)
{
    // Adds one whether the block grows in place, moves or is null.
    kelvix::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

KELVIX_EXPORTED void* memalign(std::size_t alignment, std::size_t size)
{
    kelvix::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

KELVIX_EXPORTED void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    // Counted inside memalign; counting here as well would add two.
    return memalign(alignment, size);
}

KELVIX_EXPORTED int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    // On failure *out stays untouched and the error is the return value.
    void* block = memalign(alignment, size);
    if (!block)
        return 12; // ENOMEM
    *out = block;
    return 0;
}

KELVIX_EXPORTED void free(void* block)
{
    // Frees leave the counter alone: malloc, free, malloc adds 2, though one block is live.
    __libc_free(block);
}
