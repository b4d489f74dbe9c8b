/*
 * A thread waits on a condition variable until the destructor sets done_ and wakes it, or until
 * the limit passes and it ends the whole process.
 */
#include "hang_watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace kelvix::test {

hang_watchdog::hang_watchdog(std::string what, std::chrono::seconds limit)
{
    thread_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock<std::mutex> hold(mutex_);
        // The predicate covers spurious wakeups and a done_ set before the wait began.
        if (done_changed_.wait_for(hold, limit, [this] { return done_; }))
            return;
        std::fprintf(stderr, "\nHANG: %s did not end within %lld s\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers, which might block on the same hang.
        std::_Exit(124);
    });
}

hang_watchdog::~hang_watchdog()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        done_ = true;
    }
    done_changed_.notify_one();
    thread_.join();
}

} // namespace kelvix::test
