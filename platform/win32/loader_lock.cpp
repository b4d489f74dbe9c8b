#include "platform.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace kelvix::platform {

namespace {

// The process environment block of the calling thread's process, read from
// its thread environment block (NtCurrentTeb's inline read trips GCC's
// array-bounds check). The offsets of the block in the thread's, and of the
// loader lock's address in the block, are fixed parts of the binary
// interface (debuggers and the runtime read them too), the same since
// Windows NT and in Wine, which points the field at the lock its own loader
// takes.
const void* process_environment_block()
{
    const void* peb = nullptr;
#if defined(__x86_64__)
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
    return peb;
}

#if defined(__x86_64__)
constexpr std::size_t loader_lock_in_peb = 0x110;
#else
constexpr std::size_t loader_lock_in_peb = 0xA0;
#endif

template <typename T>
T field_at(const void* base, std::size_t offset)
{
    return *reinterpret_cast<T const*>(static_cast<const unsigned char*>(base) + offset);
}

} // namespace

// The loader lock is a critical section whose OwningThread holds its
// holder's thread id, and 0 while nobody holds it. Only the holder writes
// its own id there, so a read without any lock can find the caller's id only
// while the caller holds the lock: the answer is exact for the calling
// thread, whichever other thread takes or drops the lock meanwhile. No
// function is called, so this is safe inside DllMain; unlike ntdll's
// RtlIsCriticalSectionLockedByThread or LdrLockLoaderLock it needs no
// look-up of an undocumented export at run time either.
bool thread_holds_loader_lock()
{
    const void* peb = process_environment_block();
    const auto* lock = peb ? field_at<const RTL_CRITICAL_SECTION*>(peb, loader_lock_in_peb) : nullptr;
    if (!lock)
        return false;
    const auto owner = reinterpret_cast<std::uintptr_t>(*static_cast<HANDLE const volatile*>(&lock->OwningThread));
    return owner == GetCurrentThreadId();
}

} // namespace kelvix::platform
