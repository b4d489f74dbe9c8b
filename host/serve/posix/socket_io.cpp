// POSIX sockets of the event-loop server.
#include "serve/socket_io.h"

#include "serve/server_system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvix::host::serve {
namespace {

// Undoes the widening to socket_handle. A descriptor of -1 comes back as -1, which poll skips.
int fd_of(socket_handle socket)
{
    return static_cast<int>(socket);
}

// Gives accept_connection a short fixed key for failure.kind. Errors not listed share "other", and
// only failure.reason tells them apart.
const char* error_name(int error)
{
    switch (error) {
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENOBUFS: return "ENOBUFS";
    case ENOMEM: return "ENOMEM";
    case ECONNABORTED: return "ECONNABORTED";
    case EPERM: return "EPERM";
    case EPROTO: return "EPROTO";
    default: return "other";
    }
}

// Turns the results of recv and send into session_step, so the loop can drive plain TCP through
// the same interface as TLS. It has no destructor that closes fd_, and count has a meaning only
// after done.
class plain_tcp final : public connection_session {
public:
    explicit plain_tcp(int fd) : fd_(fd) {}
    session_step handshake() override { return session_step::done; }
    session_step read(char* buffer, std::size_t size, std::size_t& count) override
    {
        // Loops only to retry a call that a signal interrupted; each other result returns at once.
        for (;;) {
            const ssize_t n = recv(fd_, buffer, size, 0);
            if (n > 0) {
                count = static_cast<std::size_t>(n);
                return session_step::done;
            }
            // Zero means the peer has ended its side. A size of 0 would also give 0 and be taken
            // for that, so the buffer must have room.
            if (n == 0)
                return session_step::closed;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? session_step::want_read : session_step::failed;
        }
    }
    session_step write(const char* data, std::size_t size, std::size_t& count) override
    {
        for (;;) {
            // MSG_NOSIGNAL makes a write to a vanished peer fail with EPIPE instead of raising
            // SIGPIPE. The kernel may take less than size: if count is 300 of 1000, the caller
            // still has 700 bytes to send.
            const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
            if (n >= 0) {
                count = static_cast<std::size_t>(n);
                return n > 0 ? session_step::done : session_step::want_write;
            }
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? session_step::want_write : session_step::failed;
        }
    }
    // Ends the sending side only: the peer sees end of stream, while bytes it still sends can be
    // read until the descriptor is closed.
    void shut_down() override { shutdown(fd_, SHUT_WR); }

private:
    int fd_;
};

} // namespace

bool start_sockets(std::string&)
{
    return true;
}

bool open_listener(const listen_address& address, socket_handle& listener, int& port, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address several times, once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        error = "the address is not one of this machine";
        return false;
    }
    int fd = -1;
    int last_error = 0;
    // Tries the addresses in the resolver's order and stops at the first that both binds and
    // listens, so a name with an IPv6 and an IPv4 address gets one listener, not two.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        claim_listening_port(static_cast<socket_handle>(fd));
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, listen_queue_length) != 0) {
            // Saved before close, which may overwrite errno.
            last_error = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        error = last_error == EADDRINUSE      ? std::string("the port is taken")
                : last_error == EADDRNOTAVAIL ? std::string("the address is not one of this machine")
                                              : std::string(std::strerror(last_error));
        return false;
    }
    // Asks the kernel for the port really bound: with a requested port of 0 only this tells the
    // number. sockaddr_storage has room for either family.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listener = static_cast<socket_handle>(fd);
    return true;
}

void close_socket(socket_handle socket)
{
    close(fd_of(socket));
}

accept_outcome accept_connection(socket_handle listener, socket_handle& connection, std::string& peer,
                                 accept_failure& failure)
{
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd;
    do {
        fd = accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Copied at once, since later library calls may change errno.
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return accept_outcome::none;
        failure.kind = error_name(error);
        failure.reason = std::strerror(error);
        failure.out_of_resources = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        return accept_outcome::failed;
    }
    // Answers are one or two small writes: without this, Nagle's algorithm
    // and the client's delayed acknowledgement hold each back for 40 ms.
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Stays empty for a family other than the two below. An IPv4 client of a dual-stack IPv6
    // listener appears in mapped form, such as ::ffff:192.0.2.1.
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
    else if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
    peer = text;
    connection = static_cast<socket_handle>(fd);
    return accept_outcome::accepted;
}

std::unique_ptr<connection_session> plain_session(socket_handle connection)
{
    return std::make_unique<plain_tcp>(fd_of(connection));
}

void poll_sockets(std::vector<socket_watch>& watches, int timeout_ms)
{
    // Entry i belongs to watches[i] in both loops, so the order must not change between them.
    std::vector<pollfd> fds(watches.size());
    for (std::size_t i = 0; i < watches.size(); ++i) {
        fds[i].fd = fd_of(watches[i].socket);
        fds[i].events = static_cast<short>((watches[i].want_read ? POLLIN : 0) | (watches[i].want_write ? POLLOUT : 0));
    }
    const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        // On a timeout (0) or a failed poll (-1) every flag is cleared, so no readiness from an
        // earlier call survives.
        const short got = ready > 0 ? fds[i].revents : 0;
        // poll reports these three unasked. They become whichever readiness the caller wanted:
        // POLLHUP on a watch that wants only to write sets writable and leaves readable false.
        const bool trouble = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        watches[i].readable = (got & POLLIN) || (trouble && watches[i].want_read);
        watches[i].writable = (got & POLLOUT) || (trouble && watches[i].want_write);
    }
}

// A self-pipe: wake() writes a byte, which poll sees at once.
struct loop_waker::state {
    int read_end = -1;
    int write_end = -1;
};

loop_waker::loop_waker() : state_(new state)
{
    int ends[2];
    // If this fails both ends stay -1, which is what usable() reports.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        state_->read_end = ends[0];
        state_->write_end = ends[1];
    }
}

// Defined here because unique_ptr needs the complete state type to delete it.
loop_waker::~loop_waker()
{
    if (state_->read_end >= 0)
        close(state_->read_end);
    if (state_->write_end >= 0)
        close(state_->write_end);
}

bool loop_waker::usable() const
{
    return state_->read_end >= 0;
}
bool loop_waker::pollable() const
{
    return true;
}
socket_handle loop_waker::handle() const
{
    return static_cast<socket_handle>(state_->read_end);
}
int loop_waker::longest_wait_ms() const
{
    // To poll, a negative timeout means no limit: the pipe itself ends the wait, so no tick is
    // needed.
    return -1;
}

void loop_waker::wake()
{
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(state_->write_end, &byte, 1);
}

bool loop_waker::take()
{
    char bytes[64];
    bool any = false;
    // Empties the pipe, or poll would report it readable again at once. The read end must be
    // non-blocking for the loop to end; 100 pending bytes take reads of 64 and 36, then one that
    // fails.
    while (::read(state_->read_end, bytes, sizeof bytes) > 0)
        any = true;
    return any;
}

std::string machine_host_name()
{
    char name[256] = "";
    // The last byte is held back and stays zero, so a name cut to fit is still terminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace kelvix::host::serve
