// The operating-system side of --serve, beside host_system.h: what a server
// process and its listening socket need that differs between systems.
// serve/posix and serve/win32 implement it; the build picks one.
#pragma once

#include <cstdint>

namespace kelvix::host::serve {

// A scraper that goes away mid-answer must not end the server.
void ignore_broken_connections();

// Options for the listening socket, set before it is bound: another server
// may not bind the port while this one holds it, yet this one can bind it
// again at once after a stop. `socket` is the system's handle (a descriptor
// on POSIX, a SOCKET on Windows), widened to fit either.
void claim_listening_port(std::uintptr_t socket);

// Connections the kernel holds for the server until it accepts them. A
// queue of 5 is too short: a burst of clients (scrapers, a page's requests,
// clients that connect and stay silent) would have further handshakes
// dropped whenever the serving thread waits for a CPU, and each dropped
// client waits a second for its retry.
constexpr int listen_queue_length = 128;

} // namespace kelvix::host::serve
