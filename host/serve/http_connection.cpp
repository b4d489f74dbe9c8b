/*
 * Runs one client connection as a state machine: a handshake, then reading and writing in turn for
 * each request, with a checking stage between them while a credential verdict is pending and a
 * lingering stage after an answer that closes. advance repeats steps until one is blocked, and
 * wish_ then holds the readiness to wait for. Bytes gather in buffer_, where the parser scans
 * them; take_request chooses the reply and start_reply prepares it for sending. A request stays in
 * the buffer and the parser until its answer is written whole, so a pipelined one waits its turn.
 */
#include "serve/http_connection.h"

#include "serve/host_check.h"
#include "serve/serve_limits.h"

#include <cstring>
#include <utility>

namespace kelvix::host::serve {
namespace {

// Bodies up to this size go out in the same write as their head.
constexpr std::size_t joined_body_limit = 16 * 1024;
// Steps one connection takes before the loop turns to the others: a client
// that pipelines without end holds up nobody.
constexpr int steps_per_turn = 64;
// Reads of a lingering connection's leftovers per turn.
constexpr int discards_per_turn = 16;

} // namespace

// The first deadline runs from construction and is not renewed after the handshake, so it covers
// the handshake and the first request together.
http_connection::http_connection(socket_handle socket, std::unique_ptr<connection_session> session, std::string peer,
                                 std::uint64_t serial, std::uint64_t now_ms, connection_context& context)
    : socket_(socket), session_(std::move(session)), peer_(std::move(peer)), serial_(serial), context_(context),
      deadline_ms_(now_ms + request_deadline_ms), buffer_(request_head_limit)
{
}

http_connection::~http_connection()
{
    session_.reset(); // before its socket goes
    close_socket(socket_);
}

void http_connection::advance(std::uint64_t now_ms)
{
    for (int step = 0; step < steps_per_turn; ++step) {
        bool moved = false;
        switch (stage_) {
        case stage::handshake: moved = step_handshake(); break;
        case stage::reading: moved = step_reading(now_ms); break;
        case stage::writing: moved = step_writing(now_ms); break;
        case stage::lingering: moved = step_lingering(); break;
        // While a check is pending only verdict() or drop() moves the connection on; a ready
        // socket changes nothing.
        case stage::checking:
        case stage::finished: return;
        }
        if (!moved)
            return;
    }
    // More to do: asking for a writable socket brings the loop back at once.
    wish_ = session_step::want_write;
}

bool http_connection::step_handshake()
{
    const session_step step = session_->handshake();
    if (step == session_step::done) {
        stage_ = stage::reading;
        return true;
    }
    return wait_or_end(step);
}

bool http_connection::wait_or_end(session_step step)
{
    if (step == session_step::want_read || step == session_step::want_write)
        wish_ = step;
    else
        stage_ = stage::finished;
    return false;
}

bool http_connection::step_reading(std::uint64_t now_ms)
{
    // The buffer is scanned before the socket is read, because a pipelined request may already be
    // here whole and the client may send nothing more until it is answered.
    if (buffered_ > 0) {
        switch (parser_.scan(std::string_view(buffer_.data(), buffered_))) {
        case http_request_parser::state::complete: take_request(now_ms); return true;
        case http_request_parser::state::refused:
            start_reply(plain_answer(parser_.refusal_status(), parser_.refusal_reason(), true), now_ms);
            return true;
        case http_request_parser::state::incomplete: break;
        }
    }
    if (peer_closed_) { // what is left is no whole request
        stage_ = stage::finished;
        return false;
    }
    // The parser refuses a full buffer, so there is always room here.
    std::size_t count = 0;
    const session_step step = session_->read(buffer_.data() + buffered_, buffer_.size() - buffered_, count);
    switch (step) {
    case session_step::done: buffered_ += count; return true;
    case session_step::want_read:
    case session_step::want_write: return wait_or_end(step);
    case session_step::closed: peer_closed_ = true; return true; // its requests are still answered
    case session_step::failed: return wait_or_end(step);
    }
    return false;
}

// The Host is checked before the credentials, so a request meant for another server never starts a
// credential check.
void http_connection::take_request(std::uint64_t now_ms)
{
    const http_request& request = parser_.request();
    const bool head_only = request.method == "HEAD";
    if (!host_is_ours(request, context_.sources.machine_name, context_.sources.host_names)) {
        start_reply(plain_answer(421, "the Host header names another server", true, head_only), now_ms);
        return;
    }
    if (context_.users) {
        // Each check gets a fresh number, by which verdict() tells the answer to this request from
        // one to an earlier request.
        ticket_ = context_.next_ticket++;
        switch (context_.users->check(request.authorization, ticket_)) {
        case credential_check::verdict::allowed: break;
        case credential_check::verdict::refused:
            start_reply(plain_answer(401, "credentials are needed", !request.keep_alive, head_only), now_ms);
            return;
        case credential_check::verdict::pending:
            stage_ = stage::checking; // still under the request's deadline
            // With `done` as the wish both wants_read() and wants_write() are false, so no socket
            // interest is reported during the check.
            wish_ = session_step::done;
            return;
        }
    }
    start_reply(answer_request(request, context_.sources), now_ms);
}

void http_connection::verdict(std::uint64_t ticket, bool allowed, std::uint64_t now_ms)
{
    if (stage_ != stage::checking || ticket != ticket_)
        return;
    const http_request& request = parser_.request();
    if (allowed)
        start_reply(answer_request(request, context_.sources), now_ms);
    else
        start_reply(plain_answer(401, "credentials are needed", !request.keep_alive, request.method == "HEAD"), now_ms);
    // The reply is started but unsent, and wish_ still asks for nothing, so the first write has to
    // be tried here.
    advance(now_ms);
}

void http_connection::start_reply(http_reply reply, std::uint64_t now_ms)
{
    reply_ = std::move(reply);
    // A small body is copied behind the head and its view cleared, or it would be sent twice. A
    // 10,000-byte body joins the head; one of 20,000 bytes stays a view and is written after it.
    if (reply_.body.size() <= joined_body_limit) {
        reply_.head.append(reply_.body.data(), reply_.body.size());
        reply_.body = {};
    }
    head_sent_ = 0;
    body_sent_ = 0;
    stage_ = stage::writing;
    // The deadline is set once per answer, and partial writes do not extend it.
    deadline_ms_ = now_ms + answer_deadline_ms;
}

bool http_connection::step_writing(std::uint64_t now_ms)
{
    // A write may take less than it was offered. If 200 bytes of a 300-byte head go out, the next
    // step offers the remaining 100, and the body starts only when the head is through.
    const bool on_head = head_sent_ < reply_.head.size();
    if (on_head || body_sent_ < reply_.body.size()) {
        const char* data = on_head ? reply_.head.data() + head_sent_ : reply_.body.data() + body_sent_;
        const std::size_t size = on_head ? reply_.head.size() - head_sent_ : reply_.body.size() - body_sent_;
        std::size_t count = 0;
        const session_step step = session_->write(data, size, count);
        if (step == session_step::done) {
            (on_head ? head_sent_ : body_sent_) += count;
            return true;
        }
        return wait_or_end(step);
    }
    ++answers_;
    if (reply_.close) {
        // The socket stays open for a while after the shutdown, because closing TCP with unread
        // input can reset the connection and lose the answer before the client has read it.
        session_->shut_down();
        stage_ = stage::lingering;
        deadline_ms_ = now_ms + linger_deadline_ms;
        return true;
    }
    // The next request, when it has come already, follows this one's head.
    const std::size_t used = parser_.head_size();
    // With 500 bytes buffered and a head of 300, the last 200 move to the front. The ranges may
    // overlap, hence memmove. head_size() has to be read before the reset, and the reset parser
    // then counts from the buffer's new start.
    std::memmove(buffer_.data(), buffer_.data() + used, buffered_ - used);
    buffered_ -= used;
    parser_.reset();
    reply_ = http_reply();
    stage_ = stage::reading;
    deadline_ms_ = now_ms + request_deadline_ms;
    return true;
}

// Reads and throws away what the client still sends, overwriting buffer_, which is no longer
// needed. The count per turn is bounded; after it the connection waits for the socket again, until
// the peer closes, a read fails or the connection is dropped.
bool http_connection::step_lingering()
{
    for (int i = 0; i < discards_per_turn; ++i) {
        std::size_t count = 0;
        const session_step step = session_->read(buffer_.data(), buffer_.size(), count);
        if (step == session_step::done)
            continue;
        return wait_or_end(step);
    }
    wish_ = session_step::want_read;
    return false;
}

} // namespace kelvix::host::serve
