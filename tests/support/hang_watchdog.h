// Turns a hang into a failure: if the guarded scope has not ended within its
// limit, the process says what hung and ends with status 124. A test whose
// subject may block for good (a FIFO, a deadlock) holds one, so it fails with
// a reason instead of waiting for the runner's timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kelvix::test {

class hang_watchdog {
public:
    hang_watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(30));
    ~hang_watchdog();
    hang_watchdog(const hang_watchdog&) = delete;
    hang_watchdog& operator=(const hang_watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace kelvix::test
