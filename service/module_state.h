// Everything the plugin owns, created at module load in this order and
// destroyed at unload in reverse: the source libraries, the revision record,
// the wake condition, the wait mutex, the join mutex and worker, the data
// mutex, the queue and the interface name.
#pragma once

#include "reading_queue.h"
#include "sdl_sync.h"
#include "source_libraries.h"
#include "strtool.h"
#include "worker_thread.h"

#include "kelvix/kelvix.h"

#include <atomic>
#include <cstdint>

namespace kelvix::service {

// Set by on_shutdown (bit 0); read by the worker without a lock. Constant-
// initialised, so the worker may test it before the state below is complete.
extern std::atomic<std::uint8_t> quit_flag;
// Set by the worker once it holds the wait mutex, before its first wait.
extern std::atomic<bool> worker_started;

struct revision_record {
    interface_revision value{8, 55};
};

// The interface name: a fresh auto-storage string holding "generic".
class interface_name {
public:
    interface_name();
    ~interface_name();
    interface_name(const interface_name&) = delete;
    interface_name& operator=(const interface_name&) = delete;

    strtool_string& text() { return text_; }

private:
    strtool_string text_;
};

// Clears the quit flag as the last load step.
struct quit_flag_reset {
    quit_flag_reset();
};

class module_state {
public:
    module_state();
    // Stops and joins a worker the host never shut down, before anything it
    // uses goes away.
    ~module_state();

    // The state of the loaded module.
    static module_state& current();

    // Tells the worker to end and waits for it (once). Safe from any host
    // thread, and from the worker itself (inside print or log), where it
    // only asks: the worker ends once the call returns.
    void stop_worker();

    // Returns once the worker has reached its first wait, so that a request
    // made after it is never lost to a worker that is still starting. Host's
    // thread, outside every plugin lock.
    void await_worker_waiting();

    sources::source_libraries libraries;
    revision_record revision;
    sdl_condition wake;
    sdl_mutex wait_mutex;
    worker_thread worker; // the join mutex, the joined flag and the handle
    sdl_mutex data_mutex;
    reading_queue queue;
    interface_name selected;
    quit_flag_reset quit_cleared;
};

} // namespace kelvix::service
