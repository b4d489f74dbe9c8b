// Any bytes as the start of a connection to kelvix-host --serve: the
// parser reaches the same end whole and byte by byte, never looks past its
// limit, and what it accepts is a request the server can route.
#include "expect.h"
#include "host/serve/exposition_negotiation.h"
#include "host/serve/host_check.h"
#include "host/serve/http_request_parser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kelvix::fuzz;
using kelvix::host::serve::http_request_parser;
using kelvix::host::serve::request_head_limit;
using state = http_request_parser::state;

// Two parsers see the same bytes, one in a single scan and one in growing prefixes, and must agree
// on the state and on what they report for it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A connection's buffer never holds more than the limit.
    const std::string_view bytes(reinterpret_cast<const char*>(data),
                                 size < request_head_limit ? size : request_head_limit);
    http_request_parser whole;
    const state whole_state = whole.scan(bytes);
    http_request_parser bytewise;
    state bytewise_state = state::incomplete;
    // Every call gets the whole prefix so far, not just the new byte. The loop stops at the first
    // state other than incomplete, so bytewise may end on fewer bytes than whole was given. Empty
    // input skips the loop and expects whole to be incomplete too.
    for (std::size_t n = 1; n <= bytes.size() && bytewise_state == state::incomplete; ++n)
        bytewise_state = bytewise.scan(bytes.substr(0, n));
    expect(whole_state == bytewise_state, "the same end whole and byte by byte");

    switch (whole_state) {
    case state::incomplete: expect(bytes.size() < request_head_limit, "a full buffer is never left waiting"); break;
    case state::refused: {
        const int status = whole.refusal_status();
        expect(status == 400 || status == 414 || status == 431 || status == 505, "a refusal's status is one of four");
        expect(status == bytewise.refusal_status(), "the same refusal byte by byte");
        break;
    }
    case state::complete: {
        const auto& request = whole.request();
        expect(whole.head_size() == bytewise.head_size() && whole.head_size() <= bytes.size(), "the head lies within");
        // The length test guards the second substr: with a head under 4 bytes, head_size() - 4
        // would wrap around and substr would throw.
        expect(bytes.substr(0, whole.head_size()).size() >= 4 && bytes.substr(whole.head_size() - 4, 4) == "\r\n\r\n",
               "the head ends with its empty line");
        expect(!request.method.empty() && !request.path.empty() && request.path[0] == '/', "a method and a path");
        expect(request.minor_version == 0 || request.minor_version == 1, "HTTP/1.0 or HTTP/1.1");
        expect(request.minor_version == 0 || request.has_host, "HTTP/1.1 comes with a host");
        // The answer is not checked; the call only has to cope with any accepted request. The same
        // goes for negotiated_exposition below.
        kelvix::host::serve::host_is_ours(request, "box.example");
        expect(request.accept == bytewise.request().accept, "the same Accept whole and byte by byte");
        kelvix::host::serve::negotiated_exposition(request.accept);
        break;
    }
    }
    return 0;
}
