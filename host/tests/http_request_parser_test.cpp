// The request parser of --serve's server on its own: what it accepts, what
// it refuses (and with which status), in one piece and byte by byte; and
// the Host check against DNS rebinding.
#include "serve/http_request_parser.h"

#include "serve/host_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvix::host::serve {
namespace {

using state = http_request_parser::state;

// One row of the table below. The bytes are a std::string, not a C string, so that a row can carry
// a NUL. The status is compared only for refused rows, so the others leave it at 0.
struct parse_case {
    const char* label;
    std::string bytes;
    state expected;
    int status = 0; // refusals
};

// Scans once and drops the state that scan() returns; a caller that needs the state scans the same
// bytes again, as the table test does.
http_request_parser parsed(const std::string& bytes)
{
    http_request_parser parser;
    parser.scan(bytes);
    return parser;
}

TEST(http_request_parser, sorts_requests_into_accepted_incomplete_and_refused)
{
    // The five bytes of "GET /" plus request_head_limit more put the request line alone past the
    // limit. Once the test cuts the row to the limit, its line end is gone, so the parser has to
    // refuse without having seen one.
    const std::string long_line = "GET /" + std::string(request_head_limit, 'a') + " HTTP/1.1\r\n";
    std::string many_lines = "GET / HTTP/1.1\r\nHost: h\r\n";
    // The Host line comes on top of the loop's lines, so this head has one header line more than
    // the limit: 1 + 64 = 65, by the row's label.
    for (std::size_t i = 0; i < request_header_line_limit; ++i)
        many_lines += "X: 1\r\n";
    std::string just_enough = "GET / HTTP/1.1\r\n";
    // Host takes the place of the first X line, which makes exactly the limit. Leaving Host out
    // would get the HTTP/1.1 request refused for that instead.
    for (std::size_t i = 0; i < request_header_line_limit; ++i)
        just_enough += i ? "X: 1\r\n" : "Host: h\r\n";
    // The status tells the refusals apart: 400 for malformed or unaccepted requests, 505 for a
    // well-formed version that isn't served, 414 for the request line's length and 431 for too
    // many or too long headers. A lower-case version is malformed, hence 400 and not 505.
    const parse_case cases[] = {
        {"HTTP/1.1", "GET /metrics HTTP/1.1\r\nHost: h\r\n\r\n", state::complete},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", state::complete},
        {"an empty line before it", "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", state::complete},
        {"Content-Length: 0", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", state::complete},
        {"64 header lines", just_enough + "\r\n", state::complete},
        {"no empty line yet", "GET / HTTP/1.1\r\nHost: h\r\n", state::incomplete},
        {"half a line end", "GET / HTTP/1.1\r\nHost: h\r\n\r", state::incomplete},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", state::refused, 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", state::refused, 400},
        {"a body by length", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", state::refused, 400},
        {"two lengths", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", state::refused,
         400},
        {"a length list", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0, 0\r\n\r\n", state::refused, 400},
        {"chunked", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", state::refused, 400},
        {"any transfer coding", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", state::refused,
         400},
        {"space before the colon", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding : chunked\r\n\r\n", state::refused,
         400},
        {"obs-fold", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", state::refused, 400},
        {"bare LF", "GET / HTTP/1.1\nHost: h\n\n", state::refused, 400},
        {"bare CR", "GET / HTTP/1.1\rHost: h\r\n\r\n", state::refused, 400},
        {"NUL in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n", state::refused,
         400},
        {"control in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", state::refused, 400},
        {"no colon", "GET / HTTP/1.1\r\nHost: h\r\nnonsense\r\n\r\n", state::refused, 400},
        {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", state::refused, 400},
        {"no version", "GET /\r\nHost: h\r\n\r\n", state::refused, 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", state::refused, 505},
        {"lower-case version", "GET / http/1.1\r\nHost: h\r\n\r\n", state::refused, 400},
        {"a target that is no path", "GET metrics HTTP/1.1\r\nHost: h\r\n\r\n", state::refused, 400},
        {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", state::refused, 400},
        {"userinfo in the authority", "GET http://u@h/ HTTP/1.1\r\nHost: h\r\n\r\n", state::refused, 400},
        {"65 header lines", many_lines + "\r\n", state::refused, 431},
        {"a request line past the limit", long_line, state::refused, 414},
        {"headers past the limit", "GET / HTTP/1.1\r\nX: " + std::string(request_head_limit, 'b'), state::refused, 431},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Whole, and one byte at a time as a slow client sends it.
        http_request_parser whole = parsed(c.bytes.substr(0, request_head_limit));
        // This parser lives through the whole loop, and each scan gets the head from its first
        // byte again, one byte longer, not just the new byte.
        http_request_parser bytewise;
        state last = state::incomplete;
        // Stops at the first state other than incomplete, so a refusal may come well before the
        // row's last byte.
        for (std::size_t n = 1; n <= c.bytes.size() && n <= request_head_limit && last == state::incomplete; ++n)
            last = bytewise.scan(std::string_view(c.bytes).substr(0, n));
        for (http_request_parser* parser : {&whole, &bytewise}) {
            // Both parsers have scanned already, so this also checks that a further scan of a
            // finished head repeats its verdict, even when the buffer has grown since.
            EXPECT_EQ(parser->scan(c.bytes.substr(0, request_head_limit)), c.expected);
            if (c.expected == state::refused) {
                EXPECT_EQ(parser->refusal_status(), c.status) << parser->refusal_reason();
            }
        }
    }
}

TEST(http_request_parser, reads_what_the_answer_depends_on)
{
    // Header names and the coding are in mixed case on purpose, the target has a query, and the
    // start of a second request follows the empty line.
    const http_request_parser get =
        parsed("GET /history.json?from=1 HTTP/1.1\r\nhost: 127.0.0.1:9323\r\nAccept-Encoding: deflate, GZIP;q=0.5\r\n"
               "Authorization: Basic YTpi\r\nConnection: close\r\n\r\nGET /next");
    const http_request& request = get.request();
    EXPECT_EQ(request.method, "GET");
    // The query is cut off, so "/history.json?from=1" leaves "/history.json".
    EXPECT_EQ(request.path, "/history.json");
    EXPECT_EQ(request.host, "127.0.0.1:9323");
    EXPECT_TRUE(request.accepts_gzip);
    EXPECT_EQ(request.authorization, "Basic YTpi");
    EXPECT_FALSE(request.keep_alive);
    EXPECT_EQ(std::string("GET /history.json?from=1 HTTP/1.1\r\nhost: 127.0.0.1:9323\r\nAccept-Encoding: deflate, "
                          "GZIP;q=0.5\r\nAuthorization: Basic YTpi\r\nConnection: close\r\n\r\n")
                  .size(),
              get.head_size()); // the next request's bytes are left alone

    // The version sets the default, keep for 1.1 and close for 1.0, and a Connection token
    // overrides it, in whatever case and also as one item of a list.
    struct keep_case {
        const char* head;
        bool keep_alive;
    };
    for (const keep_case& c :
         {keep_case{"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true}, keep_case{"GET / HTTP/1.0\r\n\r\n", false},
          keep_case{"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
          keep_case{"GET / HTTP/1.1\r\nHost: h\r\nConnection: upgrade, close\r\n\r\n", false}}) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(parsed(c.head).request().keep_alive, c.keep_alive);
    }
    // A star stands for gzip too, but an entry naming gzip outranks it: "*, gzip;q=0" is a no
    // although the star alone would be a yes.
    for (const auto& [accept, gzip] : {std::pair<const char*, bool>{"gzip", true},
                                       {"gzip;q=0", false},
                                       {"br, *", true},
                                       {"*, gzip;q=0", false},
                                       {"identity", false}}) {
        SCOPED_TRACE(accept);
        EXPECT_EQ(parsed(std::string("GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: ") + accept + "\r\n\r\n")
                      .request()
                      .accepts_gzip,
                  gzip);
    }
    // Accept headers are one list, however many lines they take.
    EXPECT_EQ(
        parsed("GET / HTTP/1.1\r\nHost: h\r\nAccept: text/plain;q=0.5\r\naccept: application/openmetrics-text\r\n\r\n")
            .request()
            .accept,
        "text/plain;q=0.5,application/openmetrics-text");
    // An absolute-form target's authority is the host, whatever Host says.
    const http_request absolute =
        parsed("GET http://evil.example/metrics HTTP/1.1\r\nHost: localhost\r\n\r\n").request();
    EXPECT_EQ(absolute.path, "/metrics");
    // The Host line says localhost, which the host check admits, so taking the host from there
    // would hide the name that the target really asks for.
    EXPECT_EQ(absolute.host, "evil.example");
}

TEST(http_request_parser, the_next_request_starts_afresh_after_reset)
{
    http_request_parser parser;
    ASSERT_EQ(parser.scan("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), state::complete);
    parser.reset();
    // Without the reset taking effect, the earlier complete state could show here. The second
    // request differs from the first in method, path, version and headers, so leftovers would be
    // seen.
    EXPECT_EQ(parser.scan("HEAD /metrics HTTP/1.0\r\n"), state::incomplete);
    EXPECT_EQ(parser.scan("HEAD /metrics HTTP/1.0\r\n\r\n"), state::complete);
    EXPECT_EQ(parser.request().method, "HEAD");
    // The first request had a Host and this one has none, which HTTP/1.0 permits; a true here
    // would be left over from the first.
    EXPECT_FALSE(parser.request().has_host);
}

TEST(host_check, admits_literals_localhost_and_this_machine_only)
{
    struct host_case {
        const char* host; // null: no Host header
        int minor_version;
        bool ours;
    };
    // The machine is box.example.org in these rows. Its first label counts alone or with another
    // domain, as in box.lan, but only as a whole label, so boxer.lan fails. An alias must match in
    // full, so x.alias.example fails. An absent or empty host passes for minor version 0 only, and
    // a port must be a number.
    const host_case cases[] = {
        {"127.0.0.1:9323", 1, true},
        {"192.168.1.20", 1, true},
        {"[::1]:9323", 1, true},
        {"[fe80::1]", 1, true},
        {"localhost:9323", 1, true},
        {"LOCALHOST", 1, true},
        {"box", 1, true},
        {"box.lan:9323", 1, true},
        {"Box.example.org.", 1, true},
        {nullptr, 0, true},
        {"", 0, true},
        {"", 1, false},
        {"evil.example:9323", 1, false},
        {"boxer.lan", 1, false},
        {"localhost.evil.example", 1, false},
        {"127.0.0.1.evil.example", 1, false},
        {"[::1", 1, false},
        {"[evil]:80", 1, false},
        {"127.0.0.1:http", 1, false},
        {"256.0.0.1", 1, false},
        {"1.2.3", 1, false},
        {"alias.example:9323", 1, true},
        {"ALIAS.example", 1, true},
        {"x.alias.example", 1, false},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(none)");
        // The request is filled in by hand, so the check is tested without the parser.
        http_request request;
        request.minor_version = c.minor_version;
        request.has_host = c.host != nullptr;
        // A null pointer can't be assigned as text; has_host keeps the row without a header apart
        // from the rows with an empty one.
        request.host = c.host ? c.host : "";
        EXPECT_EQ(host_is_ours(request, "box.example.org", {"alias.example"}), c.ours);
    }
}

} // namespace
} // namespace kelvix::host::serve
