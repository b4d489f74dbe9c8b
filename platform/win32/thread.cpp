#include "module_entry.h"
#include "platform.h"

#include <windows.h>

#include <process.h>

#include <cstdint>
#include <new>

namespace kelvix::platform {

namespace {

struct start_record {
    thread_entry entry;
    void* argument;
    HMODULE module; // the reference the thread holds on its module
};

// The thread's reference keeps the module mapped while it runs: a FreeLibrary
// that comes before the thread is stopped leaves the module loaded, and the
// module is only ever detached once the thread has let go of it. The thread's
// last act drops the reference without returning into module code.
unsigned __stdcall run(void* raw)
{
    start_record start = *static_cast<start_record*>(raw);
    delete static_cast<start_record*>(raw);
    start.entry(start.argument);
    FreeLibraryAndExitThread(start.module, 0);
}

} // namespace

thread_handle thread_start(thread_entry entry, void* argument)
{
    // Taken here rather than in the thread: a thread created while the module
    // loads starts only after the load has returned, by which time the host
    // may already have unloaded the module again.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&run), &module))
        return nullptr;
    auto* start = new (std::nothrow) start_record{entry, argument, module};
    std::uintptr_t thread = start ? _beginthreadex(nullptr, 0, run, start, 0, nullptr) : 0;
    if (!thread) {
        delete start;
        FreeLibrary(module);
        return nullptr;
    }
    return reinterpret_cast<thread_handle>(thread);
}

void thread_join(thread_handle thread)
{
    if (!thread)
        return;
    // While the module is detached the thread has already dropped its
    // reference, so it runs no module code any more; what remains of its exit
    // needs the loader lock that this caller holds, so waiting would never end.
    // (At process exit the thread is gone altogether.)
    if (!win32::module_is_detaching())
        WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
    CloseHandle(static_cast<HANDLE>(thread));
}

} // namespace kelvix::platform
