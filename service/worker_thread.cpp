/*
 * Starts the worker thread and joins it at most once, under the join mutex.
 */
#include "worker_thread.h"

#include <cstdlib>

namespace kelvix::service {

worker_thread::worker_thread(platform::thread_entry entry, void* argument)
    : handle_(platform::thread_start(entry, argument))
{
    if (!handle_)
        std::abort();
}

worker_thread::~worker_thread()
{
    join();
}

void worker_thread::join()
{
    sdl_lock hold(join_mutex_);
    // The worker would wait for its own end here; joined_ stays false, so another thread can still
    // join it later.
    if (joined_ || is_current())
        return;
    platform::thread_join(handle_);
    handle_ = nullptr;
    joined_ = true;
}

} // namespace kelvix::service
