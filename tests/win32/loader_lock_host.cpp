// A DLL that loads the module and calls init from its own DllMain, while the
// Windows loader lock is held and no new thread can start: a host's plugin
// loader may well do so. init must return at once, and the request made
// there is served once the lock is released.
//   KELVIX_LOADER_LOCK_MODULE names the module to load.
#include "kelvix/kelvix.h"

#include <windows.h>

#include <cstdarg>
#include <cstdint>

namespace {

plugin_info info{};
LONG outcomes = 0; // readings and messages
std::int32_t init_result = -1;

std::int32_t KELVIX_ABI host_log(std::int32_t, const char*) { return 0; }
std::int32_t KELVIX_ABI host_print(const char*, ...)
{
    InterlockedIncrement(&outcomes);
    return 0;
}
bool KELVIX_ABI host_check_revision(const interface_revision*) { return true; }
std::int32_t KELVIX_ABI host_emit(std::int32_t number, const char*, ...)
{
    if (number == KELVIX_EVENT_READING)
        InterlockedIncrement(&outcomes);
    return 0;
}

host_api host{KELVIX_HOST_ABI_VERSION, 0, host_log, host_print, host_check_revision, host_emit};

} // namespace

extern "C" __declspec(dllexport) std::int32_t loader_lock_init_result()
{
    return init_result;
}

// Polls the module; the readings and messages received so far.
extern "C" __declspec(dllexport) LONG loader_lock_poll()
{
    if (info.on_poll)
        info.on_poll();
    return outcomes;
}

extern "C" __declspec(dllexport) void loader_lock_shutdown()
{
    if (info.on_shutdown)
        info.on_shutdown();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH] = "";
    const DWORD length = GetEnvironmentVariableA("KELVIX_LOADER_LOCK_MODULE", path, MAX_PATH);
    HMODULE module = length > 0 && length < MAX_PATH ? LoadLibraryA(path) : nullptr;
    auto entry = module ? reinterpret_cast<kelvix_init_fn>(reinterpret_cast<void*>(GetProcAddress(module, "init")))
                        : nullptr;
    if (entry) {
        init_result = entry(&host, &info);
        if (init_result == KELVIX_INIT_OK)
            info.on_option("gettemp", "");
    }
    return TRUE;
}
