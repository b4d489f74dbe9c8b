// The worker's handle with the join mutex and the joined flag that guard it.
#pragma once

#include "platform.h"
#include "sdl_sync.h"

#include <atomic>
#include <cstdint>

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
    // Called by the worker as it starts. Afterwards is_current() tells the
    // worker's own thread from every other, without a lock: only the worker
    // ever writes its own id, and no other thread can have that id until
    // the worker has been joined.
    void record_running_thread() { running_id_.store(platform::current_thread_id(), std::memory_order_relaxed); }
    bool is_current() const { return running_id_.load(std::memory_order_relaxed) == platform::current_thread_id(); }

private:
    bool joined_ = false;
    sdl_mutex join_mutex_;
    // Before the handle: the thread may record itself before its start
    // returns.
    std::atomic<std::uintptr_t> running_id_{0};
    platform::thread_handle handle_ = nullptr;
};

} // namespace kelvix::service
