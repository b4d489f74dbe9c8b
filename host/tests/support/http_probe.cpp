#include "http_probe.h"

#include "raw_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace kelvix::host::test {
namespace {

// Connects to `port`, or binds to it without listening; -1 on failure, with nothing left open.
int loopback_socket(int port, bool connect_it)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // As a server restarting on the port would: connections of the last one
    // that linger in TIME_WAIT do not hold the port.
    const int yes = 1;
    if (!connect_it)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = connect_it ? connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)
                                  : bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One whole answer: its head, and as much body as its Content-Length says.
bool answer_complete(const std::string& received)
{
    const std::size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return false;
    // The name is matched in exactly this spelling, and a match beyond the head belongs to the
    // body. Without a length the head alone counts as the whole answer.
    const std::size_t length_at = received.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > head_end)
        return true;
    // 16 is the length of "Content-Length: ". With the head ending at 60 and a length of 5, the
    // answer is whole at 60 + 4 + 5 = 69 bytes.
    const std::size_t length = std::stoul(received.substr(length_at + 16));
    return received.size() >= head_end + 4 + length;
}

} // namespace

int free_port()
{
    // Port 0 makes the system choose one, which getsockname then reads back. The socket is closed
    // before returning, so the port is not reserved for the caller.
    const int fd = loopback_socket(0, false);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool port_is_free(int port)
{
    const int fd = loopback_socket(port, false);
    if (fd < 0)
        return false;
    // On Linux, sockets with SO_REUSEADDR can share a bound port while none of them listens, so
    // bind alone does not settle the question.
    const bool listening = listen(fd, 1) == 0;
    close(fd);
    return listening;
}

http_answer http_get(int port, const std::string& path, double timeout_seconds)
{
    httplib::Client client("127.0.0.1", port);
    const auto timeout = std::chrono::duration<double>(timeout_seconds);
    client.set_connection_timeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
    http_answer answer;
    // False when no HTTP answer came at all; the status then stays 0. Error statuses such as 404
    // do come through here.
    if (auto result = client.Get(path.c_str())) {
        answer.status = result->status;
        answer.body = result->body;
        answer.content_type = result->get_header_value("Content-Type");
    }
    return answer;
}

bool wait_for_answer(int port, const std::string& path, double timeout_seconds, bool (*ready)(const std::string&))
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const http_answer answer = http_get(port, path, 1);
        if (answer.status == 200 && (!ready || ready(answer.body)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string raw_exchange(int port, const std::string& bytes, double timeout_seconds)
{
    const int fd = loopback_socket(port, true);
    if (fd < 0)
        return {};
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may close early on an oversized request
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The socket blocks, so recv is called only after poll reports something to read; this
        // keeps the wait bounded.
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
        if (answer_complete(received))
            break; // the server may keep the connection for more
    }
    close(fd);
    return received;
}

silent_client::silent_client(int port) : fd_(loopback_socket(port, true)) {}
silent_client::~silent_client()
{
    if (fd_ >= 0)
        close(fd_);
}

long serving_host_rss_kib(int port)
{
    return serving_host_status_kib(port, "VmRSS");
}

} // namespace kelvix::host::test
