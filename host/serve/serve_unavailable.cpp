// --serve in a build without an HTTP library: it says so.
#include "serve/serve_mode.h"

#include <cstdio>

#include "exit_codes.h"

namespace kelvix::host::serve {

int run_server(plugin_session&, const host_options&) {
    std::fputs("kelvix-host: this build has no HTTP server; --serve is not available\n", stderr);
    return exit_usage_error;
}

} // namespace kelvix::host::serve
