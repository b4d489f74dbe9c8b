/*
 * Passes bytes between clients and a server on loopback and records what each side sent. The
 * constructor opens the listener and starts a thread, whose poll loop alone accepts, reads, writes
 * and closes the connections, each client being paired with a server connection of its own. Bytes
 * are recorded as received and then forwarded at once, except that client bytes wait for a whole
 * request head when the Accept value is to be replaced. Callers on other threads touch only the
 * two recordings, under the mutex, and the stop flag.
 */
#include "recording_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>
#include <vector>

namespace kelvix::host::test {
namespace {

int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Repeats after short writes and signals; false means that the peer can no longer be written to,
// and run() then drops the pair.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Has no destructor and is copied freely between lists, so run() must close both descriptors
// exactly once.
struct relayed {
    int client;
    int server;
    std::string request; // a request head not yet whole, when Accept is replaced
};

bool is_accept_line(const std::string& line)
{
    static const char name[] = "accept:";
    // `sizeof name` is 8 with the closing NUL, so 7 characters are compared, in any case.
    // "Accept-Encoding:" fails at the seventh, '-' against ':'.
    if (line.size() < sizeof name - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof name; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return false;
    return true;
}

// A whole request head with every Accept line replaced (GET requests carry
// no body, so the head is the request).
std::string with_accept(const std::string& head, const std::string& accept)
{
    std::string out;
    std::size_t at = 0;
    while (at < head.size()) {
        // Each line keeps its own line end, so other headers and the closing blank line are copied
        // byte for byte. A head without an Accept line gets none added.
        std::size_t end = head.find("\r\n", at);
        end = end == std::string::npos ? head.size() : end + 2;
        const std::string line = head.substr(at, end - at);
        out += is_accept_line(line) ? "Accept: " + accept + "\r\n" : line;
        at = end;
    }
    return out;
}

} // namespace

recording_relay::recording_relay(int target_port, std::string accept_instead)
    : target_port_(target_port), accept_instead_(std::move(accept_instead))
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, so bind lets the system choose one and getsockname fetches
    // it.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, when everything run() reads is in place. After a failure above there is no
    // thread and port() stays 0.
    thread_ = std::thread([this] { run(); });
}

recording_relay::~recording_relay()
{
    // The order matters: the loop uses the listener until it ends, so the thread is joined before
    // the descriptor is closed.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

std::string recording_relay::sent_by_clients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return from_clients_;
}

std::string recording_relay::sent_by_server() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return from_server_;
}

void recording_relay::run()
{
    std::vector<relayed> pairs;
    char buffer[16384];
    while (!stop_) {
        // Rebuilt on each turn, with the listener at 0 and pair i at 1 + 2i (client) and 2 + 2i
        // (server); pair 1 is at 3 and 4. The index computed below depends on this layout.
        std::vector<pollfd> watched{{listener_, POLLIN, 0}};
        for (const relayed& p : pairs) {
            watched.push_back({p.client, POLLIN, 0});
            watched.push_back({p.server, POLLIN, 0});
        }
        // A short timeout: the destructor's stop is seen promptly.
        if (poll(watched.data(), watched.size(), 100) <= 0)
            continue;
        std::vector<relayed> open;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            bool alive = true;
            for (const bool from_client : {true, false}) {
                const pollfd& w = watched[1 + 2 * i + (from_client ? 0 : 1)];
                // A hang-up or an error is read like data, since recv then reports the end. Once
                // one direction has failed, the other is skipped.
                if (!alive || !(w.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = recv(w.fd, buffer, sizeof buffer, 0);
                // An end from either side ends the pair, and both sockets are closed below.
                if (got <= 0) {
                    alive = false;
                    continue;
                }
                {
                    // Recorded before being forwarded, so whoever has received some bytes already
                    // finds them in the copy. The lock is not held during the write.
                    std::lock_guard<std::mutex> lock(mutex_);
                    (from_client ? from_clients_ : from_server_).append(buffer, static_cast<std::size_t>(got));
                }
                if (!from_client || accept_instead_.empty()) {
                    alive = write_all(from_client ? pairs[i].server : pairs[i].client, buffer,
                                      static_cast<std::size_t>(got));
                    continue;
                }
                // Lives in the pair because a head may arrive over several reads; the unfinished
                // rest waits here for the next one.
                std::string& request = pairs[i].request;
                request.append(buffer, static_cast<std::size_t>(got));
                // One read may complete several requests, and each is rewritten and sent in turn.
                for (std::size_t end; alive && (end = request.find("\r\n\r\n")) != std::string::npos;) {
                    const std::string head = with_accept(request.substr(0, end + 4), accept_instead_);
                    request.erase(0, end + 4);
                    alive = write_all(pairs[i].server, head.data(), head.size());
                }
            }
            if (alive) {
                open.push_back(pairs[i]);
            } else {
                close(pairs[i].client);
                close(pairs[i].server);
            }
        }
        // Handled after the existing pairs, because a new one has no entry in `watched` until the
        // next turn. If the server cannot be reached, the client is closed at once.
        if (watched[0].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connect_to(target_port_) : -1;
            if (server >= 0)
                open.push_back({client, server, {}});
            else if (client >= 0)
                close(client);
        }
        pairs.swap(open);
    }
    // Reached after a stop, with the pairs that were still open.
    for (const relayed& p : pairs) {
        close(p.client);
        close(p.server);
    }
}

} // namespace kelvix::host::test
