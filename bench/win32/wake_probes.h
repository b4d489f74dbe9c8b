// Ways of waking a thread that sleeps in a wait, each with its own waiting
// thread: the floors that the module's request is set beside. Each call of
// wake_once wakes the waiter once and returns after the waiter has answered,
// so that the next call, after a pause, finds it asleep again; what it
// returns is the time the calling thread spent in the part being measured.
#pragma once

#include <memory>

namespace kelvix::bench {

class wake_probe {
public:
    virtual ~wake_probe() = default;
    // Microseconds spent by the caller.
    virtual double wake_once() = 0;
};

// SetEvent on an auto-reset event the waiter waits on.
std::unique_ptr<wake_probe> event_set_probe();
// SetEvent, then the wait for the waiter's own event in answer: one wake-up
// there and one back.
std::unique_ptr<wake_probe> event_round_trip_probe();
// A flag set under an SRW lock, then WakeConditionVariable after the unlock.
std::unique_ptr<wake_probe> condition_variable_probe();
// SDL 1.2's condition (linked here as in the module), the module's wake
// before its semaphore: the mutex held for an instant, then SDL_CondSignal
// after the unlock, which waits for the woken thread's answer.
std::unique_ptr<wake_probe> sdl_condition_probe();
// SDL_SemPost on a semaphore the waiter waits on in SDL_SemWait: the
// module's wake.
std::unique_ptr<wake_probe> sdl_semaphore_probe();

} // namespace kelvix::bench
