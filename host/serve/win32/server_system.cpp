// Win32 side of the server's system services.
#include "serve/server_system.h"

#include <winsock2.h>

namespace kelvix::host::serve {

// Winsock reports a closed connection as an error from send(); there is no
// signal to ignore.
void ignore_broken_connections() {}

// Windows rebinds a port past TIME_WAIT connections without asking, and its
// SO_REUSEADDR would let another socket take the port over while this one
// listens. SO_EXCLUSIVEADDRUSE keeps it ours.
void claim_listening_port(std::uintptr_t socket)
{
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

} // namespace kelvix::host::serve
