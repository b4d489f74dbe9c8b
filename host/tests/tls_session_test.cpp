// TLS sessions over a non-blocking socket pair, against an OpenSSL client in
// the test: the handshake and bytes both ways driven step by step as the
// server's loop drives them, what each client-certificate mode admits, and
// what a peer that speaks plain HTTP or goes away gets.
#include "serve/tls_session.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

namespace kelvix::host::test {
namespace {

using serve::client_auth;
using serve::connection_session;
using serve::session_step;
using serve::tls_settings;

struct ssl_free_ {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct ctx_free_ {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

const test_pki& pki()
{
    return shared_test_pki();
}

tls_settings server_settings()
{
    tls_settings settings;
    settings.cert_file = pki().server_cert().string();
    settings.key_file = pki().server_key().string();
    return settings;
}

// Which certificate the test's client shows.
enum class shown { none, signed_by_ca, stranger };

struct client_options {
    shown certificate = shown::none;
    int max_version = 0;
    bool tls_1_1_only = false; // at security level 0, where OpenSSL still speaks it
};

// The server's session and the test's client, each on one end of a
// non-blocking socket pair.
class tls_pair {
public:
    // A constructor cannot use ASSERT, so a failed step is recorded with ADD_FAILURE and returns
    // early. session_ and client_ then stay null, and a test must check ready() before it calls
    // handshake(), server() or client_reads().
    explicit tls_pair(const tls_settings& settings, client_options client = {})
    {
        std::string error;
        maker_ = serve::make_tls_session_maker(settings, error);
        if (!maker_) {
            ADD_FAILURE() << error;
            return;
        }
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
            ADD_FAILURE() << "no socket pair";
            return;
        }
        server_fd_ = ends[0];
        client_fd_ = ends[1];
        // One thread drives both ends by turns, so a blocking read on either would wait for bytes
        // that the other end has no chance to send.
        for (int fd : ends)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        session_ = maker_->open(static_cast<std::uintptr_t>(server_fd_));

        client_ctx_.reset(SSL_CTX_new(TLS_client_method()));
        // The client checks the server in earnest: the chain against the test CA here, and the
        // name localhost below, which server.ext lists as a subjectAltName. A wrong certificate
        // would make the handshake fail.
        SSL_CTX_load_verify_locations(client_ctx_.get(), pki().ca().c_str(), nullptr);
        SSL_CTX_set_verify(client_ctx_.get(), SSL_VERIFY_PEER, nullptr);
        if (client.max_version)
            SSL_CTX_set_max_proto_version(client_ctx_.get(), client.max_version);
        if (client.tls_1_1_only) {
            SSL_CTX_set_security_level(client_ctx_.get(), 0);
            SSL_CTX_set_min_proto_version(client_ctx_.get(), TLS1_1_VERSION);
            SSL_CTX_set_max_proto_version(client_ctx_.get(), TLS1_1_VERSION);
        }
        if (client.certificate != shown::none) {
            const bool ours = client.certificate == shown::signed_by_ca;
            SSL_CTX_use_certificate_file(
                client_ctx_.get(), (ours ? pki().client_cert() : pki().stranger_cert()).c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(client_ctx_.get(), (ours ? pki().client_key() : pki().stranger_key()).c_str(),
                                        SSL_FILETYPE_PEM);
        }
        client_.reset(SSL_new(client_ctx_.get()));
        SSL_set_fd(client_.get(), client_fd_);
        SSL_set1_host(client_.get(), "localhost");
        SSL_set_connect_state(client_.get());
    }
    // The session and the SSL go before the descriptors they use. SSL_set_fd leaves the descriptor
    // with its caller, so it is closed here; -1 marks one that was not opened or that
    // close_client() has closed already.
    ~tls_pair()
    {
        session_.reset();
        client_.reset();
        if (server_fd_ >= 0)
            close(server_fd_);
        if (client_fd_ >= 0)
            close(client_fd_);
    }

    bool ready() const { return session_ && client_; }
    connection_session& server() { return *session_; }
    SSL* client() { return client_.get(); }
    int server_fd() const { return server_fd_; }
    int client_fd() const { return client_fd_; }
    void drop_session() { session_.reset(); }
    // Ends the connection without a close_notify, as a client that vanishes would. Setting
    // client_fd_ to -1 keeps the destructor from closing the same number again, which by then may
    // belong to another file.
    void close_client()
    {
        client_.reset();
        close(client_fd_);
        client_fd_ = -1;
    }

    // Both handshakes in turn, as far as they go; the server's last step.
    session_step handshake()
    {
        session_step server = session_step::want_read;
        bool client_done = false;
        // A turn is one step of each side. The server's first step finds nothing to read, the
        // client then sends its hello, and the server can answer in the next turn. The limit of
        // 1000 ends a handshake that makes no progress instead of hanging.
        for (int turn = 0; turn < 1000; ++turn) {
            server = session_->handshake();
            if (!client_done) {
                // SSL_get_error looks at the thread's error queue, which the server's step shares;
                // an entry left there would make a plain want_read look like a failure.
                ERR_clear_error();
                const int result = SSL_do_handshake(client_.get());
                client_done = result == 1;
                const int error = SSL_get_error(client_.get(), result);
                if (!client_done && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    client_done = true; // the client gave up; the server hears of it next
            }
            // The server's verdict ends the loop whatever the client thinks: in TLS 1.3 a client
            // finishes its handshake before the server has judged the client's certificate.
            if (server == session_step::failed || server == session_step::closed)
                return server;
            if (server == session_step::done && client_done)
                return server;
        }
        return server;
    }

    // What the client reads now, without waiting.
    std::string client_reads()
    {
        std::string got;
        char buffer[16384];
        std::size_t count = 0;
        // Stops at the first read that brings nothing, be it an empty socket, a close or an error,
        // without telling them apart. The queue is cleared afterwards so that this does not colour
        // a later SSL_get_error.
        while (SSL_read_ex(client_.get(), buffer, sizeof buffer, &count) == 1)
            got.append(buffer, count);
        ERR_clear_error();
        return got;
    }

private:
    std::unique_ptr<serve::session_maker> maker_;
    std::unique_ptr<connection_session> session_;
    std::unique_ptr<SSL_CTX, ctx_free_> client_ctx_;
    std::unique_ptr<SSL, ssl_free_> client_;
    int server_fd_ = -1;
    int client_fd_ = -1;
};

// A fatal failure in SetUp keeps the test body from running, so no test here starts without its
// certificates.
class tls_session : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pki().made()) << pki().failure(); }
};

TEST_F(tls_session, carries_a_request_and_a_long_answer_then_ends_in_order)
{
    tls_pair pair(server_settings());
    ASSERT_TRUE(pair.ready());
    ASSERT_EQ(pair.handshake(), session_step::done);
    EXPECT_EQ(SSL_version(pair.client()), TLS1_3_VERSION);

    char buffer[256];
    std::size_t count = 0;
    EXPECT_EQ(pair.server().read(buffer, sizeof buffer, count), session_step::want_read);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    std::size_t written = 0;
    ASSERT_EQ(SSL_write_ex(pair.client(), request.data(), request.size(), &written), 1);
    ASSERT_EQ(pair.server().read(buffer, sizeof buffer, count), session_step::done);
    EXPECT_EQ(std::string(buffer, count), request);

    // Far more than the socket holds: the server's writes stop at
    // want_write until the client reads, and go on from where they were.
    std::string answer;
    // Builds just over 1 MiB. The lines are numbered, so a chunk lost, repeated or out of order
    // shows in the comparison at the end.
    for (int i = 0; answer.size() < 1 << 20; ++i)
        answer += "kelvix_temperature_celsius{index=\"" + std::to_string(i) + "\"} 41.5\n";
    std::size_t sent = 0;
    std::string received;
    int stalls = 0;
    for (int turn = 0; turn < 10000 && received.size() < answer.size(); ++turn) {
        // The server writes until the socket is full, then the client reads.
        while (sent < answer.size()) {
            std::size_t moved = 0;
            // After want_write, sent has not moved, so the next turn offers the same pointer and
            // length again, which is what OpenSSL asks of a retried write by default. If 300000
            // bytes have gone, the retry starts at byte 300000.
            const session_step step = pair.server().write(answer.data() + sent, answer.size() - sent, moved);
            ASSERT_TRUE(step == session_step::done || step == session_step::want_write) << static_cast<int>(step);
            if (step == session_step::want_write) {
                ++stalls;
                break;
            }
            EXPECT_GT(moved, 0u);
            sent += moved;
        }
        received += pair.client_reads();
    }
    EXPECT_GT(stalls, 0) << "the socket never filled: the test did not reach want_write";
    ASSERT_EQ(received.size(), answer.size());
    // EXPECT_EQ would print both strings, a megabyte each, on a mismatch.
    EXPECT_TRUE(received == answer);

    ASSERT_EQ(SSL_shutdown(pair.client()), 0); // close_notify sent, the server's not yet come
    EXPECT_EQ(pair.server().read(buffer, sizeof buffer, count), session_step::closed);
    pair.server().shut_down();
    EXPECT_EQ(SSL_shutdown(pair.client()), 1) << "the server's close_notify did not come";
}

TEST_F(tls_session, plain_http_fails_the_handshake_and_gets_nothing_back)
{
    tls_pair pair(server_settings());
    ASSERT_TRUE(pair.ready());
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Written to the bare descriptor, past the client's SSL. The bytes wait in the socket before
    // the server's first step, so a single handshake() call is enough to fail.
    ASSERT_EQ(write(pair.client_fd(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(pair.server().handshake(), session_step::failed);
    pair.server().shut_down(); // harmless after a failure: nothing is sent
    char byte;
    // -1 with EAGAIN means the pair is open and empty: a returned 1 would be a byte of an answer
    // or alert, 0 a closed end.
    EXPECT_EQ(recv(pair.client_fd(), &byte, 1, MSG_DONTWAIT), -1) << "the server sent something back";
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(tls_session, the_socket_stays_the_callers_after_the_session)
{
    tls_pair pair(server_settings());
    ASSERT_TRUE(pair.ready());
    pair.drop_session();
    EXPECT_NE(fcntl(pair.server_fd(), F_GETFD), -1) << "the session closed the descriptor it was given";
}

TEST_F(tls_session, versions_outside_min_and_max_are_refused)
{
    tls_settings only_13 = server_settings();
    only_13.min_version = TLS1_3_VERSION;
    tls_pair refused(only_13, {shown::none, TLS1_2_VERSION});
    ASSERT_TRUE(refused.ready());
    EXPECT_EQ(refused.handshake(), session_step::failed);

    // TLS 1.1 only where the file asks for it.
    tls_pair by_default(server_settings(), {shown::none, 0, true});
    ASSERT_TRUE(by_default.ready());
    EXPECT_EQ(by_default.handshake(), session_step::failed);
    tls_settings from_10 = server_settings();
    from_10.min_version = TLS1_VERSION;
    tls_pair old_client(from_10, {shown::none, 0, true});
    ASSERT_TRUE(old_client.ready());
    ASSERT_EQ(old_client.handshake(), session_step::done);
    EXPECT_EQ(SSL_version(old_client.client()), TLS1_1_VERSION);

    tls_settings up_to_12 = server_settings();
    up_to_12.max_version = TLS1_2_VERSION;
    tls_pair capped(up_to_12);
    ASSERT_TRUE(capped.ready());
    ASSERT_EQ(capped.handshake(), session_step::done);
    EXPECT_EQ(SSL_version(capped.client()), TLS1_2_VERSION);
}

TEST_F(tls_session, cipher_suites_and_curves_decide_what_tls_1_2_agrees_on)
{
    tls_settings settings = server_settings();
    // OpenSSL's cipher list covers TLS 1.2 and below; 1.3 suites are chosen apart from it, so
    // without this limit the list would decide nothing.
    settings.max_version = TLS1_2_VERSION;
    // Neither is what OpenSSL picks by itself (AES-256-GCM, X25519); the
    // server's order wins.
    settings.ciphers = {"ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-AES256-GCM-SHA384"};
    settings.curves = {"P-384"};
    tls_pair pair(settings);
    ASSERT_TRUE(pair.ready());
    ASSERT_EQ(pair.handshake(), session_step::done);
    EXPECT_STREQ(SSL_get_cipher_name(pair.client()), "ECDHE-ECDSA-CHACHA20-POLY1305");
    EXPECT_EQ(SSL_get_negotiated_group(pair.client()), NID_secp384r1);

    // Same two suites, but the client's default order has AES-256-GCM ahead of CHACHA20, so the
    // result turns round.
    settings.prefer_server_cipher_suites = false; // the client's order wins
    tls_pair client_first(settings);
    ASSERT_TRUE(client_first.ready());
    ASSERT_EQ(client_first.handshake(), session_step::done);
    EXPECT_STREQ(SSL_get_cipher_name(client_first.client()), "ECDHE-ECDSA-AES256-GCM-SHA384");

    // A suite the client does not offer is not agreed on.
    settings.ciphers = {"ECDHE-ECDSA-AES128-SHA"};
    tls_pair other(settings);
    ASSERT_TRUE(other.ready());
    // Must come before the handshake, since the list goes out in the client's first message. With
    // the server limited to 1.2, there is no 1.3 suite to fall back on.
    SSL_set_cipher_list(other.client(), "ECDHE-ECDSA-AES256-GCM-SHA384");
    EXPECT_EQ(other.handshake(), session_step::failed);
}

TEST_F(tls_session, each_client_certificate_mode_admits_what_it_should)
{
    struct mode_case {
        client_auth mode;
        shown certificate;
        bool admitted;
    };
    // The stranger's rows tell checking from not checking: request and require_any admit a
    // self-signed certificate, while the two verifying modes refuse it. The rows with no
    // certificate tell asking from requiring.
    const mode_case cases[] = {
        {client_auth::none, shown::none, true},
        {client_auth::none, shown::stranger, true},
        {client_auth::request, shown::none, true},
        {client_auth::request, shown::stranger, true},
        {client_auth::require_any, shown::none, false},
        {client_auth::require_any, shown::stranger, true},
        {client_auth::verify_if_given, shown::none, true},
        {client_auth::verify_if_given, shown::signed_by_ca, true},
        {client_auth::verify_if_given, shown::stranger, false},
        {client_auth::require_and_verify, shown::none, false},
        {client_auth::require_and_verify, shown::signed_by_ca, true},
        {client_auth::require_and_verify, shown::stranger, false},
    };
    for (const mode_case& c : cases) {
        tls_settings settings = server_settings();
        settings.client_auth_type = c.mode;
        if (c.mode != client_auth::none)
            settings.client_ca_file = pki().ca().string();
        // Both versions, as a refusal shows at different points: a 1.2 client learns of it before
        // its handshake ends, a 1.3 client may already be done. The 12 rows make 24 handshakes.
        for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            tls_pair pair(settings, {c.certificate, version});
            ASSERT_TRUE(pair.ready());
            EXPECT_EQ(pair.handshake(), c.admitted ? session_step::done : session_step::failed)
                << "mode " << static_cast<int>(c.mode) << ", certificate " << static_cast<int>(c.certificate)
                << ", version " << std::hex << version;
        }
    }
}

// The host ignores SIGPIPE, but a session must not depend on it: a peer that
// goes away mid-answer makes a write fail, never a signal.
TEST_F(tls_session, writing_to_a_peer_gone_away_fails_without_sigpipe)
{
    // The threadsafe style runs the test binary afresh for the child, so the child goes through
    // SetUp and makes its own certificates.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code tells what happened: 0 when a write reported failed, 2 when the pair
    // or its handshake did not come up, 3 when 1000 writes passed without a failure. Death by
    // SIGPIPE is no exit at all, so ExitedWithCode(0) rejects it too.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            tls_pair pair(server_settings());
            if (!pair.ready() || pair.handshake() != session_step::done)
                std::_Exit(2);
            pair.close_client();
            const std::string chunk(65536, 'x');
            for (int i = 0; i < 1000; ++i) {
                std::size_t moved = 0;
                const session_step step = pair.server().write(chunk.data(), chunk.size(), moved);
                if (step == session_step::failed) {
                    // Runs before the exit with 0, so a signal raised by shutting down a broken
                    // connection would fail the test as well.
                    pair.server().shut_down();
                    std::_Exit(0);
                }
            }
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelvix::host::test
