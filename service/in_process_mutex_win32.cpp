// A critical section as the in-process mutex: recursive like SDL's, and
// without a system call unless another thread holds it. SDL 1.2's Win32
// mutex is a kernel mutex, a system call for every lock and unlock (under
// Wine each a request to the wineserver), on the host's thread in every hook
// that takes the data mutex.
#include "sdl_sync.h"

#include <windows.h>

#include <cstdlib>
#include <new>

namespace kelvix::service {

namespace {
CRITICAL_SECTION* section(void* native)
{
    return static_cast<CRITICAL_SECTION*>(native);
}
} // namespace

in_process_mutex::in_process_mutex() : native_(new (std::nothrow) CRITICAL_SECTION)
{
    if (!native_)
        std::abort();
    InitializeCriticalSection(section(native_));
}

in_process_mutex::~in_process_mutex()
{
    DeleteCriticalSection(section(native_));
    delete section(native_);
}

void in_process_mutex::lock()
{
    EnterCriticalSection(section(native_));
}

void in_process_mutex::unlock()
{
    LeaveCriticalSection(section(native_));
}

} // namespace kelvix::service
