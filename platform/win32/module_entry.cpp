#include "module_entry.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> detaching{false};
std::atomic<bool> at_exit{false};

} // namespace

// The runtime's DLL entry calls this before it runs the module's destructors
// on detach, so they can tell that they run inside the loader, and why.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH) {
        at_exit.store(reserved != nullptr);
        detaching.store(true);
    }
    return TRUE;
}

namespace kelvix::platform::win32 {

bool module_is_detaching()
{
    return detaching.load();
}

bool module_detaches_at_exit()
{
    return at_exit.load();
}

} // namespace kelvix::platform::win32
