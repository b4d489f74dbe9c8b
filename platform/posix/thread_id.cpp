#include "platform.h"

#include <pthread.h>

namespace kelvix::platform {

std::uintptr_t current_thread_id()
{
    // glibc's pthread_t is the thread's control block address: never 0.
    return static_cast<std::uintptr_t>(pthread_self());
}

} // namespace kelvix::platform
