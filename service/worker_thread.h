// The worker's handle with the join mutex and the joined flag that guard it.
#pragma once

#include "platform.h"
#include "sdl_sync.h"

namespace kelvix::service {

class worker_thread {
public:
    // Creates the join mutex, then starts `entry` at once; a thread that
    // cannot start terminates the process.
    worker_thread(platform::thread_entry entry, void* argument);
    // Joins unless already joined.
    ~worker_thread();
    worker_thread(const worker_thread&) = delete;
    worker_thread& operator=(const worker_thread&) = delete;

    // Waits for the thread to end, once; later calls return at once. Called
    // on the worker itself it returns without waiting (and without marking
    // the worker joined).
    void join();

private:
    bool joined_ = false;
    sdl_mutex join_mutex_;
    platform::thread_handle handle_ = nullptr;
};

} // namespace kelvix::service
