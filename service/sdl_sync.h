// SDL 1.2 mutexes and condition variables as module-lifetime objects.
// Creation failure terminates the process; lock failures are ignored (SDL
// records its error text and the caller goes on). SDL mutexes are recursive:
// the holder may lock again, each lock with its own unlock.
#pragma once

#include "platform.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>

namespace kelvix::service {

class sdl_mutex {
public:
    sdl_mutex();
    ~sdl_mutex();
    sdl_mutex(const sdl_mutex&) = delete;
    sdl_mutex& operator=(const sdl_mutex&) = delete;

    void lock()
    {
        SDL_mutexP(mutex_);
        if (depth_++ == 0)
            owner_.store(platform::current_thread_id(), std::memory_order_relaxed);
    }
    void unlock()
    {
        if (--depth_ == 0)
            owner_.store(0, std::memory_order_relaxed);
        SDL_mutexV(mutex_);
    }
    // Waits on `cond` with the mutex (held once by the caller), which is
    // released meanwhile and held again on return.
    void wait_on(SDL_cond* cond)
    {
        const int depth = depth_;
        depth_ = 0;
        owner_.store(0, std::memory_order_relaxed);
        SDL_CondWaitTimeout(cond, mutex_, SDL_MUTEX_MAXWAIT);
        depth_ = depth;
        owner_.store(platform::current_thread_id(), std::memory_order_relaxed);
    }

    // True when the calling thread holds the mutex: only the holder ever
    // writes its own id, so no other thread can see it there.
    bool held_by_this_thread() const
    {
        return owner_.load(std::memory_order_relaxed) == platform::current_thread_id();
    }

private:
    SDL_mutex* mutex_;
    std::atomic<std::uintptr_t> owner_{0};
    int depth_ = 0; // the holder's nested locks; touched by the holder only
};

class sdl_lock {
public:
    explicit sdl_lock(sdl_mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~sdl_lock() { mutex_.unlock(); }
    sdl_lock(const sdl_lock&) = delete;
    sdl_lock& operator=(const sdl_lock&) = delete;

private:
    sdl_mutex& mutex_;
};

class sdl_condition {
public:
    sdl_condition();
    ~sdl_condition();
    sdl_condition(const sdl_condition&) = delete;
    sdl_condition& operator=(const sdl_condition&) = delete;

    // Wakes one waiting thread; does nothing when none waits.
    void signal() { SDL_CondSignal(cond_); }
    // Waits without a time limit; `held` (locked once by the caller) is
    // released while waiting. May return early, or at once with an error:
    // callers wait for a condition of their own in a loop.
    void wait(sdl_mutex& held) { held.wait_on(cond_); }

private:
    SDL_cond* cond_;
};

} // namespace kelvix::service
