// What --serve needs of its HTTP server, apart from the server itself.
#pragma once

#include "listen_address.h"
#include "serve/reading_store.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvix::host::serve {

class http_endpoint {
public:
    virtual ~http_endpoint() = default; // stops and joins the serving thread

    // Binds the address; false with the reason when it is taken or invalid.
    virtual bool bind(const listen_address& address, std::string& error) = 0;
    // The port bound (the one picked, when 0 was asked for).
    virtual int port() const = 0;

    // Answers requests on a thread of its own until stop(), which closes
    // every connection and returns at once, whatever the clients do.
    virtual void start() = 0;
    virtual void stop() = 0;

    // Whether connections are TLS (the web configuration asked for it).
    virtual bool encrypted() const { return false; }

    // Names a request's Host may give besides this machine's own and its
    // addresses (DNS aliases the scrapers use); before start().
    virtual void allow_host_names(const std::vector<std::string>& names) = 0;
};

// The server answering from `store` (which must outlive it, and whose
// rounds it has compressed from now on) with `page` at /, with the TLS and
// authentication the web configuration file `web_config` asks for (empty:
// none; read now, before anything is bound); null when the file is
// unusable, with the reason in `error`.
std::unique_ptr<http_endpoint> make_http_endpoint(reading_store& store, std::string page, const std::string& web_config,
                                                  std::string& error);

} // namespace kelvix::host::serve
