// POSIX side of the host's system services.
#include "host_system.h"

#include <atomic>
#include <csignal>
#include <ctime>

#include <limits.h>
#include <signal.h>
#include <unistd.h>

namespace kelvix::host {

const char path_separator = '/';
const char* const module_file_name = "kelvix.so";

std::string executable_directory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string executable(path, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : executable.substr(0, slash);
}

std::uint64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void sleep_ms(std::uint32_t milliseconds) {
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    // An interrupt cuts the wait short on purpose: the caller checks for it.
    nanosleep(&wait, nullptr);
}

void prepare_console() {}

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_interrupt_signal(int) { interrupted.store(true); }

} // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    // One-shot: a second Ctrl-C ends the process even if stopping hangs.
    // Restarting keeps output writes whole; sleeps still end early.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return interrupted.load(); }

} // namespace kelvix::host
