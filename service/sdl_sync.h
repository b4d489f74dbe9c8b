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
