#include "serve/http_service.h"

#include <thread>
#include <utility>

// Where the HTTP library is compiled from its header (the Windows build), its
// listen queue is this; elsewhere lengthen_listen_queue sets it.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>

#include "openmetrics.h"
#include "serve/server_system.h"

static_assert(CPPHTTPLIB_LISTEN_BACKLOG == kelvix::host::serve::listen_queue_length, "one queue length");

namespace kelvix::host::serve {
namespace {

// Nothing the server answers needs a request body or long headers.
constexpr std::size_t largest_body = 1024;
// How long a connection may take to send its request, and stay idle between
// requests: a silent client gives back its thread after this.
constexpr time_t request_wait_seconds = 2;
// Each connection holds a thread while it is open: enough of them that a few
// clients that connect and never send do not hold up the others.
constexpr std::size_t answering_threads = 32;

const char* status_text(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    default: return status >= 500 ? "Server Error" : "Error";
    }
}

void answer(httplib::Response& response, const std::string& body, const char* type) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, type);
}

} // namespace

struct http_service::impl {
    const reading_store& store;
    std::string page;
    httplib::Server server;
    std::thread listener;
    std::uintptr_t listening_socket = 0; // the last socket the library made to bind
    // cpp-httplib's threads cannot drive these sessions and checks: bind()
    // refuses a configuration that asks for them.
    connection_security security;
};

http_service::http_service(const reading_store& store, std::string page, connection_security security)
    : impl_(new impl{store, std::move(page), {}, {}, 0, std::move(security)}) {
    httplib::Server& server = impl_->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(answering_threads); };
    // In place of the library's defaults, which let a second server share
    // the port (SO_REUSEPORT; SO_REUSEADDR on Windows).
    server.set_socket_options([state = impl_.get()](socket_t socket) {
        state->listening_socket = static_cast<std::uintptr_t>(socket);
        claim_listening_port(state->listening_socket);
    });
    // Answers are one small write each: without this, Nagle's algorithm and
    // the client's delayed acknowledgement hold each one back for 40 ms.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(largest_body);
    server.set_read_timeout(request_wait_seconds, 0);
    server.set_write_timeout(request_wait_seconds, 0);
    server.set_keep_alive_timeout(request_wait_seconds);
    server.set_keep_alive_max_count(20);

    const reading_store* readings = &impl_->store;
    server.Get("/metrics", [readings](const httplib::Request&, httplib::Response& response) {
        answer(response, readings->latest()->metrics, exposition_content_type);
    });
    server.Get("/readings.json", [readings](const httplib::Request&, httplib::Response& response) {
        answer(response, readings->latest()->readings_json, "application/json");
    });
    server.Get("/history.json", [readings](const httplib::Request&, httplib::Response& response) {
        answer(response, readings->latest()->history_json, "application/json");
    });
    const std::string* page_text = &impl_->page;
    server.Get("/", [page_text](const httplib::Request&, httplib::Response& response) {
        answer(response, *page_text, "text/html; charset=utf-8");
    });
    // Errors (404, 400, 413, 414) get a short plain body saying which.
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::to_string(response.status) + " " + status_text(response.status) + "\n",
                             "text/plain; charset=utf-8");
    });
}

http_service::~http_service() { stop(); }

bool http_service::bind(const listen_address& address, std::string& error) {
    if (impl_->security.tls || impl_->security.users) {
        error = "--web-config: this build's HTTP server cannot carry TLS or basic authentication yet";
        return false;
    }
    httplib::Server& server = impl_->server;
    if (address.port == 0) {
        port_ = server.bind_to_any_port(address.host);
    } else if (server.bind_to_port(address.host, address.port)) {
        port_ = address.port;
    } else {
        port_ = -1;
    }
    if (port_ > 0) {
        lengthen_listen_queue(impl_->listening_socket);
        return true;
    }
    error = "cannot listen on " + address.host + " port " + std::to_string(address.port) +
            ": the port is taken or the address is not one of this machine";
    return false;
}

void http_service::start() {
    impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
}

bool http_service::encrypted() const { return impl_->security.tls != nullptr; }

void http_service::stop() {
    if (!impl_->listener.joinable()) return;
    impl_->server.stop();
    impl_->listener.join();
}

} // namespace kelvix::host::serve
