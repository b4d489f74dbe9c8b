// The HTTP side of --serve: /metrics, /readings.json, /history.json and the
// live page at /, all answered from the reading store by one thread that
// waits on every connection at once, so that an idle or slow client costs
// a socket and a small buffer, never a thread. Handlers never touch the
// plugin.
#pragma once

#include "serve/connection_security.h"
#include "serve/http_endpoint.h"

#include <memory>
#include <string>

namespace kelvix::host::serve {

class http_service final : public http_endpoint {
public:
    // `store` must outlive the service; its rounds are compressed for
    // clients that take gzip from now on.
    http_service(reading_store& store, std::string page, connection_security security = {});
    ~http_service() override; // stops and joins the loop's thread
    http_service(const http_service&) = delete;
    http_service& operator=(const http_service&) = delete;

    bool bind(const listen_address& address, std::string& error) override;
    int port() const override { return port_; }
    void start() override;
    void stop() override;
    bool encrypted() const override;
    void allow_host_names(const std::vector<std::string>& names) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    int port_ = 0;
};

} // namespace kelvix::host::serve
