// Everything the plugin owns, created at module load in this order and
// destroyed at unload in reverse: the source libraries, the revision record,
// the wake semaphore, the join mutex and worker, the data mutex, the queue
// and the interface name.
#pragma once

#include "reading_queue.h"
#include "request_state.h"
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
    // Joins the worker (which has been told to stop) before anything it uses
    // goes away.
    ~module_state();

    // The state of the loaded module.
    static module_state& current();

    // Tells the worker to end. Never waits; safe from any thread.
    void ask_worker_to_stop();
    // Tells the worker to end and waits for it (once) unless the calling
    // thread holds a lock the worker needs to end: inside a host callback
    // (every one is made with the data mutex held), on the worker itself, or
    // under the Windows loader lock (a host's DllMain). Then the join is left
    // to the next call from outside, or to unload.
    void stop_worker();
    // Whether the calling thread can wait for the worker to end: false
    // inside a host callback and on the worker's own thread.
    bool may_join_worker() const;

    // A host's "gettemp": wakes the worker for one reading unless a read is
    // in progress. Never waits for the worker or a source.
    void request_reading();

    sources::source_libraries libraries;
    revision_record revision;
    sdl_semaphore wake; // before the worker: it waits there from its start
    request_state requests;
    worker_thread worker; // the join mutex, the joined flag and the handle
    module_data_mutex data_mutex;
    reading_queue queue;
    interface_name selected;
    quit_flag_reset quit_cleared;

private:
    // Posts the wake semaphore so that the worker tests its flags again.
    void wake_worker();
};

} // namespace kelvix::service
