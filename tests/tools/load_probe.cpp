// Loads a module as a minimal host would and reports what happened, for tests
// that need a process of their own (the module may end it).
//   load_probe MODULE [INTERFACE]
#include "platform.h"

#include "kelvix/kelvix.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace {

// Counts messages and readings from the module; main polls until it is no longer zero. It is
// atomic because a callback may come from the module's worker thread.
std::atomic<int> outcomes{0};

std::int32_t KELVIX_ABI host_log(std::int32_t level, const char* text)
{
    std::printf("log %d %s\n", level, text);
    return 0;
}

std::int32_t KELVIX_ABI host_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::printf("print ");
    std::vprintf(format, arguments);
    std::printf("\n");
    va_end(arguments);
    std::fflush(stdout);
    // A message counts as an outcome too, so a source that fails with a message ends main's wait
    // just as a reading does.
    ++outcomes;
    return 0;
}

bool KELVIX_ABI host_check_revision(const interface_revision*)
{
    return true;
}

std::int32_t KELVIX_ABI host_emit(std::int32_t number, const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    if (number == KELVIX_EVENT_READING) {
        // The source is fetched in a statement of its own: function arguments have no fixed
        // evaluation order, so two va_arg calls inside the printf could swap text and count.
        const char* source = va_arg(arguments, const char*);
        std::printf("reading %s %d\n", source, va_arg(arguments, int));
        ++outcomes;
    }
    va_end(arguments);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // Without a buffer, the lines printed so far still reach the test when the module ends the
    // process abruptly.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    char error[512] = "";
    auto module = kelvix::platform::library_open_path(argv[1], error, sizeof error);
    if (!module) {
        std::printf("load failed: %s\n", error);
        return 3;
    }
    auto init = reinterpret_cast<kelvix_init_fn>(kelvix::platform::library_symbol(module, "init"));
    host_api host{KELVIX_HOST_ABI_VERSION, 0, host_log, host_print, host_check_revision, host_emit};
    plugin_info info{};
    std::printf("init %d\n", init(&host, &info));
    if (argc > 2) {
        info.on_option("interface", argv[2]);
        // Bounds the loop below at 20 seconds, so a module that reports nothing still gets as far
        // as shutdown and unload.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (outcomes.load() == 0 && std::chrono::steady_clock::now() < give_up) {
            info.on_option("gettemp", "");
            info.on_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    info.on_shutdown();
    kelvix::platform::library_close(module);
    std::printf("unloaded\n");
    return 0;
}
