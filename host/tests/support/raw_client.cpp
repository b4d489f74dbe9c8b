/*
 * Drives a server through non-blocking loopback sockets and looks at its process through /proc.
 * Every operation of a client tries its system call first and polls only when that would block,
 * against one deadline fixed at the start, so retries do not add up to a longer wait. A scrape
 * chains these steps: connect, send the request, receive until one answer parses, and hand out the
 * first. The process queries first find the server by its command line and then read that
 * process's entries; they report zero or an empty text when it is not found.
 */
#include "raw_client.h"

#include "test_time.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvix::host::test {
namespace {

using clock_type = std::chrono::steady_clock;

clock_type::time_point after(double seconds)
{
    return clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}

// Never negative, because poll takes a negative timeout as "wait forever". Less than a millisecond
// left counts as 0.
int milliseconds_until(clock_type::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Also true when poll reports an error or a hang-up: the caller's next call on the socket then
// finds out which. The remaining time is computed anew on each turn, so a signal does not restart
// the wait.
bool wait_for(int fd, short events, clock_type::time_point deadline)
{
    for (;;) {
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, milliseconds_until(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

std::string lower(std::string text)
{
    // tolower is undefined for negative values, which a plain char above 127 may have; hence the
    // cast to unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

double wait_scale()
{
    return kelvix::test::test_time_scale();
}

// The caller owns the descriptor, whose handshake may still be under way or may yet fail.
int connect_without_waiting(int port, const std::string& source, int source_port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    // Must come before bind: it lets a fixed source port be bound again while an earlier
    // connection from it lingers in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(static_cast<std::uint16_t>(source_port));
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding first is what sets the source address. EINPROGRESS is the usual result of connect on
    // a non-blocking socket and means only that the handshake has begun.
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

raw_client::raw_client(int port, const std::string& source, double timeout_seconds)
{
    const int fd = connect_without_waiting(port, source);
    if (fd < 0)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    // A failed handshake makes the socket writable too, so SO_ERROR has to tell success from
    // refusal. `fd_` is set only after both checks, which is what connected() relies on.
    if (!wait_for(fd, POLLOUT, after(timeout_seconds)) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

raw_client::~raw_client()
{
    if (fd_ >= 0)
        close(fd_);
}

raw_client::raw_client(raw_client&& other) noexcept : fd_(other.fd_)
{
    // The source gives up the descriptor, so that only one destructor closes it.
    other.fd_ = -1;
}

bool raw_client::send_all(std::string_view bytes, double timeout_seconds)
{
    const auto deadline = after(timeout_seconds);
    while (!bytes.empty()) {
        // May take only part of the bytes; what it took is cut from the front and the rest is
        // tried again.
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The socket's send buffer is full: wait until the server has read enough to make room.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

void raw_client::shut_down_writing()
{
    shutdown(fd_, SHUT_WR);
}

std::string raw_client::receive(double timeout_seconds, bool (*enough)(const std::string&))
{
    const auto deadline = after(timeout_seconds);
    std::string received;
    // `enough` is also asked before the first read, with an empty text. Without it, reading goes
    // on until the server closes or the time is up.
    while (!(enough && enough(received))) {
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLIN, deadline))
            continue;
        break;
    }
    return received;
}

bool raw_client::closed_by_server(double timeout_seconds)
{
    const auto deadline = after(timeout_seconds);
    for (;;) {
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // With EINTR and "nothing to read yet" ruled out, the error means that the connection is
        // gone.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return true; // reset
        if (!wait_for(fd_, POLLIN, deadline))
            return false;
    }
}

// Stops at the first answer that is cut short or does not begin with "HTTP/1.1 ", and returns
// those before it. Each answer is found from the end of the last: with a head ending at 50 and a
// length of 7, the body starts at 54 and the next answer at 61.
std::vector<raw_answer> split_answers(const std::string& received, const std::vector<bool>& head_only)
{
    std::vector<raw_answer> answers;
    std::size_t at = 0;
    while (at < received.size()) {
        const std::size_t head_end = received.find("\r\n\r\n", at);
        if (head_end == std::string::npos || received.compare(at, 9, "HTTP/1.1 ") != 0)
            break;
        raw_answer answer;
        // 9 skips "HTTP/1.1 "; atoi stops at the space after the number.
        answer.status = std::atoi(received.c_str() + at + 9);
        std::size_t line = received.find("\r\n", at) + 2;
        // The last header's line end is the start of the blank line's "\r\n\r\n", so `line` then
        // becomes head_end + 2 and the loop ends.
        while (line < head_end) {
            const std::size_t end = received.find("\r\n", line);
            const std::string header = received.substr(line, end - line);
            const std::size_t colon = header.find(':');
            if (colon != std::string::npos)
                answer.headers[lower(header.substr(0, colon))] =
                    header.substr(header.find_first_not_of(' ', colon + 1));
            line = end + 2;
        }
        // The number of answers found so far is the index of this one; answers beyond the end of
        // `head_only` are taken to have a body.
        const bool no_body = answers.size() < head_only.size() && head_only[answers.size()];
        const auto length = answer.headers.find("content-length");
        const std::size_t size = no_body || length == answer.headers.end() ? 0 : std::stoul(length->second);
        if (received.size() < head_end + 4 + size)
            break;
        answer.body = received.substr(head_end + 4, size);
        answers.push_back(std::move(answer));
        at = head_end + 4 + size;
    }
    return answers;
}

bool one_answer(const std::string& received)
{
    return !split_answers(received).empty();
}

raw_answer scrape(int port, const std::string& path, double timeout_seconds, const std::string& source)
{
    const auto deadline = after(timeout_seconds);
    // What is left of the total, in seconds: if connecting took 1.2 of 5 seconds, sending may take
    // 3.8, and receiving gets what remains after that.
    const auto left = [&] { return milliseconds_until(deadline) / 1000.0; };
    raw_client client(port, source, timeout_seconds);
    if (!client.connected() ||
        !client.send_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", left()))
        return {};
    const std::vector<raw_answer> answers = split_answers(client.receive(left(), one_answer));
    return answers.empty() ? raw_answer{} : answers.front();
}

namespace {

// A file of /proc, whole; empty when it cannot be read. Other tests'
// processes come and go while /proc is listed, and reading the files of
// one that has just ended fails (ESRCH): that is no error here, and a
// std::ifstream would throw on it.
std::string proc_file(const std::filesystem::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A failure midway drops what was read, so callers get a whole file or nothing.
            text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// /proc/PID of the kelvix-host serving on `port`; empty when none is.
std::filesystem::path serving_host(int port)
{
    // /proc/PID/cmdline ends each argument with a NUL byte, so the search text needs one between
    // the option and its value.
    const std::string wanted = std::string("--serve") + '\0' + "127.0.0.1:" + std::to_string(port);
    std::error_code error;
    // The error_code forms keep a failed listing from throwing. Entries of /proc that are not
    // processes yield an empty text and match nothing.
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string arguments = proc_file(it->path() / "cmdline");
        if (arguments.find("kelvix-host") != std::string::npos && arguments.find(wanted) != std::string::npos)
            return it->path();
    }
    return {};
}

} // namespace

long serving_host_status_kib(int port, const std::string& field)
{
    const std::filesystem::path process = serving_host(port);
    if (process.empty())
        return 0;
    std::istringstream status(proc_file(process / "status"));
    std::string line;
    // The colon keeps a longer name with the same beginning from matching. For "VmRSS:    5120 kB"
    // the number is read from offset 5 + 1 = 6; atol skips the blanks and stops before the unit.
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

std::string serving_host_maps(int port)
{
    const std::filesystem::path process = serving_host(port);
    return process.empty() ? std::string() : proc_file(process / "maps");
}

long serving_host_descriptors(int port)
{
    const std::filesystem::path process = serving_host(port);
    if (process.empty())
        return 0;
    std::error_code error;
    long count = 0;
    // A folder that cannot be opened counts as 0; if the listing fails midway, the count so far is
    // returned.
    for (auto it = std::filesystem::directory_iterator(process / "fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

} // namespace kelvix::host::test
