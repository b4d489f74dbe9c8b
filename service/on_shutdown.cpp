/*
 * Passes the host's shutdown to the module state's stop_worker, then returns 0.
 */
#include "hooks.h"
#include "module_state.h"

namespace kelvix::service {

std::int32_t KELVIX_ABI on_shutdown()
{
    module_state::current().stop_worker();
    return 0;
}

} // namespace kelvix::service
