// The server's hooks for TLS and credentials, driven by test doubles in
// this process: every byte goes through the session the maker opens, and a
// pending credential check parks its request until the verdict comes.
#include "serve/http_service.h"
#include "serve/reading_store.h"
#include "support/raw_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::serve {
namespace {

using kelvix::host::test::one_answer;
using kelvix::host::test::raw_answer;
using kelvix::host::test::raw_client;
using kelvix::host::test::split_answers;

// A "TLS" whose handshake is the client's "HELLO\n" and whose records are
// the bytes as they are; it counts what passes.
struct session_counts {
    // Atomic because the service counts while the test's own thread waits for answers and then
    // reads the totals.
    std::atomic<int> opened{0};
    std::atomic<long> bytes_read{0};
    std::atomic<int> shut_down{0};
};

// Turns the results of recv and send into session steps, with EAGAIN as the sign to try again
// later. It never closes the descriptor, which it only borrows.
class greeting_session final : public connection_session {
public:
    greeting_session(int fd, session_counts& counts) : fd_(fd), counts_(counts) {}
    // Can be called again after want_read: greeted_ keeps what has arrived, so the next call goes
    // on from there.
    session_step handshake() override
    {
        while (greeted_.size() < 6) {
            char c;
            // One byte at a time, so that whatever follows the six greeting bytes stays in the
            // socket for read().
            const ssize_t n = recv(fd_, &c, 1, 0);
            if (n == 0)
                return session_step::closed;
            if (n < 0)
                return errno == EAGAIN ? session_step::want_read : session_step::failed;
            greeted_ += c;
        }
        return greeted_ == "HELLO\n" ? session_step::done : session_step::failed;
    }
    // The count is set only when the step is done; on the other results the caller's value stays
    // as it was.
    session_step read(char* buffer, std::size_t size, std::size_t& count) override
    {
        const ssize_t n = recv(fd_, buffer, size, 0);
        if (n == 0)
            return session_step::closed;
        if (n < 0)
            return errno == EAGAIN ? session_step::want_read : session_step::failed;
        count = static_cast<std::size_t>(n);
        counts_.bytes_read += n;
        return session_step::done;
    }
    session_step write(const char* data, std::size_t size, std::size_t& count) override
    {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the test process. A short send is still done, with count
        // telling how much went.
        const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN ? session_step::want_write : session_step::failed;
        count = static_cast<std::size_t>(n);
        return session_step::done;
    }
    void shut_down() override
    {
        ++counts_.shut_down;
        // Ends the sending direction only: the client sees the end of the stream, while the
        // descriptor stays open.
        shutdown(fd_, SHUT_WR);
    }

private:
    int fd_;
    session_counts& counts_;
    std::string greeted_;
};

class greeting_maker final : public session_maker {
public:
    explicit greeting_maker(session_counts& counts) : counts_(counts) {}
    // The handle is the socket's descriptor in a wider type. The caller owns the session; all
    // sessions share the maker's counts.
    std::unique_ptr<connection_session> open(std::uintptr_t handle) override
    {
        ++counts_.opened;
        return std::make_unique<greeting_session>(static_cast<int>(handle), counts_);
    }

private:
    session_counts& counts_;
};

// "Basic now": allowed at once; "Basic later": pending, then allowed from
// another thread; "Basic later-no": pending, then refused; anything else
// refused at once.
class scripted_users final : public credential_check {
public:
    // Destroying a joinable std::thread terminates the program, and the threads still use wake_,
    // mutex_ and finished_, so they are joined before the members go.
    ~scripted_users() override
    {
        for (std::thread& t : checkers_)
            t.join();
    }
    // Has to come before the first pending check, since a checker thread calls wake_ and an empty
    // std::function throws.
    void set_wake(std::function<void()> wake) override { wake_ = std::move(wake); }
    verdict check(std::string_view authorization, std::uint64_t ticket) override
    {
        if (authorization == "Basic now")
            return verdict::allowed;
        if (authorization != "Basic later" && authorization != "Basic later-no")
            return verdict::refused;
        // The view doesn't own its text, so the thread gets a bool worked out now instead of the
        // view.
        const bool allowed = authorization == "Basic later";
        checkers_.emplace_back([this, ticket, allowed] {
            // The delay keeps the verdict out until after check() has returned pending.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            {
                // The verdict is stored before the wake, so collect() finds it, and the lock is
                // released first, so a wake that led straight to collect() wouldn't deadlock.
                std::lock_guard<std::mutex> lock(mutex_);
                finished_.emplace_back(ticket, allowed);
            }
            wake_();
        });
        return verdict::pending;
    }
    std::vector<std::pair<std::uint64_t, bool>> collect() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swaps in an empty list, so a verdict is handed out once.
        return std::exchange(finished_, {});
    }

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, bool>> finished_;
    std::vector<std::thread> checkers_;
};

std::string get(const std::string& path, const std::string& authorization = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") + "\r\n";
}

class secured_server : public ::testing::Test {
protected:
    void serve(connection_security security)
    {
        service = std::make_unique<http_service>(store, "<p>page</p>", std::move(security));
        std::string error;
        // Port 0 lets the system pick a free port, which the tests read back with port().
        ASSERT_TRUE(service->bind(listen_address{"127.0.0.1", 0}, error)) << error;
        service->start();
    }
    // Declared before the service, so it is destroyed after the service that uses it.
    reading_store store{10};
    std::unique_ptr<http_service> service;
};

TEST_F(secured_server, every_byte_goes_through_the_session_after_its_handshake)
{
    session_counts counts;
    connection_security security;
    security.tls = std::make_unique<greeting_maker>(counts);
    serve(std::move(security));

    raw_client client(service->port());
    // Greeting and request go out together, so a handshake that read too far would swallow part of
    // the request.
    ASSERT_TRUE(client.send_all("HELLO\n" + get("/readings.json")));
    const std::vector<raw_answer> answers = split_answers(client.receive(5, one_answer));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(counts.opened, 1);
    // The six greeting bytes are not in this count, because handshake() takes them without
    // counting.
    EXPECT_EQ(counts.bytes_read, static_cast<long>(get("/readings.json").size()));

    // A failed handshake closes the connection unanswered; a refusal ends
    // the session in order.
    raw_client stranger(service->port());
    // Its first six bytes, "GET / ", fill the greeting without matching it, so the handshake
    // fails.
    ASSERT_TRUE(stranger.send_all("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(stranger.receive(5), "");
    raw_client refused(service->port());
    ASSERT_TRUE(refused.send_all("HELLO\nnonsense\r\n\r\n"));
    EXPECT_EQ(split_answers(refused.receive(5)).at(0).status, 400);
    EXPECT_GE(counts.shut_down, 1);
}

TEST_F(secured_server, credentials_are_checked_and_a_pending_check_parks_its_request)
{
    connection_security security;
    security.users = std::make_unique<scripted_users>();
    serve(std::move(security));

    struct auth_case {
        const char* authorization;
        int status;
    };
    // No maker is set here, so the clients send no greeting. The two "later" rows must end like
    // their immediate counterparts, only after the wait.
    for (const auth_case& c : {auth_case{"", 401},
                               {"Basic wrong", 401},
                               {"Basic now", 200},
                               {"Basic later", 200},
                               {"Basic later-no", 401}}) {
        SCOPED_TRACE(c.authorization);
        raw_client client(service->port());
        ASSERT_TRUE(client.send_all(get("/readings.json", c.authorization)));
        const std::vector<raw_answer> answers = split_answers(client.receive(5, one_answer));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(answers[0].headers.at("www-authenticate"), "Basic realm=\"kelvix\"");
        }
    }

    // Pipelined behind a parked request, the next waits its turn.
    raw_client client(service->port());
    // The second request's credentials would pass at once while the first waits some 200 ms, so
    // 200 before 404 shows that answers keep the order of the requests.
    ASSERT_TRUE(client.send_all(get("/readings.json", "Basic later") + get("/nope", "Basic now")));
    const std::vector<raw_answer> answers =
        split_answers(client.receive(5, [](const std::string& r) { return split_answers(r).size() == 2; }));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[1].status, 404);
}

TEST_F(secured_server, stop_returns_at_once_with_a_check_pending)
{
    connection_security security;
    security.users = std::make_unique<scripted_users>();
    serve(std::move(security));
    raw_client client(service->port());
    ASSERT_TRUE(client.send_all(get("/readings.json", "Basic later")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // parked by then, mostly
    // About 150 ms of the checker's 200 remain at this point. Its thread is joined later, when the
    // credential check is destroyed.
    service->stop();
    EXPECT_TRUE(client.closed_by_server(5));
}

} // namespace
} // namespace kelvix::host::serve
