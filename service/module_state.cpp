#include "module_state.h"

#include "worker.h"

#include <new>

namespace kelvix::service {

std::atomic<std::uint8_t> quit_flag{0};

interface_name::interface_name()
{
    text_.append("generic");
}

interface_name::~interface_name()
{
    text_.release();
}

quit_flag_reset::quit_flag_reset()
{
    quit_flag.store(0);
}

module_state::module_state() : worker(run_worker, this) {}

module_state::~module_state()
{
    // At process exit on some platforms every other thread is already gone,
    // possibly holding the join mutex: nothing is left to stop or wait for.
    if (platform::process_is_exiting())
        return;
    ask_worker_to_stop();
    worker.join();
}

void module_state::wake_worker()
{
    // Only a flag's change posts, after it is made: the worker's wait then
    // returns, and it tests the flags after that (see wait_for_request), so
    // no change is missed. The post returns without waiting for the worker,
    // asleep or reading.
    wake.post();
}

void module_state::ask_worker_to_stop()
{
    quit_flag.exchange(1);
    wake_worker();
}

bool module_state::may_join_worker() const
{
    return !data_mutex.held_by_this_thread() && !worker.is_current();
}

void module_state::stop_worker()
{
    ask_worker_to_stop();
    // Under the loader lock (a host calling from its DllMain) the worker can
    // neither start nor end until the lock is released: waiting would never
    // end. The join is left to the next call from outside, or to unload.
    // Unload runs under that lock too, but there the worker has already let
    // go of the module, so the teardown below does not ask this question.
    if (may_join_worker() && !platform::thread_holds_loader_lock())
        worker.join();
}

void module_state::request_reading()
{
    if (requests.ask())
        wake_worker(); // else already pending, or dropped: a read is in progress
}

namespace {

module_state* instance = nullptr;

// The module's state, from load to unload. It lives in static storage of its
// own so that the teardown can be left undone: a process that exits from
// inside a host callback (on the host's thread inside emit, or on the worker
// inside print) holds the data mutex that the worker needs in order to end,
// so the worker can neither be joined nor have its state destroyed under it.
// The process is ending, so what is left behind goes with it.
class module_lifetime {
public:
    module_lifetime() { instance = new (storage_) module_state; }
    ~module_lifetime()
    {
        if (!platform::process_is_exiting() && !instance->may_join_worker()) {
            instance->ask_worker_to_stop();
            return;
        }
        instance->~module_state();
        instance = nullptr;
    }
    module_lifetime(const module_lifetime&) = delete;
    module_lifetime& operator=(const module_lifetime&) = delete;

private:
    alignas(module_state) unsigned char storage_[sizeof(module_state)];
};

module_lifetime loaded_module;

} // namespace

module_state& module_state::current()
{
    return *instance;
}

} // namespace kelvix::service
