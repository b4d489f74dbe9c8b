// Clients of a kelvix-host --serve that no client library would be: raw
// loopback sockets that send what a hostile client sends, as slowly or as
// much as it likes, from a source address of their choice (127.0.0.2..
// stand for another machine). Every wait is bounded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvix::host::test {

// How much longer waits may be in this build (test_time_scale(): the
// sanitizers slow the server several times over). Bounded waits are
// multiplied by it, never timings.
double wait_scale();

class raw_client {
public:
    // Connects to 127.0.0.1:`port` from `source`, waiting at most
    // `timeout_seconds`; connected() says whether it did.
    explicit raw_client(int port, const std::string& source = "127.0.0.1", double timeout_seconds = 5);
    ~raw_client();
    raw_client(raw_client&& other) noexcept;
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends all of `bytes` unless the server closes first or
    // `timeout_seconds` pass; false then.
    bool send_all(std::string_view bytes, double timeout_seconds = 5);
    // No more bytes from this side (the server may still answer).
    void shut_down_writing();
    // What arrives until `enough` holds for all received so far, the server
    // closes, or `timeout_seconds` pass.
    std::string receive(double timeout_seconds, bool (*enough)(const std::string&) = nullptr);
    // True once the server has closed the connection (an end or a reset),
    // waiting at most `timeout_seconds` and dropping what it sends.
    bool closed_by_server(double timeout_seconds);

private:
    int fd_ = -1;
};

// Opens a connection without waiting for the handshake: for floods of
// silent clients. -1 when no socket is left. `source_port` 0: one the
// system picks, from the range free_port() picks from too; a flood names
// its own below that range, so that it never takes the port a server of a
// test running beside it is about to listen on.
int connect_without_waiting(int port, const std::string& source, int source_port = 0);

// One answer picked out of the bytes of a connection.
struct raw_answer {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Every whole answer in `received`, in order; `head_only[i]` marks the i-th
// as an answer to HEAD (a Content-Length but no body).
std::vector<raw_answer> split_answers(const std::string& received, const std::vector<bool>& head_only = {});

// One whole answer has come.
bool one_answer(const std::string& received);

// GET `path` on a new connection from `source`: the answer, status 0 when
// none came whole within `timeout_seconds` all told.
raw_answer scrape(int port, const std::string& path, double timeout_seconds, const std::string& source = "127.0.0.1");

// The given line of /proc/PID/status ("VmHWM") of the kelvix-host serving
// on `port`, in KiB; 0 when it is not found.
long serving_host_status_kib(int port, const std::string& field);

// How many descriptors the kelvix-host serving on `port` holds open; 0
// when it is not found.
long serving_host_descriptors(int port);

// /proc/PID/maps of the kelvix-host serving on `port`: the files it has
// mapped; empty when it is not found.
std::string serving_host_maps(int port);

} // namespace kelvix::host::test
