#include "hooks.h"

#include "module_state.h"
#include "host_record.h"

namespace kelvix::service {

void KELVIX_ABI on_poll()
{
    module_state& state = module_state::current();
    sdl_lock data(state.data_mutex);
    state.queue.deliver(plugin::current_host());
}

} // namespace kelvix::service
