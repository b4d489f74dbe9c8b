// --serve: readings on the server's own schedule, answers from the latest.
#pragma once

#include "command_line.h"
#include "plugin_session.h"

namespace kelvix::host::serve {

// Listens, then reads every chosen source once per interval on this thread
// (the host's, which alone calls the plugin) until Ctrl-C or SIGTERM. Returns
// the exit status: 0 after a clean stop, 2 when the address cannot be bound
// or the --web-config file is unusable.
int run_server(plugin_session& session, const host_options& options);

} // namespace kelvix::host::serve
