// kelvix-host's exit status, documented in --help.
#pragma once

namespace kelvix::host {

enum exit_code : int {
    exit_readings_delivered = 0,
    exit_source_unreadable = 1, // also: unknown interface, no reading in time
    exit_usage_error = 2,
    exit_module_unusable = 3,   // not loadable, no init, or the handshake failed
};

} // namespace kelvix::host
