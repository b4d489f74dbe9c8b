// kelvix-host --serve with the real module and the stand-in sources: what it
// answers, what it refuses, how it stands up to silent and hostile
// clients, and how it stops. Every server listens on 127.0.0.1 only, on a
// port picked free.
#include "support/exposition_checks.h"
#include "support/fake_sources.h"
#include "support/host_under_test.h"
#include "support/http_probe.h"
#include "support/raw_client.h"
#include "support/served_host.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

// The answer to a HEAD and then one whole answer more.
bool head_then_one_answer(const std::string& received)
{
    // Marking the first answer as one to a HEAD keeps the splitter from taking the next answer's
    // bytes for a body the HEAD's headers may announce. Two answers found means the request sent
    // after the HEAD has been answered too.
    return split_answers(received, {true}).size() >= 2;
}

using json = nlohmann::json;
using kelvix::test::child_process;

// One state of the sources is checked in three forms: exposition lines, the latest readings as
// JSON, and the history. coretemp and nvgpu give values here while speedfan cannot be read, so
// each form is also seen next to a failed source.
TEST(host_serve, answers_each_path_from_the_latest_readings)
{
    served_host host(two_cores_and_a_gpu, {"--interval", "0.2"});
    ASSERT_TRUE(host.ready());

    const http_answer metrics = http_get(host.port(), "/metrics");
    EXPECT_EQ(metrics.status, 200);
    // rfind with position 0 is a prefix test, which leaves the charset parameter open here; the
    // next test compares the whole value.
    EXPECT_EQ(metrics.content_type.rfind("text/plain; version=0.0.4", 0), 0u) << metrics.content_type;
    EXPECT_TRUE(well_formed_exposition(metrics.body)) << metrics.body;
    // Each expected line ends in its newline so the value is matched whole: "55\n" would not be
    // found in a line ending in 55.5. A failed source still gets a line, with kelvix_source_up at
    // 0.
    for (const char* line : {"kelvix_temperature_celsius{source=\"coretemp\",index=\"2\",sensor=\"core 2\"} 41.5\n",
                             "kelvix_temperature_celsius{source=\"nvgpu\",index=\"1\",sensor=\"GPU 0\"} 55\n",
                             "kelvix_load_ratio{source=\"coretemp\",index=\"1\",sensor=\"core 1\"} 0.1\n",
                             "kelvix_source_up{source=\"speedfan\"} 0\n"})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\n" << metrics.body;

    const http_answer readings = http_get(host.port(), "/readings.json");
    EXPECT_EQ(readings.content_type, "application/json");
    const json parsed = json::parse(readings.body);
    ASSERT_EQ(parsed.size(), 3u) << readings.body;
    EXPECT_EQ(parsed[0]["source"], "coretemp");
    // The array counts from 0 and the exposition's index label from 1, so sensors[1] is the "core
    // 2" with index 2 above, at the same 41.5.
    EXPECT_EQ(parsed[0]["sensors"][1]["temperature"], 41.5);
    EXPECT_TRUE(parsed[0]["time"].is_number());
    EXPECT_EQ(parsed[2]["source"], "speedfan");
    // A source that cannot be read keeps its place in the array and carries an error there, which
    // is why the size above is 3 and not 2.
    EXPECT_TRUE(parsed[2]["error"].is_string()) << readings.body;

    const json history = json::parse(http_get(host.port(), "/history.json").body);
    ASSERT_TRUE(history.is_array());
    // How many entries there are depends on how many 0.2 s intervals went by before the request,
    // so only a lower bound holds. It must be an ASSERT, since back() on an empty array is
    // undefined.
    ASSERT_GE(history.size(), 1u);
    EXPECT_EQ(history.back()["temperatures"]["coretemp"], json::array({40, 41.5}));

    const http_answer page = http_get(host.port(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>kelvix temperatures</title>"), std::string::npos);

    for (const char* unknown : {"/nope", "/metrics/extra", "/readings.json.bak"})
        EXPECT_EQ(http_get(host.port(), unknown).status, 404) << unknown;

    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

// What Prometheus 2.x asks every target for.
const char* const prometheus_accept =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
    "text/plain;version=0.0.4;q=0.5,*/*;q=0.1";
// The test below uses these two strings both as the expected header and to choose which checks the
// body gets, so a changed type has to be changed here and not in a single table row.
const char* const openmetrics_type = "application/openmetrics-text; version=1.0.0; charset=utf-8";
const char* const text_type = "text/plain; version=0.0.4; charset=utf-8";

// Only /metrics chooses its format from the Accept header, and so only its Vary names Accept; the
// page and the JSON paths answer the same type whatever is asked for. The refusals, 404 and 405,
// carry no Vary.
TEST(host_serve, every_answer_names_its_own_content_type)
{
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    struct type_case {
        const char* method;
        const char* path;
        std::string accept; // empty: no Accept header
        int status;
        const char* type;
        const char* vary; // null: no Vary
    };
    const std::string om_accept = prometheus_accept;
    const type_case cases[] = {
        {"GET", "/", "", 200, "text/html; charset=utf-8", "Accept-Encoding"},
        {"GET", "/", om_accept, 200, "text/html; charset=utf-8", "Accept-Encoding"},
        {"GET", "/readings.json", "", 200, "application/json", "Accept-Encoding"},
        {"GET", "/history.json", om_accept, 200, "application/json", "Accept-Encoding"},
        {"GET", "/metrics", "", 200, text_type, "Accept, Accept-Encoding"},
        {"GET", "/metrics", "*/*", 200, text_type, "Accept, Accept-Encoding"},
        {"GET", "/metrics", "application/openmetrics-text;q=0", 200, text_type, "Accept, Accept-Encoding"},
        {"GET", "/metrics", om_accept, 200, openmetrics_type, "Accept, Accept-Encoding"},
        {"HEAD", "/metrics", om_accept, 200, openmetrics_type, "Accept, Accept-Encoding"},
        {"HEAD", "/metrics", "", 200, text_type, "Accept, Accept-Encoding"},
        {"GET", "/nope", om_accept, 404, "text/plain; charset=utf-8", nullptr},
        {"POST", "/metrics", om_accept, 405, "text/plain; charset=utf-8", nullptr},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " Accept: " + c.accept);
        raw_client client(host.port());
        const bool head = std::string(c.method) == "HEAD";
        // A HEAD is followed by a GET on the same connection: a body sent
        // after the HEAD's head would be read as the second answer.
        ASSERT_TRUE(client.send_all(std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    (c.accept.empty() ? "" : "Accept: " + c.accept + "\r\n") + "\r\n" +
                                    (head ? "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : "")));
        // For a HEAD the read has to go on until the GET's answer is in as well. Stopping at the
        // first answer could end it at the HEAD's headers, before anything shows whether a body
        // came after them.
        const std::vector<raw_answer> answers =
            split_answers(client.receive(5, head ? head_then_one_answer : one_answer), {head});
        ASSERT_EQ(answers.size(), head ? 2u : 1u);
        // The 404 for /nope cannot be mistaken for the HEAD's own 200, so finding it second shows
        // that the connection stayed in step.
        if (head) {
            EXPECT_EQ(answers[1].status, 404);
        }
        const raw_answer& a = answers[0];
        EXPECT_EQ(a.status, c.status);
        // at() throws if the header is missing, and that too fails the test.
        EXPECT_EQ(a.headers.at("content-type"), c.type);
        if (c.vary) {
            // The "(none)" makes a missing Vary show up as a plain mismatch in the message instead
            // of an exception from at().
            EXPECT_EQ(a.headers.count("vary") ? a.headers.at("vary") : "(none)", c.vary);
        } else {
            EXPECT_EQ(a.headers.count("vary"), 0u);
        }
        // HEAD is looked at first because its rows expect the same types as a GET, yet there is no
        // body for the format checks to read.
        if (head) {
            EXPECT_TRUE(a.body.empty());
        } else if (std::string(c.type) == text_type) {
            EXPECT_TRUE(well_formed_exposition(a.body)) << a.body;
            // "# EOF" ends an OpenMetrics exposition and has no place in the text format, so
            // finding it here would mean the two were mixed up.
            EXPECT_EQ(a.body.find("# EOF"), std::string::npos) << a.body;
        } else if (std::string(c.type) == openmetrics_type) {
            const child_result parsed = openmetrics_parse(a.body);
            EXPECT_TRUE(parsed.exited && parsed.exit_code == 0) << parsed.describe() << a.body;
            // The line ends in 2 for the two cores: --interface coretemp leaves the GPU out.
            EXPECT_NE(parsed.out.find("kelvix_temperature_celsius gauge celsius 2\n"), std::string::npos) << parsed.out;
            const child_result lint = promtool_check(a.body);
            EXPECT_TRUE(clean(lint)) << lint.describe() << a.body;
        }
    }
}

// One server takes all the cases in turn, so harm done by one request would also show in the cases
// after it or in the exit code at the end.
TEST(host_serve, bad_requests_are_refused_and_the_server_goes_on)
{
    served_host host(two_cores_and_a_gpu);
    ASSERT_TRUE(host.ready());
    struct bad_request {
        const char* label;
        std::string bytes;
        const char* status; // expected status line start; empty: any refusal or a closed connection
    };
    // The binary case gives its length, 11, because its fifth byte is zero and a plain C string
    // would end there. The last case stops at "HTTP/1.1 4", so any 4xx status will do for it.
    const bad_request cases[] = {
        {"not HTTP", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"binary noise", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", "HTTP/1.1 400"},
        {"a 10 KiB path", "GET /" + std::string(10240, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414"},
        {"a 64 KiB header", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(65536, 'b') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"a 1 MiB body",
         "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, 'c'),
         "HTTP/1.1 400"},
        {"a broken chunked body", "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400"},
        {"a method it does not serve", "DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 4"},
    };
    for (const bad_request& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string answer = raw_exchange(host.port(), c.bytes, 5);
        if (*c.status) {
            EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
        }
        // The whole of what came back is searched, not just its start: bytes left over from a
        // refused body must not be taken for a further request and answered with a 200.
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 200);
        EXPECT_EQ(http_get(host.port(), "/metrics").status, 200);
    }
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

// With a reading of 1.5 s and an interval of 0.1 s the source is busy nearly all the time. An
// answer that waited for a reading just begun would miss the 1 s limit of its request, so ten
// quick answers in a row show that they come from readings already made.
TEST(host_serve, silent_clients_and_a_slow_source_hold_up_no_answer)
{
    // Each reading of the stand-ins takes 1.5 s, longer than any wait below.
    served_host host(two_cores_and_a_gpu + "delay_ms 1500\n", {"--interface", "coretemp", "--interval", "0.1"});
    ASSERT_TRUE(host.ready());
    // Holding the clients here keeps them until the test ends, so host.stop() is tried while all
    // eight have yet to send a request.
    std::vector<std::unique_ptr<silent_client>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<silent_client>(host.port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    // The server waits 10 s for a silent client's request; these answers
    // must come well before, while a reading is always under way.
    for (int i = 0; i < 10; ++i) {
        const http_answer answer = http_get(host.port(), "/metrics", 1.0);
        ASSERT_EQ(answer.status, 200) << "request " << i;
        EXPECT_TRUE(well_formed_exposition(answer.body));
    }
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

TEST(host_serve, a_burst_of_connections_waits_in_a_long_enough_queue)
{
    // With a queue of 5 not yet accepted connections, a burst (eight silent
    // clients and a scrape) had the kernel drop handshakes whenever the
    // listening thread was slow to get a CPU, and each dropped client waited
    // a second for its retry. The queue's length is what ss reports as the
    // listening socket's Send-Q.
    served_host host(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(host.ready());
    // The filter on the source port leaves only this server's listening socket, and -H drops the
    // heading line, so the pattern below has one row to match.
    const auto listed = kelvix::test::run_child({"/usr/bin/ss", "-Hltn", "sport = :" + std::to_string(host.port())},
                                                kelvix::test::child_options{});
    ASSERT_TRUE(listed.exited && listed.exit_code == 0) << listed.describe();
    std::smatch fields;
    // The number after LISTEN is Recv-Q, which the pattern skips; the one it captures is Send-Q.
    // From "LISTEN 0 128" it takes 128.
    ASSERT_TRUE(std::regex_search(listed.output, fields, std::regex(R"(LISTEN\s+\d+\s+(\d+))"))) << listed.output;
    // The kernel cuts the length a program asks for down to net.core.somaxconn, so this checks the
    // length in force, not the one requested.
    EXPECT_GE(std::stoi(fields[1]), 64) << listed.output;
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

TEST(host_serve, a_taken_port_exits_2_saying_so)
{
    served_host first(two_cores_and_a_gpu, {"--interface", "coretemp"});
    ASSERT_TRUE(first.ready());
    scratch_folder folder;
    child_options options;
    // The second host gets working sources of its own, so the taken port is the only thing left to
    // stop it.
    options.variables = with_fake_script(folder, two_cores_and_a_gpu);
    const child_result second = run_host(folder, {"--serve", "127.0.0.1:" + std::to_string(first.port())}, options);
    EXPECT_TRUE(second.exited && second.exit_code == 2) << second.describe();
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port " + std::to_string(first.port())), std::string::npos)
        << second.err;
    // The first server goes on undisturbed.
    EXPECT_EQ(http_get(first.port(), "/metrics").status, 200);
}

TEST(host_serve, addresses_it_refuses_are_usage_errors)
{
    scratch_folder folder;
    // In turn: a number above 65535 with no host, a host with an empty port, a port with no host,
    // an IPv6 address without brackets (where the port begins is unclear), a port that is not a
    // number, and nothing at all.
    for (const char* address : {"70000", "localhost:", ":80", "::1:80", "127.0.0.1:http", ""}) {
        SCOPED_TRACE(address);
        const child_result run = run_host(folder, {"--serve", address, "--plugin", "no-such-module.so"});
        EXPECT_TRUE(run.exited && run.exit_code == 2) << run.describe();
    }
}

// This runs the stub module instead of the real one, because the stub writes the calls it gets to
// a trace file, and their order at the end is what is checked.
TEST(host_serve, sigterm_and_sigint_stop_it_and_release_the_port)
{
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        // A new folder for each signal gives each run its own trace; otherwise the second could
        // pass on lines the first left behind.
        scratch_folder folder;
        const int port = free_port();
        const std::string trace = (folder / "trace").string();
        child_options options;
        options.variables = {{"KELVIX_STUB_MODE", "reading"}, {"KELVIX_STUB_TRACE", trace}};
        options.working_directory = folder.path().string();
        child_process host({host_executable(), "--plugin", KELVIX_HOST_STUB_PLUGIN, "--interface", "stub", "--serve",
                            "127.0.0.1:" + std::to_string(port)},
                           options);
        // The signal is sent only once a reading has been served, so it meets a running server and
        // not one still starting up.
        ASSERT_TRUE(wait_for_answer(port, "/readings.json", 15, has_a_reading));
        host.send(signal_number);
        const child_result stopped = host.wait(15);
        EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
        EXPECT_TRUE(port_is_free(port));
        // on_shutdown came, then the unload, and nothing after.
        child_result calls;
        // The child_result is borrowed only for its out_lines(), which splits the trace into
        // lines.
        calls.out = folder.read_file("trace");
        const std::vector<std::string> lines = calls.out_lines();
        // This has to stop the test on failure: with fewer than two lines, size() - 2 would wrap
        // round to a huge index.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "shutdown");
        EXPECT_EQ(lines.back(), "unload");
    }
}

} // namespace
} // namespace kelvix::host::test
