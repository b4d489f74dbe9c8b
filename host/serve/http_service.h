// The HTTP side of --serve (cpp-httplib): /metrics, /readings.json,
// /history.json and the live page at /, all answered from the reading store.
// Handlers never touch the plugin.
#pragma once

#include <memory>
#include <string>

#include "serve/listen_address.h"
#include "serve/reading_store.h"

namespace kelvix::host::serve {

class http_service {
public:
    http_service(const reading_store& store, std::string page);
    ~http_service(); // stops and joins the listening thread
    http_service(const http_service&) = delete;
    http_service& operator=(const http_service&) = delete;

    // Binds the address; false with the reason when it is taken or invalid.
    bool bind(const listen_address& address, std::string& error);
    // The port bound (the one picked, when 0 was asked for).
    int port() const { return port_; }

    // Answers requests on threads of its own until stop().
    void start();
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    int port_ = 0;
};

} // namespace kelvix::host::serve
