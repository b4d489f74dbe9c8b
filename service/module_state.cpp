#include "module_state.h"

#include "worker.h"

#include <thread>

namespace kelvix::service {

std::atomic<std::uint8_t> quit_flag{0};
std::atomic<bool> worker_started{false};

interface_name::interface_name() : text_(strtool_string::make_auto())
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

namespace {
module_state* instance = nullptr;
}

module_state::module_state() : worker(run_worker, this)
{
    instance = this;
}

module_state::~module_state()
{
    // At process exit on some platforms the worker is already gone, possibly
    // holding the wait mutex: there is nothing left to stop or join then.
    if (!platform::process_is_exiting())
        stop_worker();
}

module_state& module_state::current()
{
    return *instance;
}

void module_state::stop_worker()
{
    quit_flag.exchange(1);
    {
        // Taking the wait mutex orders this signal after the worker's quit
        // test: the worker holds that mutex from the test until it waits.
        sdl_lock hold(wait_mutex);
        wake.signal();
    }
    worker.join();
}

void module_state::await_worker_waiting()
{
    static std::atomic<bool> confirmed{false};
    if (confirmed.load())
        return;
    while (!worker_started.load())
        std::this_thread::yield();
    // The worker holds the wait mutex at all times except while it waits
    // (or once it has ended), so getting it proves the worker is waiting.
    { sdl_lock hold(wait_mutex); }
    confirmed.store(true);
}

// The module's state exists from load to unload.
module_state loaded_module;

} // namespace kelvix::service
