// One client connection of the event-loop server: its session, its
// bounded buffer, and where it stands between requests. It only ever acts
// when the loop says its socket is ready (or a verdict or deadline comes),
// and never blocks.
#pragma once

#include "serve/connection_security.h"
#include "serve/http_answers.h"
#include "serve/http_request_parser.h"
#include "serve/socket_io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvix::host::serve {

// What every connection answers from, owned by the server.
struct connection_context {
    answer_sources sources;
    credential_check* users = nullptr; // null: no credentials asked
    std::uint64_t next_ticket = 1;
};

class http_connection {
public:
    http_connection(socket_handle socket, std::unique_ptr<connection_session> session, std::string peer,
                    std::uint64_t serial, std::uint64_t now_ms, connection_context& context);
    ~http_connection(); // closes the socket
    http_connection(const http_connection&) = delete;
    http_connection& operator=(const http_connection&) = delete;

    // Moves on as far as the socket allows, answering every request that
    // has come whole.
    void advance(std::uint64_t now_ms);
    // The credential check of `ticket` has come back.
    void verdict(std::uint64_t ticket, bool allowed, std::uint64_t now_ms);
    // Ends the connection at once.
    void drop() { stage_ = stage::finished; }

    socket_handle socket() const { return socket_; }
    const std::string& peer() const { return peer_; }
    std::uint64_t serial() const { return serial_; } // lower: older
    bool wants_read() const { return wish_ == session_step::want_read; }
    bool wants_write() const { return wish_ == session_step::want_write; }
    std::uint64_t deadline_ms() const { return deadline_ms_; }
    bool finished() const { return stage_ == stage::finished; }
    // No request of its own is under way: it may make way for another.
    bool evictable() const
    {
        return stage_ == stage::handshake || stage_ == stage::reading || stage_ == stage::lingering;
    }
    // Which evictable connection goes first, lowest first: one closing
    // after a refusal, then one idle after an answer (its client may be gone
    // already, and a keep-alive client reconnects), then one still waiting
    // for its first request.
    int eviction_rank() const
    {
        if (stage_ == stage::lingering)
            return 0;
        return answers_ > 0 && buffered_ == 0 ? 1 : 2;
    }
    bool awaiting_verdict() const { return stage_ == stage::checking; }

private:
    enum class stage { handshake, reading, checking, writing, lingering, finished };

    bool step_handshake();
    bool step_reading(std::uint64_t now_ms);
    bool step_writing(std::uint64_t now_ms);
    bool step_lingering();
    // After a step that moved nothing: waits for what the session asked
    // for, or ends the connection; false either way.
    bool wait_or_end(session_step step);
    void take_request(std::uint64_t now_ms);
    void start_reply(http_reply reply, std::uint64_t now_ms);

    socket_handle socket_;
    std::unique_ptr<connection_session> session_;
    std::string peer_;
    std::uint64_t serial_;
    connection_context& context_;

    stage stage_ = stage::handshake;
    session_step wish_ = session_step::want_read; // the interest the last blocked step asked for
    std::uint64_t deadline_ms_;
    bool peer_closed_ = false;

    std::vector<char> buffer_; // at most request_head_limit bytes; buffered_ of them in use
    std::size_t buffered_ = 0;
    http_request_parser parser_;
    std::uint64_t ticket_ = 0;
    std::uint64_t answers_ = 0; // answers written whole

    http_reply reply_;
    std::size_t head_sent_ = 0;
    std::size_t body_sent_ = 0;
};

} // namespace kelvix::host::serve
