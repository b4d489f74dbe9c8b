// POSIX side of the server's system services.
#include "serve/server_system.h"

#include <sys/socket.h>

#include <csignal>

namespace kelvix::host::serve {

// Writing to a connection the client has closed raises SIGPIPE, which ends
// the process by default.
void ignore_broken_connections()
{
    std::signal(SIGPIPE, SIG_IGN);
}

// SO_REUSEADDR rebinds at once past the stopped server's TIME_WAIT
// connections. SO_REUSEPORT is left off: it would let
// a second server bind the port and share this one's connections.
void claim_listening_port(std::uintptr_t socket)
{
    int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace kelvix::host::serve
