// What a served connection passes through besides plain TCP: a TLS session
// per connection, and a check of each request's credentials. The server
// drives both from its event loop, so no call here may block: a session
// works over a non-blocking socket, and a slow credential check (bcrypt) runs
// on a thread of its own and reports back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvix::host::serve {

// How far one call moved a session on.
enum class session_step {
    done,       // the handshake is over, or `count` bytes moved (at least one)
    want_read,  // call again once the socket is readable
    want_write, // call again once the socket is writable
    closed,     // the peer ended the session in order
    failed,     // the session is unusable: close the connection
};

// One connection's bytes over its non-blocking socket.
class connection_session {
public:
    virtual ~connection_session() = default;

    // Moves the opening handshake on; `done` once the session carries data.
    virtual session_step handshake() = 0;
    // Reads at most `size` bytes into `buffer`.
    virtual session_step read(char* buffer, std::size_t size, std::size_t& count) = 0;
    // Writes at most `size` bytes of `data`.
    virtual session_step write(const char* data, std::size_t size, std::size_t& count) = 0;
    // Starts an orderly end (a TLS close_notify); best effort, never waits.
    virtual void shut_down() = 0;
};

// Makes the session of each accepted connection.
class session_maker {
public:
    virtual ~session_maker() = default;
    // A session over the accepted socket `handle` (a descriptor on POSIX, a
    // SOCKET on Windows, widened to fit either), which stays the caller's to
    // close; null when none can be made (the connection is then closed).
    virtual std::unique_ptr<connection_session> open(std::uintptr_t handle) = 0;
};

// Decides whether a request's credentials admit it.
class credential_check {
public:
    enum class verdict { allowed, refused, pending };
    virtual ~credential_check() = default;

    // Called once, before the first check: `wake` is what a check finished
    // later calls (on the checking thread) so the server's loop collects it.
    virtual void set_wake(std::function<void()> wake) = 0;
    // `authorization`: the request's Authorization header, empty when it
    // has none. `pending` means the verdict comes from collect() later,
    // under `ticket` (the server's number for the request).
    virtual verdict check(std::string_view authorization, std::uint64_t ticket) = 0;
    // The verdicts finished since the last call, as (ticket, allowed).
    virtual std::vector<std::pair<std::uint64_t, bool>> collect() = 0;
};

// What a web configuration asks of the server; a null member asks nothing
// (plain HTTP, no authentication).
struct connection_security {
    std::unique_ptr<session_maker> tls;
    std::unique_ptr<credential_check> users;
};

} // namespace kelvix::host::serve
