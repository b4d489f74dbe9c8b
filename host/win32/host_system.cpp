// Win32 side of the host's system services.
#include "host_system.h"

#include <windows.h>

#include <atomic>

namespace kelvix::host {

const char path_separator = '\\';
const char* const module_file_name = "kelvix.dll";

std::string executable_directory()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    const std::string executable(path, length);
    const std::size_t separator = executable.find_last_of("\\/");
    if (separator == std::string::npos)
        return {};
    return executable.substr(0, separator);
}

std::uint64_t monotonic_us()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // In two parts: the counter times a million would overflow after weeks.
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1000000u + ticks % per_second * 1000000u / per_second;
}

void sleep_ms(std::uint32_t milliseconds)
{
    Sleep(milliseconds);
}

void sleep_us(std::uint32_t microseconds)
{
    Sleep((microseconds + 999u) / 1000u);
}

void prepare_console()
{
    SetConsoleOutputCP(CP_UTF8);
}

// Windows hands out no descriptor numbers for files to reuse: nothing opened
// later can become a standard stream.
bool prepare_standard_streams()
{
    return true;
}

// Windows has no SIGPIPE: a write to a pipe nobody reads fails.
void report_lost_output_readers() {}

std::string unloadable_file_reason(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "is a directory";
    return {};
}

// The Windows module tells the user itself, in a message box, before the
// process ends; its search (beside it, beside the host, the system's
// folders) is the system's to report.
std::string missing_module_dependency(const std::string&)
{
    return {};
}

namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // A second Ctrl-C falls through to the default handler, which ends the
    // process even if stopping hangs.
    if (interrupted.exchange(true))
        return FALSE;
    return TRUE;
}

} // namespace

void install_interrupt_handler()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_requested()
{
    return interrupted.load();
}

} // namespace kelvix::host
