#pragma once

namespace kelvix::service {

// The temperature worker: sleeps on the wake semaphore and takes one reading
// per request until the quit flag is set. `state` is the module_state.
void run_worker(void* state);

} // namespace kelvix::service
