// The host's record of operations, as passed to the latest init.
#pragma once

#include "kelvix/kelvix.h"

namespace kelvix::plugin {

// Stored by init on the host's thread, read by the worker on its own: an
// atomic pointer, so a repeated init is seen whole.
void store_host(host_api* host);
const host_api* current_host();

} // namespace kelvix::plugin
