#include "platform.h"

namespace kelvix::platform {

// Threads keep running while exit() runs the module's destructors, so the
// teardown may join them as in an ordinary unload.
bool process_is_exiting()
{
    return false;
}

} // namespace kelvix::platform
