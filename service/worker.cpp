#include "worker.h"

#include "host_record.h"
#include "module_state.h"
#include "source_table.h"

#include <cstdint>
#include <cstring>

namespace kelvix::service {

namespace {

bool quit_requested()
{
    return (quit_flag.load() & 1) != 0;
}

// Sleeps until a reading is asked for (true) or the worker is told to stop
// (false). The flags are tested after each wait: whoever sets one posts
// after setting it (module_state::wake_worker), and only then, so the wait
// that takes that post sees the change, and every post is taken by a wait
// before the request it stands for is taken. A return without a change (a
// wait that failed at once, or a post left over from a request taken after
// such a failure) only leads to the next wait, and leaves at most one post
// over: posts never pile up while the worker is busy.
bool wait_for_request(module_state& state)
{
    for (;;) {
        state.wake.wait();
        if (quit_requested())
            return false;
        if (state.requests.take())
            return true;
    }
}

// Copies the interface name into the worker's own buffer, under the data
// mutex, which guards the name and every share of a buffer. Clearing first
// matters: after a push the worker's buffer is shared with a queue slot, and
// clear() gives the worker a private copy before it is overwritten. A name
// unchanged since the last reading (the usual case) is kept as it is, still
// shared, so the reading costs no allocation. That is safe because nobody
// writes a shared buffer's characters: every write (append, clear) first
// makes the buffer its writer's own, and c_str writes only past them; so the
// worker may read its name without the mutex while slots share it.
void copy_interface_name(module_state& state, strtool_string& into)
{
    sdl_lock data(state.data_mutex);
    strtool_string& name = state.selected.text();
    const std::uint32_t length = name.length();
    if (length != 0 && into.length() == length && std::memcmp(into.begin, name.begin, length) == 0)
        return;
    into.clear();
    into.append(name.begin, length);
}

// The read is over as soon as the reader returns, before its outcome reaches
// the host: a host that asks again on seeing the outcome is always heard.
void take_reading(module_state& state, reading& mine)
{
    copy_interface_name(state, mine.source);
    mine.clear_filled_sensors();
    const sources::source_row* row = sources::find_source(mine.source.begin, mine.source.length());
    if (!row) {
        state.requests.finish();
        sdl_lock data(state.data_mutex);
        if (const host_api* host = plugin::current_host(); host && host->print)
            host->print(KELVIX_MESSAGE_INVALID_INTERFACE, mine.source.c_str());
        return;
    }
    // The source is read holding no lock: on_poll, on_option and on_shutdown
    // never wait for a slow source.
    const bool ok = row->read(mine);
    state.requests.finish();
    // The host record is read without the data mutex: the host fills its
    // record before it calls init, which publishes the pointer with a
    // release store, so this acquire load sees a whole record (the latest,
    // or one an init made meanwhile replaces).
    const host_api* host = plugin::current_host();
    if (ok) {
        state.queue.push(mine, state.data_mutex, host);
        return;
    }
    sdl_lock data(state.data_mutex);
    if (host && host->print)
        host->print(KELVIX_MESSAGE_UNREADABLE, mine.source.c_str());
}

} // namespace

void run_worker(void* raw_state)
{
    module_state& state = *static_cast<module_state*>(raw_state);
    state.worker.record_running_thread();
    reading mine{};
    mine.clear_sensors();

    while (wait_for_request(state))
        take_reading(state, mine);

    // The private name may share its buffer with a queue slot.
    sdl_lock data(state.data_mutex);
    mine.source.release();
}

} // namespace kelvix::service
