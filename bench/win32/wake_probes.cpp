/*
 * Measures what it costs a thread to wake another one, through Win32 events, a condition variable
 * and SDL's condition and semaphore. Each probe owns a waiter thread that sleeps in its wait;
 * wake_once times the wake, then waits, with the clock stopped, until the waiter's count of
 * answers reaches its own count of calls. So one wake-up is outstanding at a time and two cannot
 * merge into one. Destruction sets a stop mark, wakes the waiter once more and joins it before the
 * primitives go. The call count is a plain integer, so wake_once is for one calling thread at a
 * time.
 */
#include "wake_probes.h"

#include <windows.h>

#include <SDL_mutex.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kelvix::bench {

namespace {

using clock_type = std::chrono::steady_clock;

double microseconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

[[noreturn]] void give_up(const char* what)
{
    std::fprintf(stderr, "kelvix_signal_cost: %s failed\n", what);
    std::exit(1);
}

class event_handle {
public:
    // Auto-reset and unsignalled at first: one SetEvent releases one wait and the event resets
    // itself, so the waiter blocks again without a ResetEvent.
    event_handle() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        if (!handle_)
            give_up("CreateEvent");
    }
    ~event_handle() { CloseHandle(handle_); }
    // A copy would close the same handle a second time.
    event_handle(const event_handle&) = delete;
    event_handle& operator=(const event_handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// How many times the waiter has woken; the caller waits for its own count
// outside the measured part.
class answers {
public:
    // The release pairs with the acquire in wait_for: a caller that sees the count also sees what
    // the waiter wrote before it.
    void add() { count_.fetch_add(1, std::memory_order_release); }
    void wait_for(unsigned long expected) const
    {
        // Polls rather than blocks, so the waiter's answer needs no wake-up of its own. The count
        // is a running total: the third call waits until it is 3.
        while (count_.load(std::memory_order_acquire) < expected)
            std::this_thread::yield();
    }

private:
    std::atomic<unsigned long> count_{0};
};

class event_probe final : public wake_probe {
public:
    explicit event_probe(bool round_trip) : round_trip_(round_trip)
    {
        // Started in the body, when the members the lambda reaches through this are initialised.
        waiter_ = std::thread([this] {
            for (;;) {
                WaitForSingleObject(go_.get(), INFINITE);
                // The destructor's SetEvent ends the wait just as a request does; the mark tells
                // them apart.
                if (stop_.load())
                    return;
                if (round_trip_)
                    SetEvent(answer_.get());
                answered_.add();
            }
        });
    }
    ~event_probe() override
    {
        // The mark goes first: a waiter woken before it was set would count an answer and sleep
        // again, and join would not return.
        stop_.store(true);
        SetEvent(go_.get());
        waiter_.join();
    }
    double wake_once() override
    {
        const auto start = clock_type::now();
        SetEvent(go_.get());
        // On a round trip the way back belongs to the figure, so this wait comes before the clock
        // is read.
        if (round_trip_)
            WaitForSingleObject(answer_.get(), INFINITE);
        const double spent = microseconds_since(start);
        answered_.wait_for(++sent_);
        return spent;
    }

private:
    const bool round_trip_;
    event_handle go_;
    event_handle answer_;
    std::atomic<bool> stop_{false};
    answers answered_;
    unsigned long sent_ = 0;
    std::thread waiter_;
};

class condition_variable_probe_impl final : public wake_probe {
public:
    condition_variable_probe_impl()
    {
        waiter_ = std::thread([this] {
            AcquireSRWLockExclusive(&lock_);
            for (;;) {
                // Tested in a loop under the lock: a wait may end without a wake, and a flag
                // raised before the waiter got here must not be slept through. The sleep gives up
                // the lock and holds it again on return.
                while (!flag_ && !stop_)
                    SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
                if (stop_)
                    break;
                flag_ = false;
                answered_.add();
            }
            // The break leaves the loop with the lock still held.
            ReleaseSRWLockExclusive(&lock_);
        });
    }
    ~condition_variable_probe_impl() override
    {
        AcquireSRWLockExclusive(&lock_);
        // Set under the lock, so it cannot fall between the waiter's test and its sleep, where the
        // wake would be lost.
        stop_ = true;
        ReleaseSRWLockExclusive(&lock_);
        WakeConditionVariable(&wake_);
        waiter_.join();
    }
    double wake_once() override
    {
        const auto start = clock_type::now();
        AcquireSRWLockExclusive(&lock_);
        flag_ = true;
        ReleaseSRWLockExclusive(&lock_);
        // Woken after the unlock, so that the waiter does not run straight into a lock its waker
        // still holds.
        WakeConditionVariable(&wake_);
        const double spent = microseconds_since(start);
        answered_.wait_for(++sent_);
        return spent;
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    bool flag_ = false; // under lock_
    bool stop_ = false; // under lock_
    answers answered_;
    unsigned long sent_ = 0;
    std::thread waiter_;
};

class sdl_condition_probe_impl final : public wake_probe {
public:
    sdl_condition_probe_impl() : mutex_(SDL_CreateMutex()), wake_(SDL_CreateCond())
    {
        // Tested before the thread starts, since the waiter uses both at once.
        if (!mutex_ || !wake_)
            give_up("SDL_CreateMutex or SDL_CreateCond");
        waiter_ = std::thread([this] {
            SDL_mutexP(mutex_);
            for (;;) {
                while (!flag_ && !stop_)
                    SDL_CondWait(wake_, mutex_);
                if (stop_)
                    break;
                flag_ = false;
                answered_.add();
            }
            SDL_mutexV(mutex_);
        });
    }
    ~sdl_condition_probe_impl() override
    {
        SDL_mutexP(mutex_);
        stop_ = true;
        SDL_mutexV(mutex_);
        SDL_CondSignal(wake_);
        // The waiter holds or waits on both objects until it returns, so the join precedes their
        // destruction.
        waiter_.join();
        SDL_DestroyCond(wake_);
        SDL_DestroyMutex(mutex_);
    }
    double wake_once() override
    {
        const auto start = clock_type::now();
        SDL_mutexP(mutex_);
        flag_ = true;
        SDL_mutexV(mutex_);
        SDL_CondSignal(wake_);
        const double spent = microseconds_since(start);
        answered_.wait_for(++sent_);
        return spent;
    }

private:
    SDL_mutex* mutex_;
    SDL_cond* wake_;
    bool flag_ = false; // under mutex_
    bool stop_ = false; // under mutex_
    answers answered_;
    unsigned long sent_ = 0;
    std::thread waiter_;
};

class sdl_semaphore_probe_impl final : public wake_probe {
public:
    // Starts at 0, so the first wait blocks. A post made before the waiter waits stays in the
    // count, which is why no flag or mutex is needed here.
    sdl_semaphore_probe_impl() : wake_(SDL_CreateSemaphore(0))
    {
        if (!wake_)
            give_up("SDL_CreateSemaphore");
        waiter_ = std::thread([this] {
            for (;;) {
                SDL_SemWait(wake_);
                if (stop_.load())
                    return;
                answered_.add();
            }
        });
    }
    ~sdl_semaphore_probe_impl() override
    {
        stop_.store(true);
        SDL_SemPost(wake_);
        waiter_.join();
        SDL_DestroySemaphore(wake_);
    }
    double wake_once() override
    {
        const auto start = clock_type::now();
        SDL_SemPost(wake_);
        const double spent = microseconds_since(start);
        answered_.wait_for(++sent_);
        return spent;
    }

private:
    SDL_sem* wake_;
    std::atomic<bool> stop_{false};
    answers answered_;
    unsigned long sent_ = 0;
    std::thread waiter_;
};

} // namespace

std::unique_ptr<wake_probe> event_set_probe()
{
    return std::make_unique<event_probe>(false);
}

std::unique_ptr<wake_probe> event_round_trip_probe()
{
    return std::make_unique<event_probe>(true);
}

std::unique_ptr<wake_probe> condition_variable_probe()
{
    return std::make_unique<condition_variable_probe_impl>();
}

std::unique_ptr<wake_probe> sdl_condition_probe()
{
    return std::make_unique<sdl_condition_probe_impl>();
}

std::unique_ptr<wake_probe> sdl_semaphore_probe()
{
    return std::make_unique<sdl_semaphore_probe_impl>();
}

} // namespace kelvix::bench
