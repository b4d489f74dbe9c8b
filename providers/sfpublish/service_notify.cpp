#include "service_notify.h"

#include "kelvix_contracts/file_descriptor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kelvix::providers {

// One datagram per message to a path ("/run/...") or an abstract address
// ("@..."), from a socket of its own that is non-blocking twice over
// (SOCK_NONBLOCK and MSG_DONTWAIT): a full queue is EAGAIN, not a wait.
bool notify_service_manager(const char* state, std::string& error)
{
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || address[0] == '\0') {
        return true;
    }
    sockaddr_un peer{};
    const std::size_t length = std::strlen(address);
    if ((address[0] != '/' && address[0] != '@') || length >= sizeof peer.sun_path) {
        error = std::string("NOTIFY_SOCKET is no socket address: ") + address;
        return false;
    }
    peer.sun_family = AF_UNIX;
    std::memcpy(peer.sun_path, address, length);
    if (peer.sun_path[0] == '@') {
        peer.sun_path[0] = '\0';
    }
    const platform::file_descriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        error = std::string("cannot notify the service manager: ") + std::strerror(errno);
        return false;
    }
    const auto peer_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const std::size_t size = std::strlen(state);
    ssize_t sent = -1;
    do {
        sent = ::sendto(socket.get(), state, size, MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&peer), peer_length);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(size)) {
        error = std::string("cannot notify the service manager at ") + address + ": " +
                std::strerror(sent < 0 ? errno : EMSGSIZE);
        return false;
    }
    return true;
}

} // namespace kelvix::providers
