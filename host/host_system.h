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

// Milliseconds on a clock that never goes backwards; only differences matter.
std::uint64_t monotonic_ms();
void sleep_ms(std::uint32_t milliseconds);

// Readable output on the console (UTF-8, for the degree sign).
void prepare_console();

// Catches Ctrl-C (and, where the system has it, a polite termination request)
// so that the program can stop the plugin before it ends. A second request
// while the first is being handled ends the process the system's usual way.
void install_interrupt_handler();
// True once an interrupt has arrived.
bool interrupt_requested();

} // namespace kelvix::host
