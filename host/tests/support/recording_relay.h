// A TCP relay on a loopback port of its own in front of a server on
// 127.0.0.1, keeping a copy of every byte each side sent: what a real
// client asked for and what it was answered, seen on the wire. One thread
// relays every connection; it stops, and closes them, when destroyed.
// Given an Accept value, it also stands in for an older client: each
// request's Accept header is replaced by that value before the server
// sees it (the copy keeps what the client sent).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kelvix::host::test {

class recording_relay {
public:
    explicit recording_relay(int target_port, std::string accept_instead = {});
    ~recording_relay();
    recording_relay(const recording_relay&) = delete;
    recording_relay& operator=(const recording_relay&) = delete;

    int port() const { return port_; } // 0: it could not listen
    std::string sent_by_clients() const;
    std::string sent_by_server() const;

private:
    void run();

    int target_port_;
    std::string accept_instead_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_; // guards both copies
    std::string from_clients_;
    std::string from_server_;
    std::thread thread_;
};

} // namespace kelvix::host::test
