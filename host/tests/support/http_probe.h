// Talking to a kelvix-host --serve from a test: plain requests, raw bytes for
// requests no client library would send, and the server's process.
#pragma once

#include <string>

namespace kelvix::host::test {

struct http_answer {
    int status = 0; // 0: no answer (refused, closed, timed out)
    std::string body;
    std::string content_type;
};

// A loopback port nobody listens on right now.
int free_port();

// GET http://127.0.0.1:PORT/PATH, waiting at most `timeout_seconds`.
http_answer http_get(int port, const std::string& path, double timeout_seconds = 5);

// Waits (at most `timeout_seconds`) until the server answers `path` with 200
// and a body for which `ready` holds.
bool wait_for_answer(int port, const std::string& path, double timeout_seconds,
                     bool (*ready)(const std::string& body) = nullptr);

// Sends `bytes` as they are and returns what the server sends back: one
// whole answer, or what came before it closed the connection or
// `timeout_seconds` passed.
std::string raw_exchange(int port, const std::string& bytes, double timeout_seconds);

// A connection that sends nothing until it is destroyed.
class silent_client {
public:
    explicit silent_client(int port);
    ~silent_client();
    silent_client(const silent_client&) = delete;
    silent_client& operator=(const silent_client&) = delete;
    bool connected() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether a server could listen on 127.0.0.1:`port` now (nobody holds it).
bool port_is_free(int port);

// The resident memory of the kelvix-host serving on `port`, in KiB; 0 when
// no such process is found.
long serving_host_rss_kib(int port);

} // namespace kelvix::host::test
