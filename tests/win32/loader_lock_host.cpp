// A DLL that loads the module and calls init from its own DllMain, while the
// Windows loader lock is held and no new thread can start: a host's plugin
// loader may well do so. init must return at once, and the request made
// there is served once the lock is released.
//   KELVIX_LOADER_LOCK_MODULE names the module to load.
//   KELVIX_LOADER_LOCK_SHUTDOWN, when "attach" or "detach", makes this DLL
//   call on_shutdown from its DllMain too: right after the request as it is
//   loaded, or as it is unloaded (before it frees the module). Either call
//   writes "shutdown N under the loader lock" once it has returned.
// Unloaded (not at the process's exit), the DLL frees the module.
#include "kelvix/kelvix.h"

#include <windows.h>

#include <cstdarg>
#include <cstdint>

namespace {

plugin_info info{};
HMODULE module = nullptr;
LONG outcomes = 0; // readings and messages
std::int32_t init_result = -1;

std::int32_t KELVIX_ABI host_log(std::int32_t, const char*)
{
    return 0;
}
std::int32_t KELVIX_ABI host_print(const char*, ...)
{
    InterlockedIncrement(&outcomes);
    return 0;
}
bool KELVIX_ABI host_check_revision(const interface_revision*)
{
    return true;
}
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

namespace {

void say(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
}

bool shutdown_in(const char* when)
{
    char mode[16] = "";
    const DWORD length = GetEnvironmentVariableA("KELVIX_LOADER_LOCK_SHUTDOWN", mode, sizeof mode);
    return length > 0 && length < sizeof mode && lstrcmpA(mode, when) == 0;
}

void shut_down_here()
{
    if (!info.on_shutdown)
        return;
    say(info.on_shutdown() == 0 ? "shutdown 0 under the loader lock\n" : "shutdown failed under the loader lock\n");
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH) {
        if (shutdown_in("detach"))
            shut_down_here();
        if (module && !reserved)
            FreeLibrary(module);
        return TRUE;
    }
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH] = "";
    const DWORD length = GetEnvironmentVariableA("KELVIX_LOADER_LOCK_MODULE", path, MAX_PATH);
    module = length > 0 && length < MAX_PATH ? LoadLibraryA(path) : nullptr;
    auto entry =
        module ? reinterpret_cast<kelvix_init_fn>(reinterpret_cast<void*>(GetProcAddress(module, "init"))) : nullptr;
    if (entry) {
        init_result = entry(&host, &info);
        if (init_result == KELVIX_INIT_OK)
            info.on_option("gettemp", "");
        if (init_result == KELVIX_INIT_OK && shutdown_in("attach"))
            shut_down_here();
    }
    return TRUE;
}
