#include "module_entry.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> detaching{false};
std::atomic<bool> at_exit{false};

using shutdown_query = BOOLEAN(NTAPI*)();

// ntdll's RtlDllShutdownInProgress, looked up as the module loads, so that
// asking at exit calls nothing through the import table.
shutdown_query dll_shutdown_in_progress = nullptr;

void NTAPI leave_runtime_undone_at_exit(PVOID module, DWORD reason, PVOID);

// First of the module's thread-local storage callbacks, which the loader
// calls before the entry point: the runtime's own come after it (.CRT$XLC
// and .CRT$XLD sort after .CRT$XLB).
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK first_tls_callback = leave_runtime_undone_at_exit;

// At the process's exit the runtime's callback would take and delete its
// critical section of thread-local destructors, one a vanished thread may
// hold. The loader reads the module's list of callbacks as it calls them
// (Windows and Wine alike), and at exit (which these callbacks are not told:
// Wine passes no `reserved` to them) this one ends the list after itself.
// The list lives in the module's writable .CRT section.
void NTAPI leave_runtime_undone_at_exit(PVOID module, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH && !dll_shutdown_in_progress) {
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
            dll_shutdown_in_progress = reinterpret_cast<shutdown_query>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
        return;
    }
    if (reason != DLL_PROCESS_DETACH || !dll_shutdown_in_progress || !dll_shutdown_in_progress())
        return;
    auto* base = static_cast<unsigned char*>(module);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    const auto* directory = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + entry.VirtualAddress);
    for (auto* callback = reinterpret_cast<PIMAGE_TLS_CALLBACK*>(directory->AddressOfCallBacks); *callback; ++callback)
        if (*callback == &leave_runtime_undone_at_exit) {
            callback[1] = nullptr;
            return;
        }
}

} // namespace

// The runtime's DLL entry calls this before it runs the module's destructors
// on detach, so they can tell that they run inside the loader.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH)
        detaching.store(true);
    return TRUE;
}

// The runtime's own entry, which the module's wraps.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// The module's entry point (the build names it to the linker). At the
// process's exit (a detach with `reserved` set) it does nothing at all: every
// other thread is gone by then, and a lock one of them held (the heap's, the
// runtime's, one of the module's) stays held for good, so freeing, closing or
// waiting on anything could hang the exit, and nothing needs to be given back
// to a process that is ending. So neither the module's destructors nor the
// runtime's teardown run then. Every other call, an unload's detach
// included, goes to the runtime's entry, which tears the module down.
extern "C" BOOL WINAPI kelvix_module_entry(HANDLE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved) {
        at_exit.store(true);
        detaching.store(true);
        return TRUE;
    }
    return DllMainCRTStartup(module, reason, reserved);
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
