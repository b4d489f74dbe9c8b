// A host that ends the module's life in one of the ways a Windows host can:
//   unload_host MODULE CASE
// Cases: shutdown-then-unload, shutdown-on-worker-then-unload,
// unload-without-shutdown, unload-during-read, exit-without-shutdown,
// exit-during-read. Reports each step on standard output; a hang is caught
// by the caller's time limit.
#include "recording_host.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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
    HMODULE library = GetModuleHandleW(L"GetCoreTempInfo.dll");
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
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (in_progress() == 0) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        host.option("gettemp");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string module = argv[1];
    const std::string how = argv[2];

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
    } else {
        return 2;
    }
    say("exiting");
    return 0;
}
