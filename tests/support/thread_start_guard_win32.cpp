// Linked into every Windows test program. Wine (8.0 here) kills the process
// with SIGSEGV when the process ends while one of its threads is still being
// set up: the exit's kill signal reaches that thread before it has a TEB, and
// Wine's own signal handler faults on it. The module starts its worker at
// load, and a test that loads the module and ends a few milliseconds later
// can therefore crash at exit on a loaded machine, after every check passed.
//
// The loader's thread attach (seen here through a TLS callback) comes after
// that set-up. So when the program ends through exit(), it first waits until
// every thread of the process has been attached. The wait is bounded: a
// program that ends from inside a DllMain holds the loader lock, and a thread
// still starting then cannot get there.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex attached_mutex;
std::vector<DWORD>& attached_threads()
{
    static std::vector<DWORD> ids; // outlives the waiting destructor below
    return ids;
}

void NTAPI note_thread(PVOID, DWORD reason, PVOID)
{
    const DWORD id = GetCurrentThreadId();
    std::lock_guard<std::mutex> hold(attached_mutex);
    auto& ids = attached_threads();
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH)
        ids.push_back(id);
    else if (reason == DLL_THREAD_DETACH)
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

bool every_thread_attached()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return true;
    const DWORD process = GetCurrentProcessId();
    bool all = true;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::lock_guard<std::mutex> hold(attached_mutex);
    const auto& ids = attached_threads();
    for (BOOL more = Thread32First(snapshot, &entry); more && all; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process)
            all = std::find(ids.begin(), ids.end(), entry.th32ThreadID) != ids.end();
    }
    CloseHandle(snapshot);
    return all;
}

struct wait_for_threads_at_exit {
    wait_for_threads_at_exit() { attached_threads(); }
    ~wait_for_threads_at_exit()
    {
        for (int waited_ms = 0; waited_ms < 2000 && !every_thread_attached(); ++waited_ms)
            Sleep(1);
    }
} waiter;

} // namespace

// The runtime calls every callback placed between its TLS callback markers.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK kelvix_test_thread_callback =
    note_thread;
