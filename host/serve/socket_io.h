// The sockets of the event-loop server, beside server_system.h: a listening
// socket, accepting, readiness, a wake-up, and plain TCP as a
// connection_session. serve/posix and serve/win32 implement it; the build
// picks one. Every socket here is non-blocking: nothing waits but poll.
#pragma once

#include "listen_address.h"
#include "serve/connection_security.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvix::host::serve {

// A descriptor on POSIX, a SOCKET on Windows, widened to fit either.
using socket_handle = std::uintptr_t;

// Makes the system's sockets usable (Winsock's start); false with the reason.
bool start_sockets(std::string& error);

// A non-blocking listening socket on `address` (port 0: one the system
// picks), with listen_queue_length; false with the reason when it cannot be.
bool open_listener(const listen_address& address, socket_handle& listener, int& port, std::string& error);

void close_socket(socket_handle socket);

enum class accept_outcome {
    accepted, // `connection` is a new non-blocking socket, `peer` its address
    none,     // nothing is waiting
    failed,   // an error the server outlives; see `failure`
};

struct accept_failure {
    std::string kind;              // the error's name ("EMFILE"), for logging once per kind
    std::string reason;            // what it means
    bool out_of_resources = false; // no descriptors or memory: stop accepting briefly
};

accept_outcome accept_connection(socket_handle listener, socket_handle& connection, std::string& peer,
                                 accept_failure& failure);

// Plain TCP over an accepted socket, which stays the caller's to close.
std::unique_ptr<connection_session> plain_session(socket_handle connection);

// One socket's wish for poll and what poll found.
struct socket_watch {
    socket_handle socket = 0;
    bool want_read = false;
    bool want_write = false;
    bool readable = false; // also set on hang-up and errors: the next call says which
    bool writable = false;
};

// Waits at most `timeout_ms` for any watched socket, or the waker, to be
// ready. The waker is watched by the caller like any socket.
void poll_sockets(std::vector<socket_watch>& watches, int timeout_ms);

// Wakes a loop blocked in poll_sockets from another thread.
class loop_waker {
public:
    loop_waker();
    ~loop_waker();
    loop_waker(const loop_waker&) = delete;
    loop_waker& operator=(const loop_waker&) = delete;

    bool usable() const;
    // What poll watches for reading, when the system has one (pollable()):
    // otherwise the loop polls with a tick of longest_wait_ms() and asks
    // take() each time.
    bool pollable() const;
    socket_handle handle() const;
    int longest_wait_ms() const;
    void wake();
    // Takes the wake-ups sent so far; true when there was any.
    bool take();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// This machine's host name, as the system reports it; empty when unknown.
std::string machine_host_name();

} // namespace kelvix::host::serve
