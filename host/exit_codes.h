// kelvix-host's exit status, documented in --help.
#pragma once

namespace kelvix::host {

enum exit_code : int {
    exit_readings_delivered = 0,
    exit_source_unreadable = 1, // also: unknown interface, no reading in time
    exit_usage_error = 2,
    exit_module_unusable = 3, // not loadable, no init, the handshake failed, or a library it needs is missing
    exit_output_failed = 4,   // standard output is closed or a write to it failed
};

} // namespace kelvix::host
