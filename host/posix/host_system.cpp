// POSIX side of the host's system services.
#include "host_system.h"

#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace kelvix::host {

const char path_separator = '/';
const char* const module_file_name = "kelvix.so";

std::string executable_directory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string executable(path, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : executable.substr(0, slash);
}

std::uint64_t monotonic_us()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void sleep_ms(std::uint32_t milliseconds)
{
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    // An interrupt cuts the wait short on purpose: the caller checks for it.
    nanosleep(&wait, nullptr);
}

void sleep_us(std::uint32_t microseconds)
{
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(microseconds / 1000000u);
    wait.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000L;
    nanosleep(&wait, nullptr);
}

void prepare_console() {}

namespace {

bool descriptor_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The lowest free descriptor is `fd` when every one below it is open.
void open_null_on(int fd)
{
    if (descriptor_open(fd))
        return;
    const int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (opened >= 0 && opened != fd)
        close(opened);
}

// The module's file names the library among its strings when it loads it.
// Mapped, not read: the module is hundreds of KiB, and this runs at every
// start of a host that has to look.
bool file_contains(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    void* mapped = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        mapped = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return false;
    const bool found = memmem(mapped, static_cast<std::size_t>(info.st_size), text.data(), text.size()) != nullptr;
    munmap(mapped, static_cast<std::size_t>(info.st_size));
    return found;
}

} // namespace

bool prepare_standard_streams()
{
    if (!descriptor_open(STDOUT_FILENO))
        return false;
    open_null_on(STDIN_FILENO);
    open_null_on(STDERR_FILENO);
    return true;
}

void report_lost_output_readers()
{
    std::signal(SIGPIPE, SIG_IGN);
}

std::string unloadable_file_reason(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    if (S_ISDIR(info.st_mode))
        return "is a directory";
    if (S_ISFIFO(info.st_mode))
        return "is a FIFO, not a module file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "is a device, not a module file";
    return "is not a regular file";
}

std::string missing_module_dependency(const std::string& path)
{
    const std::string library = platform::coretemp_library_name;
    // Where the module looks: the dynamic loader's search (LD_LIBRARY_PATH,
    // the module's own folder through its RUNPATH, the system's folders),
    // then its own folder once more. The host's own search is the same but
    // for the module's folder, which is looked at first: where the library
    // is there, as installed, nothing more is asked.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access((folder + "/" + library).c_str(), F_OK) == 0)
        return {};
    if (!file_contains(path, library))
        return {};
    if (void* found = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(found);
        return {};
    }
    const char* search_path = getenv("LD_LIBRARY_PATH");
    return "the plugin " + path + " needs " + library + ", which is neither beside it in " + folder +
           " nor on the library path (LD_LIBRARY_PATH" +
           (search_path && *search_path ? "=" + std::string(search_path) : std::string(" is empty")) +
           ", then the system's library folders); install the Linux providers beside the module or name "
           "their folder in LD_LIBRARY_PATH";
}

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_interrupt_signal(int)
{
    interrupted.store(true);
}

} // namespace

void install_interrupt_handler()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    // One-shot: a second Ctrl-C ends the process even if stopping hangs.
    // Restarting keeps output writes whole; sleeps still end early.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested()
{
    return interrupted.load();
}

} // namespace kelvix::host
