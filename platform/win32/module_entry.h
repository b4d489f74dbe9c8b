// What the module's entry point has seen of its own life. Both stay false in
// a program that links this code directly rather than through a DLL.
#pragma once

namespace kelvix::platform::win32 {

// True once the loader has started to detach the module (an unload or the
// process's exit): the caller then runs inside the loader, under its lock.
bool module_is_detaching();

// True when that detach is part of the process's exit: every other thread
// has been ended by then.
bool module_detaches_at_exit();

} // namespace kelvix::platform::win32
