// Whether a reading has been asked for and whether one is being taken, shared
// by the host's threads (which ask) and the worker (which takes).
//
// A request is remembered whenever no read is in progress, so one made while
// the worker is on its way back to its wait, or before it first waits, is
// never lost; a request made while a read is in progress is dropped (one
// reading results). Requests are not counted: several made while the worker
// is idle give one reading.
//
// One atomic byte, changed only by compare-and-swap between the states
// (idle to pending by a host, pending to reading by the worker) and by the
// worker's store of idle: a host's ask and the worker's take can never both
// succeed on one state, so no request is taken twice or lost while idle. The
// wake-up that follows a successful ask is the wake semaphore's post
// (module_state::wake_worker), made only then: one post per request.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvix::service {

class request_state {
public:
    // Host's side. True when this call turned an idle worker's state into a
    // pending request (the caller then wakes the worker); false when a
    // request was already pending or a read is in progress (dropped).
    bool ask()
    {
        std::uint8_t expected = idle;
        return state_.compare_exchange_strong(expected, pending, std::memory_order_acq_rel);
    }
    // Worker's side: takes a pending request and marks the read as begun.
    bool take()
    {
        std::uint8_t expected = pending;
        return state_.compare_exchange_strong(expected, reading, std::memory_order_acq_rel);
    }
    // Worker's side: the read is over. Called before its outcome reaches the
    // host, so a host that asks again on seeing it is heard.
    void finish() { state_.store(idle, std::memory_order_release); }

private:
    enum : std::uint8_t { idle, pending, reading };
    std::atomic<std::uint8_t> state_{idle};
};

} // namespace kelvix::service
