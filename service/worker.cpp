#include "worker.h"

#include "module_state.h"
#include "host_record.h"
#include "source_table.h"

namespace kelvix::service {

namespace {

bool quit_requested()
{
    return (quit_flag.load() & 1) != 0;
}

// Copies the interface name into the worker's own buffer. Clearing first
// matters: after a push the worker's buffer is shared with a queue slot, and
// clear() gives the worker a private copy before it is overwritten.
void copy_interface_name(module_state& state, strtool_string& into)
{
    sdl_lock data(state.data_mutex);
    strtool_string& name = state.selected.text();
    into.clear();
    into.append(name.begin, name.length());
}

void take_reading(module_state& state, reading& mine)
{
    copy_interface_name(state, mine.source);
    mine.clear_sensors();
    const sources::source_row* row = sources::find_source(mine.source.begin, mine.source.length());
    if (!row) {
        sdl_lock data(state.data_mutex);
        if (const host_api* host = plugin::current_host(); host && host->print)
            host->print("kelvix plugin: invalid interface: %s", mine.source.c_str());
        return;
    }
    // The source is read holding no lock but the wait mutex: on_poll and
    // on_option never wait for a slow source.
    const bool ok = row->read(mine);
    sdl_lock data(state.data_mutex);
    const host_api* host = plugin::current_host();
    if (ok)
        state.queue.push(mine, host);
    else if (host && host->print)
        host->print("kelvix plugin: unable to read temperatures from (%s): maybe not running or device not present?",
                    mine.source.c_str());
}

} // namespace

void run_worker(void* raw_state)
{
    module_state& state = *static_cast<module_state*>(raw_state);
    reading mine{};
    mine.source = strtool_string::make_auto();
    mine.clear_sensors();

    state.wait_mutex.lock();
    worker_started.store(true);
    for (;;) {
        // Tested with the wait mutex held, right before each wait: a stop
        // request takes the wait mutex to signal, so it either lands before
        // this test or finds the worker waiting. It is never lost.
        if (quit_requested())
            break;
        state.wake.wait(state.wait_mutex);
        if (quit_requested())
            break;
        take_reading(state, mine);
    }
    state.wait_mutex.unlock();
    sdl_lock data(state.data_mutex);
    mine.source.release();
}

} // namespace kelvix::service
