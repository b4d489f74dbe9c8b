#include "module_entry.h"
#include "platform.h"

namespace kelvix::platform {

// ExitProcess ends every other thread before the module is detached. A
// program that links the module's code itself tears it down from exit(),
// while its threads still run: that is no exit in this sense.
bool process_is_exiting()
{
    return win32::module_detaches_at_exit();
}

} // namespace kelvix::platform
