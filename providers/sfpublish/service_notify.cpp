#include "service_notify.h"

#ifdef KELVIX_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>

namespace kelvix::providers {

bool notify_service_manager(const char* state)
{
    return ::sd_notify(0, state) > 0;
}

} // namespace kelvix::providers

#else
// Without libsystemd: the notification protocol itself, one datagram per
// message to a path ("/run/...") or an abstract address ("@...").
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "file_descriptor.h"

namespace kelvix::providers {

bool notify_service_manager(const char* state)
{
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || (address[0] != '/' && address[0] != '@')) {
        return false;
    }
    sockaddr_un peer{};
    const std::size_t length = std::strlen(address);
    if (length >= sizeof peer.sun_path) {
        return false;
    }
    peer.sun_family = AF_UNIX;
    std::memcpy(peer.sun_path, address, length);
    if (peer.sun_path[0] == '@') {
        peer.sun_path[0] = '\0';
    }
    const platform::file_descriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return false;
    }
    const auto peer_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const std::size_t size = std::strlen(state);
    return ::sendto(socket.get(), state, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), peer_length) ==
           static_cast<ssize_t>(size);
}

} // namespace kelvix::providers
#endif
