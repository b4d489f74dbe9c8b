// A host that ends the module's life in one of the ways a Windows host can:
//   unload_host MODULE CASE
// Cases: shutdown-then-unload, shutdown-on-worker-then-unload,
// unload-without-shutdown, unload-during-read, exit-without-shutdown,
// exit-during-read, exit-in-emit, exit-in-print, shutdown-in-emit,
// init-under-the-loader-lock, shutdown-in-dll-attach, shutdown-in-dll-detach,
// exit-records-calls, and cycles (5,000 loads and unloads, the stop landing at every stage of the
// worker's loop; "cycles N" for another count). Reports each step on
// standard output; a hang is caught by the caller's time limit.
#include "recording_host.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace kelvix::test;

namespace {

void say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

bool module_is_mapped()
{
    return GetModuleHandleW(L"kelvix.dll") != nullptr;
}

void report_mapping()
{
    say(module_is_mapped() ? "module still loaded" : "module unloaded");
}

// The Core Temp stand-in as the module loaded it.
template <typename Function>
Function stand_in(const char* name)
{
    HMODULE library = GetModuleHandleA(kelvix::contracts::core_temp::windows_library);
    return library ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}

// Makes the worker start a slow read and returns once it is inside it.
bool start_slow_read(recording_host& host)
{
    auto set_delay = stand_in<void (*)(std::uint32_t)>("fake_coretemp_set_delay_ms");
    auto in_progress = stand_in<std::uint32_t (*)()>("fake_coretemp_in_progress");
    if (!set_delay || !in_progress)
        return false;
    set_delay(1000);
    host.option("gettemp");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (in_progress() == 0) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Threads of this process.
int thread_count()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

bool stand_ins_are_mapped()
{
    return GetModuleHandleA(kelvix::contracts::core_temp::windows_library) != nullptr ||
           GetModuleHandleA(kelvix::contracts::gpu::windows_library) != nullptr;
}

// Thread-local slots this process could still allocate (Windows has 1,088
// in all): allocates every one, then frees them again.
int free_tls_slots()
{
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(slot);
    for (DWORD slot : taken)
        TlsFree(slot);
    return static_cast<int>(taken.size());
}

// Load, requests, stop and unload, over and over; the stop lands before the
// worker has run, with a request pending, during a read, while a message is
// on its way, after a reading, or not at all (the worker then keeps the
// module loaded, and the next load finds it so). The module loads the
// stand-ins and frees them when it goes, so after every stop all three are
// unloaded and the next cycle loads them again. A slot that a load takes and
// its unload leaves behind shows in the count of free ones, reported now and
// then (every slot gone, LoadLibrary aborts the process).
int cycles(const std::string& module, int count)
{
    auto set_delay_of = [] { return stand_in<void (*)(std::uint32_t)>("fake_coretemp_set_delay_ms"); };
    int start_threads = 0;
    int stops = 0;
    int unloaded_after_stop = 0;
    unsigned seed = 12345;
    // Counted from the second cycle: what the first load sets up once for the
    // process stays.
    for (int cycle = -1; cycle < count; ++cycle) {
        if (cycle == 0) {
            start_threads = thread_count();
            std::printf("free tls slots at start: %d\n", free_tls_slots());
            std::fflush(stdout);
        }
        recording_host host;
        if (!host.load(module) || host.init() != KELVIX_INIT_OK) {
            std::printf("cycle %d: the module did not load\n", cycle);
            return 3;
        }
        seed = seed * 1103515245u + 12345u;
        const unsigned stage = cycle < 0 ? 2 : (seed >> 16) % 6;
        bool stop = true;
        switch (stage) {
        case 0: break;
        case 1: host.option("gettemp"); break;
        case 2:
            if (!host.request_and_wait()) {
                std::printf("cycle %d: no reading\n", cycle);
                return 4;
            }
            break;
        case 3:
            if (auto set_delay = set_delay_of())
                set_delay(1);
            host.option("gettemp");
            Sleep(1);
            break;
        case 4:
            host.option("interface", "no such source");
            host.option("gettemp");
            break;
        default: stop = cycle % 2 == 0; break;
        }
        if (stop && host.shutdown() != 0)
            return 5;
        stops += stop;
        if (auto set_delay = set_delay_of())
            set_delay(0);
        host.unload();
        // Nothing of ours runs once they are gone; while a worker runs, the
        // slots are left alone.
        if (!module_is_mapped() && !stand_ins_are_mapped()) {
            unloaded_after_stop += stop;
            if (cycle > 0 && cycle % 100 == 0) {
                std::printf("cycle %d: %d free tls slots\n", cycle, free_tls_slots());
                std::fflush(stdout);
            }
        }
    }
    // The last cycle stopped or not: stop whatever still runs, then count.
    {
        recording_host host;
        if (!host.load(module) || host.init() != KELVIX_INIT_OK)
            return 3;
        host.shutdown();
        host.unload();
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((module_is_mapped() || thread_count() > start_threads) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("cycles %d\n", count);
    if (unloaded_after_stop == stops)
        say("module and stand-ins unloaded after every stop");
    else
        std::printf("module or stand-ins still loaded after %d of %d stops\n", stops - unloaded_after_stop, stops);
    const int end_threads = thread_count();
    if (end_threads == start_threads)
        say("threads back to start");
    else
        std::printf("threads left behind: %d -> %d\n", start_threads, end_threads);
    report_mapping();
    say(stand_ins_are_mapped() ? "stand-ins still loaded" : "stand-ins unloaded");
    std::printf("free tls slots at end: %d\n", free_tls_slots());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string module = argv[1];
    const std::string how = argv[2];
    if (how == "init-under-the-loader-lock" || how == "shutdown-in-dll-attach" || how == "shutdown-in-dll-detach") {
        // The module is loaded and initialised from another DLL's DllMain,
        // which may stop it there too (loader_lock_host.cpp).
        SetEnvironmentVariableA("KELVIX_LOADER_LOCK_MODULE", module.c_str());
        if (how != "init-under-the-loader-lock")
            SetEnvironmentVariableA("KELVIX_LOADER_LOCK_SHUTDOWN",
                                    how == "shutdown-in-dll-attach" ? "attach" : "detach");
        HMODULE loader = LoadLibraryW(L"loader_lock_host.dll");
        if (!loader)
            return 3;
        auto result = reinterpret_cast<std::int32_t (*)()>(
            reinterpret_cast<void*>(GetProcAddress(loader, "loader_lock_init_result")));
        auto poll = reinterpret_cast<LONG (*)()>(reinterpret_cast<void*>(GetProcAddress(loader, "loader_lock_poll")));
        auto stop =
            reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(loader, "loader_lock_shutdown")));
        std::printf("init %d\n", result());
        std::fflush(stdout);
        if (how == "shutdown-in-dll-attach") {
            // Stopped before it ever ran: the call from outside joins it.
            stop();
            say("shutdown from outside");
            FreeLibrary(loader);
            report_mapping();
            say("exiting");
            return 0;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (poll() == 0 && std::chrono::steady_clock::now() < give_up)
            Sleep(1);
        say(poll() > 0 ? "request answered" : "request lost");
        if (how == "shutdown-in-dll-detach") {
            // The DLL stops the module and frees it; the worker's own
            // reference unloads it once the loader lock is released.
            FreeLibrary(loader);
            const auto unload_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (module_is_mapped() && std::chrono::steady_clock::now() < unload_by)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            report_mapping();
        } else {
            stop();
        }
        say("exiting");
        return 0;
    }
    if (how == "cycles") {
        const int result = cycles(module, argc > 3 ? std::atoi(argv[3]) : 5000);
        say("exiting");
        return result;
    }

    if (how == "exit-records-calls") {
        // The recorder, loaded first, is detached after the module and
        // reports what the module called in its own detach.
        HMODULE recorder = LoadLibraryW(L"exit_call_recorder.dll");
        auto record = recorder ? reinterpret_cast<int (*)(HMODULE)>(
                                     reinterpret_cast<void*>(GetProcAddress(recorder, "record_calls_of")))
                               : nullptr;
        if (!record)
            return 3;
        auto* host = new recording_host;
        if (!host->load(module) || host->init() != KELVIX_INIT_OK || !host->request_and_wait())
            return 4;
        say("init 0");
        say(record(GetModuleHandleW(L"kelvix.dll")) > 0 ? "imports redirected" : "no import redirected");
        say("exiting");
        std::exit(0);
    }

    // Never destroyed: in the exit cases the module must still be loaded when
    // the process ends.
    auto* host = new recording_host;
    if (!host->load(module) || host->init() != KELVIX_INIT_OK)
        return 3;
    say("init 0");

    if (how == "shutdown-then-unload") {
        if (!host->request_and_wait())
            return 4;
        say(host->shutdown() == 0 ? "shutdown 0" : "shutdown failed");
        host->unload();
        report_mapping();
    } else if (how == "shutdown-on-worker-then-unload") {
        // The stop comes from inside print, on the worker's own thread, and the
        // host lets go of the module right away.
        host->on_print = [host](const printed&) { host->shutdown(); };
        host->option("interface", "no such source");
        if (!host->request_and_wait())
            return 4;
        host->unload();
        // The worker drops the module's last reference as it ends.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (module_is_mapped() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        report_mapping();
    } else if (how == "unload-without-shutdown") {
        if (!host->request_and_wait())
            return 4;
        host->unload();
        report_mapping();
    } else if (how == "unload-during-read") {
        if (!start_slow_read(*host))
            return 4;
        host->unload();
        report_mapping();
    } else if (how == "exit-without-shutdown") {
        if (!host->request_and_wait())
            return 4;
    } else if (how == "exit-during-read") {
        if (!start_slow_read(*host))
            return 4;
    } else if (how == "exit-in-emit" || how == "shutdown-in-emit") {
        const bool exit_there = how == "exit-in-emit";
        host->on_emit = [host, exit_there](const event&) {
            if (exit_there) {
                say("exiting");
                std::exit(0);
            }
            say(host->shutdown() == 0 ? "shutdown 0" : "shutdown failed");
            host->on_emit = nullptr;
        };
        if (!host->request_and_wait())
            return 4;
        say(host->shutdown() == 0 ? "shutdown 0" : "shutdown failed");
        host->unload();
        report_mapping();
    } else if (how == "exit-in-print") {
        host->on_print = [](const printed&) {
            say("exiting");
            std::exit(0);
        };
        host->option("interface", "no such source");
        host->option("gettemp");
        Sleep(20000);
        return 4;
    } else {
        return 2;
    }
    say("exiting");
    return 0;
}
