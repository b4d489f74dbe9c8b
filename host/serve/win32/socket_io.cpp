// Winsock sockets of the event-loop server.
#include "serve/socket_io.h"

#include "serve/server_system.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <atomic>
#include <string>

namespace kelvix::host::serve {
namespace {

SOCKET socket_of(socket_handle handle)
{
    return static_cast<SOCKET>(handle);
}

// To be asked right after the call that failed, since another Winsock call may replace the
// thread's last error.
bool would_block()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

// Codes not listed share the name "other"; accept_connection puts the number itself into the
// failure's reason, so it is not lost.
const char* error_name(int error)
{
    switch (error) {
    case WSAEMFILE: return "WSAEMFILE";
    case WSAENOBUFS: return "WSAENOBUFS";
    case WSAECONNRESET: return "WSAECONNRESET";
    case WSAECONNABORTED: return "WSAECONNABORTED";
    default: return "other";
    }
}

// Does not own its socket: destroying the session leaves it open, and it has to be closed through
// close_socket. Each read or write makes one Winsock call and returns what to wait for, which
// works only on a non-blocking socket.
class plain_tcp final : public connection_session {
public:
    explicit plain_tcp(SOCKET socket) : socket_(socket) {}
    session_step handshake() override { return session_step::done; }
    session_step read(char* buffer, std::size_t size, std::size_t& count) override
    {
        // `size` must be above 0 and fit an int: recv returns 0 for an empty buffer, which would
        // be taken for the peer's close. `count` is written only when the step is done.
        const int n = recv(socket_, buffer, static_cast<int>(size), 0);
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return session_step::done;
        }
        if (n == 0)
            return session_step::closed;
        return would_block() ? session_step::want_read : session_step::failed;
    }
    session_step write(const char* data, std::size_t size, std::size_t& count) override
    {
        // send may take only part of the data. `count` says how much, and the caller has to offer
        // the rest again.
        const int n = send(socket_, data, static_cast<int>(size), 0);
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return session_step::done;
        }
        return n == 0 || would_block() ? session_step::want_write : session_step::failed;
    }
    // Ends the sending side only. Data already queued still goes out, and the peer's remaining
    // data can still be read.
    void shut_down() override { shutdown(socket_, SD_SEND); }

private:
    SOCKET socket_;
};

bool make_non_blocking(SOCKET socket)
{
    u_long yes = 1;
    return ioctlsocket(socket, FIONBIO, &yes) == 0;
}

} // namespace

bool start_sockets(std::string& error)
{
    WSADATA data;
    // Has to succeed before any other Winsock call in the process, so this runs before
    // open_listener.
    if (WSAStartup(MAKEWORD(2, 2), &data) == 0)
        return true;
    error = "Winsock cannot be started";
    return false;
}

// Tries the addresses in the order the system gives them and keeps the first that can be bound,
// listened on and made non-blocking. `listener` and `port` are written only on success.
bool open_listener(const listen_address& address, socket_handle& listener, int& port, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        error = "the address is not one of this machine";
        return false;
    }
    SOCKET socket_found = INVALID_SOCKET;
    int last_error = 0;
    for (addrinfo* a = found; a && socket_found == INVALID_SOCKET; a = a->ai_next) {
        socket_found = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (socket_found == INVALID_SOCKET)
            continue;
        // Must come before bind, which is when the system decides who may share the port.
        claim_listening_port(static_cast<socket_handle>(socket_found));
        if (bind(socket_found, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 ||
            listen(socket_found, listen_queue_length) != 0 || !make_non_blocking(socket_found)) {
            // Read before closesocket, which may replace the code. Resetting the socket afterwards
            // lets the loop go on to the next address.
            last_error = WSAGetLastError();
            closesocket(socket_found);
            socket_found = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (socket_found == INVALID_SOCKET) {
        // WSAEACCES counts as taken too: Winsock gives it when another socket holds the port
        // exclusively.
        error = last_error == WSAEADDRINUSE || last_error == WSAEACCES ? std::string("the port is taken")
                : last_error == WSAEADDRNOTAVAIL ? std::string("the address is not one of this machine")
                                                 : "Winsock error " + std::to_string(last_error);
        return false;
    }
    sockaddr_storage bound{};
    int length = sizeof bound;
    // Asks for the port really bound, because with port 0 the system chooses one and the caller
    // needs to learn which.
    getsockname(socket_found, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listener = static_cast<socket_handle>(socket_found);
    return true;
}

void close_socket(socket_handle socket)
{
    closesocket(socket_of(socket));
}

// `connection` and `peer` are written only for accepted, `failure` only for failed. The outcome
// none means that no connection is waiting.
accept_outcome accept_connection(socket_handle listener, socket_handle& connection, std::string& peer,
                                 accept_failure& failure)
{
    sockaddr_storage from{};
    int length = sizeof from;
    const SOCKET accepted = accept(socket_of(listener), reinterpret_cast<sockaddr*>(&from), &length);
    if (accepted == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return accept_outcome::none;
        failure.kind = error_name(error);
        failure.reason = "Winsock error " + std::to_string(error);
        // Sets a shortage of sockets or buffers apart from the loss of a single connection, such
        // as WSAECONNRESET, after which the next accept may well succeed.
        failure.out_of_resources = error == WSAEMFILE || error == WSAENOBUFS;
        return accept_outcome::failed;
    }
    make_non_blocking(accepted);
    BOOL yes = TRUE;
    // Turns off Nagle's algorithm, which could hold back a small last piece of an answer until the
    // client acknowledges the earlier ones.
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
    else if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
    peer = text;
    connection = static_cast<socket_handle>(accepted);
    return accept_outcome::accepted;
}

std::unique_ptr<connection_session> plain_session(socket_handle connection)
{
    return std::make_unique<plain_tcp>(socket_of(connection));
}

void poll_sockets(std::vector<socket_watch>& watches, int timeout_ms)
{
    std::vector<WSAPOLLFD> fds(watches.size());
    for (std::size_t i = 0; i < watches.size(); ++i) {
        fds[i].fd = socket_of(watches[i].socket);
        fds[i].events =
            static_cast<short>((watches[i].want_read ? POLLRDNORM : 0) | (watches[i].want_write ? POLLWRNORM : 0));
    }
    // WSAPoll fails at once on an empty list, so the wait is slept out instead; otherwise a loop
    // with nothing to watch would spin.
    const int ready = fds.empty() ? (Sleep(static_cast<DWORD>(timeout_ms)), 0)
                                  : WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short got = ready > 0 ? fds[i].revents : 0;
        // An error or hang-up counts as whatever the watch wanted, so that the next read or write
        // meets the real cause. POLLHUP alone on a watch that wants only reading gives readable
        // but not writable.
        const bool trouble = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        watches[i].readable = (got & POLLRDNORM) || (trouble && watches[i].want_read);
        watches[i].writable = (got & POLLWRNORM) || (trouble && watches[i].want_write);
    }
}

// No self-pipe: a flag the loop looks at on a short tick.
struct loop_waker::state {
    std::atomic<bool> woken{false};
};

loop_waker::loop_waker() : state_(new state) {}
loop_waker::~loop_waker() = default;
bool loop_waker::usable() const
{
    return true;
}
bool loop_waker::pollable() const
{
    return false;
}
socket_handle loop_waker::handle() const
{
    return 0;
}
// Nothing interrupts poll_sockets here, so a loop that waits no longer than this notices a wake
// within about 50 ms.
int loop_waker::longest_wait_ms() const
{
    return 50;
}
void loop_waker::wake()
{
    state_->woken = true;
}
bool loop_waker::take()
{
    // Reads and clears in one step, so a wake from another thread cannot get lost in between.
    // Several wakes before one take count as one.
    return state_->woken.exchange(false);
}

std::string machine_host_name()
{
    char name[256] = "";
    // The last byte is held back and stays zero, so the name is terminated even if it fills the
    // rest.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace kelvix::host::serve
