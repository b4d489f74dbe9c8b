// kelvix-host --serve against clients that mean it harm: slow, silent,
// flooding, smuggling, or many at once, on raw loopback sockets from this
// process (127.0.0.2.. stand for other machines). Under each attack a
// scrape must still be answered within 2 s, a bounded wait that fails
// when the server is held up.
#include "support/raw_client.h"
#include "support/served_host.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The bounded wait for a scrape under attack.
double scrape_wait()
{
    // The scale stretches the limit on slow machines or builds: a scale of 1 gives 2 s, a scale of
    // 3 gives 6 s.
    return 2 * wait_scale();
}

// A scrape from `source` gets a whole, well-formed exposition in time.
::testing::AssertionResult scrape_answered(int port, const std::string& source = "127.0.0.1")
{
    // Status and body are both judged, so a 200 with a cut or garbled exposition fails too. The
    // failure message carries only the status: one that reports 200 means the body was malformed.
    const raw_answer answer = scrape(port, "/metrics", scrape_wait(), source);
    if (answer.status == 200 && well_formed_exposition(answer.body))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the scrape from " << source << " got status " << answer.status;
}

// `more` must be whole header lines, each with its own "\r\n", because the last "\r\n" added here
// is the blank line that ends the head. A body, or a further request, is appended by the caller
// after the returned text.
std::string request(const std::string& method, const std::string& path, const std::string& more = "")
{
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n";
}

// Sends one byte of a never-ending header to each client every half
// second until stopped, as a slowloris attack does.
class slowloris {
public:
    // Opens `per_source` connections from each source: three sources at 40 each make 120 clients.
    slowloris(int port, const std::vector<std::string>& sources, int per_source)
    {
        for (const std::string& source : sources)
            for (int i = 0; i < per_source; ++i)
                clients_.emplace_back(port, source);
        // The X-A line is left without its line end, so every byte sent later lengthens the same
        // header and the request never completes.
        for (raw_client& c : clients_)
            c.send_all("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: ");
        // Started last, once the vector has its final size: the thread walks clients_ without a
        // lock, so no client may be added or removed from here on.
        sender_ = std::thread([this] {
            while (!stop_) {
                // The result of each send is ignored, so a client that the server has already
                // dropped does not end the sending for the others.
                for (raw_client& c : clients_)
                    c.send_all("a", 0.01);
                // The stop flag is looked at once per round, so the destructor can wait half a
                // second or slightly longer for the thread to end.
                std::this_thread::sleep_for(500ms);
            }
        });
    }
    ~slowloris()
    {
        // The flag must be set before the join, or the join would never return. The join in turn
        // must come before the members go: the thread still uses clients_, and destroying a
        // joinable std::thread terminates the process.
        stop_ = true;
        sender_.join();
    }
    // Hands out the same vector that the sender thread walks; callers may wait on the clients but
    // must not resize it.
    std::vector<raw_client>& clients() { return clients_; }

private:
    std::vector<raw_client> clients_;
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

// Enough descriptors in this process for a flood of connections.
void raise_descriptor_limit()
{
    // A process may raise its soft limit as far as the hard one without privilege. The flood of
    // silent connections holds up to 2300 sockets open in this process, more than the common soft
    // limit of 1024.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(host_serve_hostile, slowloris_clients_hold_up_no_scrape_and_sigterm_ends_it_at_once)
{
    served_host host(two_cores_and_a_gpu, {"--interval", "0.2"});
    ASSERT_TRUE(host.ready());
    // 80 from elsewhere, 40 from the scraper's own address.
    slowloris attack(host.port(), {"127.0.0.2", "127.0.0.3", "127.0.0.1"}, 40);
    // Eight rounds with 250 ms between them keep the scraping up for at least 2 s, long enough for
    // the slow clients to send several more bytes meanwhile.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(scrape_answered(host.port())) << "scrape " << i;
        EXPECT_TRUE(scrape_answered(host.port(), "127.0.0.4")) << "scrape " << i;
        std::this_thread::sleep_for(250ms);
    }
    // `attack` is still alive here, so the host has to end while slow requests are open, not after
    // they have gone away.
    const child_result stopped = host.stop(static_cast<int>(2 * wait_scale()));
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

TEST(host_serve_hostile, a_request_that_takes_too_long_is_cut_off)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    // These clients send a byte every half second, so a timer that restarts with each byte would
    // never close them. Only a limit on the whole request does.
    slowloris attack(host.port(), {"127.0.0.2"}, 4);
    // This one sends nothing at all, which covers a connection on which no request ever begins.
    raw_client idle(host.port());
    ASSERT_TRUE(idle.connected());
    // 10 s for a whole request: the slow ones and the idle one are closed.
    for (raw_client& c : attack.clients())
        EXPECT_TRUE(c.closed_by_server(20));
    EXPECT_TRUE(idle.closed_by_server(20));
    EXPECT_TRUE(scrape_answered(host.port()));
}

TEST(host_serve_hostile, thousands_of_silent_connections_hold_up_no_scrape)
{
    raise_descriptor_limit();
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    // From ports of their own below the system's range (see
    // connect_without_waiting).
    std::vector<int> silent;
    for (int i = 0; i < 2000; ++i) {
        const int fd = connect_without_waiting(host.port(), "127.0.0." + std::to_string(2 + i % 8), 20000 + i / 8);
        ASSERT_GE(fd, 0) << "connection " << i;
        silent.push_back(fd);
    }
    // And some from the scraper's own address.
    for (int i = 0; i < 300; ++i)
        silent.push_back(connect_without_waiting(host.port(), "127.0.0.1", 21000 + i));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(scrape_answered(host.port())) << "scrape " << i;
        EXPECT_TRUE(scrape_answered(host.port(), "127.0.0.200")) << "scrape " << i;
    }
    for (const int fd : silent)
        if (fd >= 0)
            close(fd);
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

TEST(host_serve_hostile, floods_of_header_lines_and_bodies_are_cut_off_in_bounded_memory)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    // VmHWM is the peak resident size, which does not fall when memory is freed. One look after
    // all the floods therefore catches a peak reached during any of them.
    const long before_kib = serving_host_status_kib(host.port(), "VmHWM");
    ASSERT_GT(before_kib, 0);
    struct flood {
        const char* label;
        std::string start;
        std::string repeated; // sent over and over after the start
        int status;
    };
    // Each row has its own way to grow without end and the status that must stop it: 431 for
    // headers, 414 for the request line, 400 for a body. "1000" is hexadecimal for 4096, the
    // length of the chunk data that follows, so the chunks themselves are valid and the refusal is
    // for sending a body at all. That also puts the POST at 400 here, where a POST with an empty
    // body gets 405.
    const flood floods[] = {
        {"many header lines", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X: 1\r\n", 431},
        {"one endless line", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ", std::string(4096, 'x'), 431},
        {"an endless request line", "GET /", std::string(4096, 'x'), 414},
        {"a chunked body", request("POST", "/metrics", "Transfer-Encoding: chunked\r\n"),
         "1000\r\n" + std::string(4096, 'c') + "\r\n", 400},
        {"a chunked GET", request("GET", "/metrics", "Transfer-Encoding: chunked\r\n"),
         "1000\r\n" + std::string(4096, 'c') + "\r\n", 400},
    };
    for (const flood& f : floods) {
        SCOPED_TRACE(f.label);
        // Eight at once, each sending up to 16 MiB while the server reads.
        std::vector<std::thread> senders;
        // Counted by eight threads at once, hence atomic, and compared only after they are joined.
        std::atomic<int> refused{0};
        for (int i = 0; i < 8; ++i) {
            // The lambda holds references to `f`, `refused` and the host; the joins at the end of
            // this loop's body keep them valid for as long as a thread runs.
            senders.emplace_back([&] {
                raw_client client(host.port(), "127.0.0.2");
                std::string chunk;
                // Small pieces are gathered into sends of about 64 KiB: "X: 1\r\n" is repeated
                // 10923 times to make 65538 bytes, a 4096 byte piece 16 times to make 65536.
                while (chunk.size() < 65536)
                    chunk += f.repeated;
                bool sending = client.send_all(f.start);
                // 256 sends of 64 KiB make the 16 MiB. A failed send ends the loop early, which is
                // what a server that closes on the client brings about.
                for (int sent = 0; sending && sent < 256; ++sent)
                    sending = client.send_all(chunk, 2);
                // The answer is looked for even after a failed send, since the refusal may have
                // arrived while the flood was still going out.
                const std::vector<raw_answer> answers = split_answers(client.receive(5, one_answer));
                if (!answers.empty() && answers[0].status == f.status)
                    ++refused;
            });
        }
        // Asked while the senders are running; the same check after the joins shows that the
        // server has come through the flood.
        EXPECT_TRUE(scrape_answered(host.port()));
        for (std::thread& s : senders)
            s.join();
        EXPECT_EQ(refused, 8);
        EXPECT_TRUE(scrape_answered(host.port()));
    }
    const long after_kib = serving_host_status_kib(host.port(), "VmHWM");
    // The allowance is 16 MiB over all five floods, while the eight senders of a single flood may
    // offer 128 MiB. A server that stored what it was sent would go well past it.
    EXPECT_LT(after_kib, before_kib + 16 * 1024) << before_kib << " KiB before, at most " << after_kib << " KiB since";
    std::printf("host_serve_hostile: resident at most %ld KiB before the floods, %ld KiB after\n", before_kib,
                after_kib);
}

TEST(host_serve_hostile, a_client_that_never_reads_its_answers_is_cut_off_in_bounded_memory)
{
    served_host host(two_cores_and_a_gpu, {"--interval", "0.2"});
    ASSERT_TRUE(host.ready());
    // Its only use is compiled out under AddressSanitizer, where it would otherwise raise an
    // unused variable warning.
    [[maybe_unused]] const long before_kib = serving_host_status_kib(host.port(), "VmHWM");
    // The rounds (every 0.2 s) hold files open for a moment: the fewest of
    // a few counts is what the server itself holds.
    const auto settled_descriptors = [&] {
        // Five counts, 20 ms apart, span about 80 ms, less than the 200 ms between rounds, so some
        // of them should fall where no round has files open.
        long fewest = serving_host_descriptors(host.port());
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(20ms);
            fewest = std::min(fewest, serving_host_descriptors(host.port()));
        }
        return fewest;
    };
    // Taken before the greedy clients connect; the end of the test waits for the count to come
    // back to exactly this figure.
    const long descriptors = settled_descriptors();
    ASSERT_GT(descriptors, 0);
    // Requests pipelined without end, answers never taken: the server stops
    // reading once an answer waits, and drops the client 10 s on (its end
    // cannot reach the client behind the answers it never took; the
    // server's descriptors tell).
    std::vector<raw_client> greedy;
    std::string requests;
    // Each request is 35 bytes, so about 7490 of them fill the 256 KiB. At 7 KiB an answer, one
    // client asks for some 51 MiB, far more than the memory limit below would let the server
    // queue.
    while (requests.size() < 256 * 1024)
        requests += request("GET", "/"); // 7 KiB each
    for (int i = 0; i < 8; ++i) {
        greedy.emplace_back(host.port(), "127.0.0.2");
        // The result is not checked: once the server stops reading, the rest of the requests may
        // never be taken.
        greedy.back().send_all(requests, 1);
    }
    EXPECT_TRUE(scrape_answered(host.port()));
    // Shows that all eight connections are still held at this point; without it the wait below
    // could succeed at once and prove nothing. More than eight is allowed for, as a round may have
    // files open at that moment.
    EXPECT_GE(serving_host_descriptors(host.port()), descriptors + 8);
    // Twice the 10 s after which the server drops such a client.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    long held = settled_descriptors();
    while (held > descriptors && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        held = settled_descriptors();
    }
    // Equality also catches a count that has fallen below the starting one, not just connections
    // left open.
    EXPECT_EQ(held, descriptors);
    EXPECT_TRUE(scrape_answered(host.port()));
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps the answers' freed memory in its quarantine.)
    EXPECT_LT(serving_host_status_kib(host.port(), "VmHWM"), before_kib + 16 * 1024);
#endif
}

TEST(host_serve_hostile, range_is_ignored_and_the_whole_body_sent)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    // Builds "bytes=0-,0-0,0-1," and so on up to "0-999": 1001 ranges that all overlap at the
    // first byte. Served literally, they would need a large multipart answer from one small
    // request.
    std::string ranges = "Range: bytes=0-";
    for (int i = 0; i < 1000; ++i)
        ranges += ",0-" + std::to_string(i);
    raw_client client(host.port());
    ASSERT_TRUE(client.send_all(request("GET", "/history.json", ranges + "\r\n")));
    const std::vector<raw_answer> answers = split_answers(client.receive(5, one_answer));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    // A body cut to a range would not parse as JSON, so this checks that it is whole.
    EXPECT_TRUE(json::accept(answers[0].body)) << answers[0].body.substr(0, 200);
    EXPECT_EQ(answers[0].headers.count("content-range"), 0u);
}

TEST(host_serve_hostile, pipelined_requests_are_answered_in_order_and_a_half_close_still_gets_its_answers)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    raw_client client(host.port());
    ASSERT_TRUE(client.send_all(request("GET", "/metrics") + request("HEAD", "/readings.json") +
                                request("GET", "/nope") + request("GET", "/readings.json")));
    // Closes only the sending side; the client can still receive, and the server must not take the
    // end of input as a reason to drop answers it owes.
    client.shut_down_writing();
    const std::string received = client.receive(5 * wait_scale()); // to the server's close
    // The flags follow the order of the requests and mark the HEAD, whose answer has headers but
    // no body. Without the mark, the start of the next answer could be taken for its body.
    const std::vector<raw_answer> answers = split_answers(received, {false, true, false, false});
    ASSERT_EQ(answers.size(), 4u) << received.substr(0, 400);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_TRUE(well_formed_exposition(answers[0].body));
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_EQ(answers[1].headers.at("content-type"), "application/json");
    // The 404 must not end the connection, as the request after it is still to be answered.
    EXPECT_EQ(answers[2].status, 404);
    EXPECT_EQ(answers[3].status, 200);
    EXPECT_TRUE(json::accept(answers[3].body));
}

TEST(host_serve_hostile, a_body_is_refused_and_never_run_as_a_request)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    // A complete request of 48 bytes, placed where the outer request's body goes. If the server
    // answered the outer request and read on, these bytes would earn a second answer.
    const std::string smuggled = request("GET", "/readings.json");
    // Three ways to frame the body: a plain length, an empty chunked body with the request after
    // it, and two lengths that disagree. In the last, a reader that believes 0 sees a new request
    // where one that believes 48 sees a body.
    for (const std::string& attempt :
         {request("GET", "/metrics", "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") + smuggled,
          request("GET", "/metrics", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n" + smuggled,
          request("GET", "/metrics",
                  "Content-Length: 0\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n") +
              smuggled}) {
        SCOPED_TRACE(attempt);
        raw_client client(host.port());
        ASSERT_TRUE(client.send_all(attempt));
        const std::string received = client.receive(5 * wait_scale()); // to the server's close
        const std::vector<raw_answer> answers = split_answers(received);
        // Exactly one answer: a second would mean that the hidden request was run.
        ASSERT_EQ(answers.size(), 1u) << received;
        EXPECT_EQ(answers[0].status, 400);
        // After a refused body the server cannot rely on where the next request starts, so the
        // connection has to end with the answer.
        EXPECT_EQ(answers[0].headers.at("connection"), "close");
    }
}

TEST(host_serve_hostile, a_foreign_host_is_refused_against_dns_rebinding)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp", "--allow-host", "sensors.dc.example"});
    ASSERT_TRUE(host.ready());
    struct host_case {
        std::string head;
        int status;
    };
    const std::string port = std::to_string(host.port());
    // The second row has an acceptable Host header but a foreign name in the request target, and
    // the target decides. HTTP/1.0 does not require a Host, so its absence is accepted. The last
    // two rows show that an allowed name matches whatever its case but only as a whole: allowing
    // sensors.dc.example does not let dc.example in.
    const host_case cases[] = {
        {"GET /readings.json HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n\r\n", 421},
        {"GET http://attacker.example/readings.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421},
        {"GET /readings.json HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200},
        {"GET /readings.json HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n", 200},
        {"GET /readings.json HTTP/1.0\r\n\r\n", 200},
        // A DNS alias the scrapers use, given with --allow-host.
        {"GET /readings.json HTTP/1.1\r\nHost: Sensors.DC.example:" + port + "\r\n\r\n", 200},
        {"GET /readings.json HTTP/1.1\r\nHost: dc.example\r\n\r\n", 421},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.head);
        raw_client client(host.port());
        ASSERT_TRUE(client.send_all(c.head));
        const std::vector<raw_answer> answers = split_answers(client.receive(5, one_answer));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, c.status);
        // A refusal must be plain text and carry none of the readings, or the foreign page would
        // still get what it asked for.
        if (c.status != 200) {
            EXPECT_EQ(answers[0].headers.at("content-type"), "text/plain; charset=utf-8");
            EXPECT_EQ(answers[0].body.find("\"sensors\""), std::string::npos);
        }
    }
}

// Returns the decompressed text, or an empty string if the stream is damaged, cut short or larger
// than 1 MiB once inflated. No partial text is passed on.
std::string gunzipped(const std::string& body)
{
    std::string inflated(1 << 20, '\0');
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper, so a body in bare zlib
    // format under a gzip label would fail.
    inflateInit2(&stream, 16 + MAX_WBITS);
    // zlib's next_in is not const by default; inflate only reads through it, so casting the const
    // away changes nothing in `body`.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
    stream.avail_out = static_cast<uInt>(inflated.size());
    // Z_FINISH asks for everything in one call, which works because the whole input and the full
    // output buffer are already in place.
    const int status = inflate(&stream, Z_FINISH);
    inflated.resize(stream.total_out);
    inflateEnd(&stream);
    return status == Z_STREAM_END ? inflated : std::string();
}

TEST(host_serve_hostile, answers_carry_the_security_headers_and_gzip_when_asked)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    raw_client client(host.port());
    ASSERT_TRUE(
        client.send_all(request("GET", "/") + request("GET", "/metrics", "Accept-Encoding: gzip\r\n") +
                        request("POST", "/metrics", "Content-Length: 0\r\n") +
                        request("GET", "/metrics",
                                "Accept-Encoding: gzip\r\nAccept: application/openmetrics-text; version=1.0.0\r\n")));
    // Reads on until four whole answers have come. Stopping at the first one would lose the rest,
    // and waiting for a close would run to the time limit on a connection that stays open.
    const std::vector<raw_answer> answers =
        split_answers(client.receive(5, [](const std::string& r) { return split_answers(r).size() == 4; }));
    ASSERT_EQ(answers.size(), 4u);
    // Covers the 405 as well as the three successes: these two headers belong on errors too.
    for (const raw_answer& a : answers) {
        EXPECT_EQ(a.headers.at("x-content-type-options"), "nosniff");
        EXPECT_EQ(a.headers.at("cache-control"), "no-store");
    }
    const raw_answer& page = answers[0];
    EXPECT_EQ(page.headers.at("x-frame-options"), "DENY");
    EXPECT_EQ(page.headers.at("referrer-policy"), "no-referrer");
    const std::string& policy = page.headers.at("content-security-policy");
    for (const char* part :
         {"default-src 'none'", "script-src 'unsafe-inline'", "connect-src 'self'", "frame-ancestors 'none'"})
        EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;

    const raw_answer& metrics = answers[1];
    EXPECT_EQ(metrics.headers.at("content-encoding"), "gzip");
    const std::string text = gunzipped(metrics.body);
    EXPECT_TRUE(well_formed_exposition(text)) << text;
    // The classic format has no end marker, while the OpenMetrics answer below must finish with
    // one. Both come compressed from the same path, so a compressed body kept by path alone would
    // fail one of the two checks.
    EXPECT_EQ(text.find("# EOF"), std::string::npos) << text;

    EXPECT_EQ(answers[2].status, 405);
    EXPECT_EQ(answers[2].headers.at("allow"), "GET, HEAD");

    // Each form has its own compressed body.
    const raw_answer& openmetrics = answers[3];
    EXPECT_EQ(openmetrics.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(openmetrics.headers.at("content-type"), "application/openmetrics-text; version=1.0.0; charset=utf-8");
    const std::string om = gunzipped(openmetrics.body);
    EXPECT_NE(om.find("# UNIT kelvix_temperature_celsius celsius\n"), std::string::npos) << om;
    // "# EOF\n" is six characters. The size is tested first because size() - 6 would wrap round on
    // a shorter text and make substr throw; such a text is compared as it stands.
    EXPECT_EQ(om.size() > 6 ? om.substr(om.size() - 6) : om, "# EOF\n");
}

TEST(host_serve_hostile, forty_keep_alive_clients_asking_every_second_hold_up_no_scrape)
{
    served_host host(two_cores_and_a_gpu, {"--interval", "0.2"});
    ASSERT_TRUE(host.ready());
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> pages;
    for (int i = 0; i < 40; ++i) {
        pages.emplace_back([&, i] {
            // The two remainders split the clients evenly: i % 2 picks the address and i % 4 the
            // path, so each of the four combinations gets ten clients. Every client keeps this one
            // connection for all its requests.
            raw_client client(host.port(), i % 2 ? "127.0.0.1" : "127.0.0.2");
            while (!stop) {
                const bool asked = client.send_all(request("GET", i % 4 < 2 ? "/readings.json" : "/history.json"));
                const std::vector<raw_answer> answers = split_answers(client.receive(5, one_answer));
                // A failed send, a missing answer and a wrong status each count, and one fault in
                // any round fails the test at the end.
                if (!asked || answers.empty() || answers[0].status != 200)
                    ++faults;
                std::this_thread::sleep_for(1s);
            }
        });
    }
    // Ten scrapes 300 ms apart last at least 3 s, so they overlap several rounds of the clients'
    // requests.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(scrape_answered(host.port())) << "scrape " << i;
        std::this_thread::sleep_for(300ms);
    }
    stop = true;
    for (std::thread& p : pages)
        p.join();
    EXPECT_EQ(faults, 0);
}

TEST(host_serve_hostile, metrics_answers_503_until_the_first_reading)
{
    // The first reading takes 1.5 s; the server listens from the start.
    served_host host(two_cores_and_a_gpu + "delay_ms 1500\n", {"--interface", "coretemp"});
    raw_answer first;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Status 0 stands for no answer, as while the host is not yet listening. The loop ends at the
    // first real answer, whatever it is, so a 200 that came too early would be caught below.
    while (first.status == 0 && std::chrono::steady_clock::now() < deadline) {
        first = scrape(host.port(), "/metrics", 1);
        if (first.status == 0)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(first.status, 503);
    // operator[] gives an empty string for a missing header, so if no answer came this fails as a
    // comparison instead of throwing as at() would.
    EXPECT_EQ(first.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_NE(first.body.find("no reading"), std::string::npos) << first.body;
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(scrape(host.port(), "/metrics", 5).status, 200);
}

TEST(host_serve_hostile, failed_accepts_are_logged_and_outlived)
{
    // The preloaded library is given six failures to produce, EMFILE twice among them. In an
    // AddressSanitizer build the runtime would refuse to start with another library loaded ahead
    // of it, hence the option that turns off that check.
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"},
                     {{"LD_PRELOAD", KELVIX_ACCEPT_FAILURE_SHIM},
                      {"KELVIX_ACCEPT_FAILURES", "ENOBUFS,EMFILE,ENFILE,ENOMEM,ECONNABORTED,EMFILE"},
                      {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    // The first connections meet the failures; the server goes on to
    // answer them.
    ASSERT_TRUE(host.ready());
    EXPECT_TRUE(scrape_answered(host.port()));
    // The host is stopped before its error output is searched, so the log is complete by then.
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
    // Each kind once: the second EMFILE, soon after the first, goes unsaid.
    for (const char* kind : {"(ENOBUFS)", "(EMFILE)", "(ENFILE)", "(ENOMEM)", "(ECONNABORTED)"}) {
        const std::size_t said = stopped.err.find(std::string("kelvix-host: cannot accept a connection: "));
        EXPECT_NE(said, std::string::npos) << stopped.err;
        const std::size_t at = stopped.err.find(kind);
        EXPECT_NE(at, std::string::npos) << kind << "\n" << stopped.err;
        // Searches on from just past the first mention, so a repeat is found. If the kind was not
        // there at all, at + 1 wraps to 0, the search finds nothing and only the check above
        // fails.
        EXPECT_EQ(stopped.err.find(kind, at + 1), std::string::npos) << kind << "\n" << stopped.err;
    }
}

} // namespace
} // namespace kelvix::host::test
