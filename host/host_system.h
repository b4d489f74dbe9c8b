// The few operating-system services kelvix-host needs beyond loading a
// library (which platform/platform.h provides): where the executable lives,
// waiting and timing, the console, and Ctrl-C. host/posix and host/win32
// implement it; the build picks one.
#pragma once

#include <cstdint>
#include <string>

namespace kelvix::host {

// Separator between folders in a path on this platform.
extern const char path_separator;
// File name of the kelvix module on this platform ("kelvix.so", "kelvix.dll").
extern const char* const module_file_name;

// Folder holding the running executable, without a trailing separator; empty
// when the system cannot tell.
std::string executable_directory();

// Microseconds on a clock that never goes backwards; only differences matter.
std::uint64_t monotonic_us();
// The same clock in milliseconds.
inline std::uint64_t monotonic_ms()
{
    return monotonic_us() / 1000u;
}
void sleep_ms(std::uint32_t milliseconds);
// As sleep_ms, to the microsecond where the system allows (Windows sleeps
// whole milliseconds: it rounds up).
void sleep_us(std::uint32_t microseconds);

// Readable output on the console (UTF-8, for the degree sign).
void prepare_console();

// Makes sure no file opened later (the module, SpeedFan's record) takes the
// place of a standard stream a launcher left closed: a closed standard input
// or error is opened on the null device. False when standard output is
// closed, since nothing could be shown.
bool prepare_standard_streams();

// A reader of standard output that went away makes the next write fail
// (and be reported) instead of ending the process by a signal: a check's
// exit status must stay one of its four.
void report_lost_output_readers();

// Why `path` cannot be a module, when the file system already tells: it is
// a directory, a FIFO, a device. Empty for a regular file, and for a path
// that does not exist (loading it says so).
std::string unloadable_file_reason(const std::string& path);

// What the module at `path` will fail to find at load, when the system can
// tell: the kelvix module ends the process when the Core Temp library is
// missing. Empty when it is there (or the module does not need it).
std::string missing_module_dependency(const std::string& path);

// Catches Ctrl-C (and, where the system has it, a polite termination request)
// so that the program can stop the plugin before it ends. A second request
// while the first is being handled ends the process the system's usual way.
// Installed once the module is loaded: until then there is nothing to stop,
// and a Ctrl-C ends the process at once, wherever it waits.
void install_interrupt_handler();
// True once an interrupt has arrived.
bool interrupt_requested();

} // namespace kelvix::host
