#include "hooks.h"
#include "host_record.h"
#include "module_state.h"

namespace kelvix::service {

void KELVIX_ABI on_poll()
{
    module_state& state = module_state::current();
    // An empty queue needs no lock: a host polling in a loop never waits
    // for a push in progress.
    if (state.queue.looks_empty())
        return;
    sdl_lock data(state.data_mutex);
    state.queue.deliver(plugin::current_host());
}

} // namespace kelvix::service
