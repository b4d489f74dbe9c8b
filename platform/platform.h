// The operating-system services kelvix needs, behind one interface.
// platform/posix and platform/win32 implement it; the build picks one.
// Nothing here knows about temperatures, hosts or the queue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvix::platform {

// ---- dynamic libraries -------------------------------------------------

// File names of the source libraries on this platform (of the two that
// kelvix_contracts gives for each).
extern const char* const coretemp_library_name;
extern const char* const gpu_library_name;

using library_handle = void*;

// Loads a source library by file name from the platform's safe search
// locations (never the current directory). Null on failure.
library_handle library_open(const char* file_name);
// Resolves an export by its undecorated name. Null when missing.
void* library_symbol(library_handle library, const char* name);
void library_close(library_handle library);

// Loads a library from an explicit path (hosts and tests). Null on failure;
// `error` (optional) receives a short reason.
library_handle library_open_path(const char* path, char* error, std::size_t error_size);

// ---- fatal load-time errors --------------------------------------------

// Tells the user (a message box on Windows, standard error elsewhere), then
// terminates the process abnormally. Never returns.
[[noreturn]] void fatal_load_error(const char* text);

// ---- threads -------------------------------------------------------------

// A number naming the calling thread, never 0, unique among running threads.
std::uintptr_t current_thread_id();

// ---- process state -------------------------------------------------------

// True while the process is exiting and the module is torn down as part of it
// (on Windows every other thread is already gone then, holding whatever lock
// it held). False during an ordinary unload.
bool process_is_exiting();

// ---- the worker thread -------------------------------------------------

using thread_entry = void (*)(void* argument);
using thread_handle = void*;

// Starts a thread running entry(argument) at once, default stack size.
// Null on failure. On POSIX the thread starts with every asynchronous signal
// blocked, so the host's signal handlers never run on it. On Windows the
// thread keeps the module loaded until it ends, so module code never runs
// after an unload.
thread_handle thread_start(thread_entry entry, void* argument);
// Waits without a time limit for the thread to end and frees its handle.
void thread_join(thread_handle thread);

// True when the calling thread holds the Windows loader lock: inside any
// DLL's entry point (a host DLL that calls the module from its DllMain), or
// inside the loader's own calls. A thread that ends needs that lock, so the
// holder can never wait for one. Always false on POSIX, which has no such
// lock.
bool thread_holds_loader_lock();

// ---- SpeedFan's shared record ------------------------------------------

// Copies the first `size` bytes of a named shared record into `into`: the
// record another program publishes under `name`, or else the file `name` in
// the current directory, created as `size` bytes of zeros when missing.
// False when neither holds `size` bytes that could be read. Never blocks on
// what it finds under that name, never follows a link, and never faults on a
// record that shrinks or has no backing while it is read.
bool read_shared_record(const char* name, unsigned char* into, std::size_t size);

} // namespace kelvix::platform
