// A host that calls exit() or on_shutdown from inside the plugin's
// callbacks, in a process of its own: legal for a host, and the way a module
// that waits for its worker at the wrong moment hangs the process.
//   reentrant_host MODULE SCENARIO
// Scenarios: exit-in-emit, exit-in-print (on the worker's thread),
// shutdown-in-emit, exit-during-read (from the host's thread while the
// worker reads a slow source). exit() is called with status 7.
#include "platform.h"

#include "kelvix/kelvix.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string scenario;
plugin_info info{};
std::atomic<int> outcomes{0};

std::int32_t KELVIX_ABI host_log(std::int32_t, const char*)
{
    return 0;
}

std::int32_t KELVIX_ABI host_print(const char* format, ...)
{
    std::printf("print %s\n", format);
    ++outcomes;
    if (scenario == "exit-in-print")
        std::exit(7);
    return 0;
}

bool KELVIX_ABI host_check_revision(const interface_revision*)
{
    return true;
}

std::int32_t KELVIX_ABI host_emit(std::int32_t number, const char*, ...)
{
    std::printf("event %d\n", number);
    if (number == KELVIX_EVENT_READING)
        ++outcomes;
    if (scenario == "exit-in-emit")
        std::exit(7);
    if (scenario == "shutdown-in-emit" && number == KELVIX_EVENT_READING)
        std::printf("shutdown %d\n", info.on_shutdown());
    return 0;
}

// Polls until a reading or a message has arrived (bounded).
void wait_for_outcome()
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (outcomes.load() == 0 && std::chrono::steady_clock::now() < give_up) {
        info.on_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    scenario = argv[2];
    char error[512] = "";
    auto module = kelvix::platform::library_open_path(argv[1], error, sizeof error);
    if (!module) {
        std::printf("load failed: %s\n", error);
        return 3;
    }
    auto init = reinterpret_cast<kelvix_init_fn>(kelvix::platform::library_symbol(module, "init"));
    static host_api host{KELVIX_HOST_ABI_VERSION, 0, host_log, host_print, host_check_revision, host_emit};
    std::printf("init %d\n", init(&host, &info));

    info.on_option("interface", scenario == "exit-in-print" ? "no such source" : "nvgpu");
    info.on_option("gettemp", "");
    if (scenario == "exit-during-read") {
        // The stand-in's scripted delay keeps the worker inside the reader.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(7);
    }
    wait_for_outcome();
    std::printf("shutdown %d\n", info.on_shutdown());
    kelvix::platform::library_close(module);
    std::printf("unloaded\n");
    return 0;
}
