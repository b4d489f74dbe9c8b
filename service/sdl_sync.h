// SDL 1.2 mutexes and semaphores as module-lifetime objects. Creation
// failure terminates the process; lock, post and wait failures are ignored
// (SDL records its error text and the caller goes on). SDL mutexes are
// recursive: the holder may lock again, each lock with its own unlock.
#pragma once

#include "platform.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>

namespace kelvix::service {

// SDL's mutex.
class sdl_native_mutex {
public:
    sdl_native_mutex();
    ~sdl_native_mutex();
    sdl_native_mutex(const sdl_native_mutex&) = delete;
    sdl_native_mutex& operator=(const sdl_native_mutex&) = delete;

    void lock() { SDL_mutexP(mutex_); }
    void unlock() { SDL_mutexV(mutex_); }

private:
    SDL_mutex* mutex_;
};

// A recursive mutex whose uncontended lock and unlock stay inside the
// process. The build picks its implementation: SDL's mutex where that is a
// pthread mutex (in_process_mutex_sdl.cpp), a critical section on Windows
// (in_process_mutex_win32.cpp), where SDL's mutex is a kernel object and
// every lock a system call (under Wine a request to the wineserver).
class in_process_mutex {
public:
    in_process_mutex();
    ~in_process_mutex();
    in_process_mutex(const in_process_mutex&) = delete;
    in_process_mutex& operator=(const in_process_mutex&) = delete;

    void lock();
    void unlock();

private:
    void* native_;
};

// A recursive mutex that knows its holder.
template <typename Native>
class tracked_mutex {
public:
    tracked_mutex() = default;
    tracked_mutex(const tracked_mutex&) = delete;
    tracked_mutex& operator=(const tracked_mutex&) = delete;

    void lock()
    {
        native_.lock();
        if (depth_++ == 0)
            owner_.store(platform::current_thread_id(), std::memory_order_relaxed);
    }
    void unlock()
    {
        if (--depth_ == 0)
            owner_.store(0, std::memory_order_relaxed);
        native_.unlock();
    }
    // True when the calling thread holds the mutex: only the holder ever
    // writes its own id, so no other thread can see it there.
    bool held_by_this_thread() const { return owner_.load(std::memory_order_relaxed) == platform::current_thread_id(); }

private:
    Native native_;
    std::atomic<std::uintptr_t> owner_{0};
    int depth_ = 0; // the holder's nested locks; touched by the holder only
};

// SDL's own mutex: the worker's join mutex. On Windows a kernel mutex, which
// a thread that ends holding it leaves abandoned rather than locked for
// good, so the teardown at process exit can still take it.
using sdl_mutex = tracked_mutex<sdl_native_mutex>;
// The data mutex, taken by every hook that touches the queue or the name.
using module_data_mutex = tracked_mutex<in_process_mutex>;

template <typename Mutex>
class sdl_lock {
public:
    explicit sdl_lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~sdl_lock() { mutex_.unlock(); }
    sdl_lock(const sdl_lock&) = delete;
    sdl_lock& operator=(const sdl_lock&) = delete;

private:
    Mutex& mutex_;
};

// A count of wake-ups. A post never waits for the thread it wakes (SDL's
// condition variable on Windows does: its signal waits until the woken
// thread has answered), and one made while nobody waits is kept for the
// next wait.
class sdl_semaphore {
public:
    sdl_semaphore(); // a count of zero
    ~sdl_semaphore();
    sdl_semaphore(const sdl_semaphore&) = delete;
    sdl_semaphore& operator=(const sdl_semaphore&) = delete;

    void post() { SDL_SemPost(sem_); }
    // Takes one post, waiting without a time limit for it. May return at
    // once with an error, taking nothing: callers test a state of their own
    // after every return.
    void wait() { SDL_SemWait(sem_); }

private:
    SDL_sem* sem_;
};

} // namespace kelvix::service
