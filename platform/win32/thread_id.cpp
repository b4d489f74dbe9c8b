#include "platform.h"

#include <windows.h>

namespace kelvix::platform {

std::uintptr_t current_thread_id()
{
    // Thread identifiers are never 0 on Windows.
    return GetCurrentThreadId();
}

} // namespace kelvix::platform
