// SDL 1.2 mutexes and condition variables as module-lifetime objects.
// Creation failure terminates the process; lock failures are ignored (SDL
// records its error text and the caller goes on). SDL mutexes are recursive:
// the holder may lock again, each lock with its own unlock.
#pragma once

#include <SDL.h>

namespace kelvix::service {

class sdl_mutex {
public:
    sdl_mutex();
    ~sdl_mutex();
    sdl_mutex(const sdl_mutex&) = delete;
    sdl_mutex& operator=(const sdl_mutex&) = delete;

    void lock() { SDL_mutexP(mutex_); }
    void unlock() { SDL_mutexV(mutex_); }
    SDL_mutex* get() { return mutex_; }

private:
    SDL_mutex* mutex_;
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
    // Waits without a time limit; `held` is released while waiting.
    void wait(sdl_mutex& held) { SDL_CondWaitTimeout(cond_, held.get(), SDL_MUTEX_MAXWAIT); }

private:
    SDL_cond* cond_;
};

} // namespace kelvix::service
