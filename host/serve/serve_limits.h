// How long the server waits for a client and how many it holds: one place
// for every bound, so that no client, however slow or many, can hold a
// scrape up for long.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvix::host::serve {

// A whole request (its TLS handshake too, when there is one) arrives within
// this of the connection or of the previous answer; a keep-alive connection
// idle for longer is closed.
constexpr std::uint64_t request_deadline_ms = 10000;
// An answer the client has not taken within this closes its connection.
constexpr std::uint64_t answer_deadline_ms = 10000;
// After a refusal, how long the rest of the client's bytes are read and
// dropped, so that closing does not reset the connection before the
// refusal is read.
constexpr std::uint64_t linger_deadline_ms = 2000;

// Connections held at once, in all and from one client address. Past
// either, a connection still waiting for a request makes way (one idle
// after an answer first, then the oldest).
constexpr std::size_t connection_limit = 512;
constexpr std::size_t connections_per_address_limit = 64;

// After accept() runs out of descriptors or memory, the server waits this
// long before it accepts again, rather than spinning on the error.
constexpr std::uint64_t accept_pause_ms = 100;
// One accept() error of a kind is logged at most this often.
constexpr std::uint64_t accept_log_interval_ms = 5000;

} // namespace kelvix::host::serve
