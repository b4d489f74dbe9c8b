// The head of one HTTP/1.x request, read as its bytes arrive: strict where
// leniency lets requests be smuggled past another reader (bare CR or LF,
// folded lines, bodies), bounded in size and line count. Pure: no sockets,
// no clock, so it can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvix::host::serve {

// The request line and every header line, their line ends and the empty
// line that ends them, fit in this many bytes.
constexpr std::size_t request_head_limit = 8192;
// Header lines a request may have.
constexpr std::size_t request_header_line_limit = 64;

struct http_request {
    std::string method;
    std::string path;       // the target's path, without its query
    int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
    bool keep_alive = true; // per the version and Connection
    bool has_host = false;  // a Host header, or an absolute-form target
    std::string host;       // its value (the target's authority wins)
    bool accepts_gzip = false;
    std::string accept;        // every Accept header, joined with commas
    std::string authorization; // empty when there is none
};

class http_request_parser {
public:
    enum class state {
        incomplete, // more bytes are needed
        complete,   // request() holds the request, head_size() bytes long
        refused,    // refusal_status() says why; the connection must close
    };

    // Looks at the bytes of the connection's buffer, which starts with the
    // request and holds at most request_head_limit bytes; bytes seen by an
    // earlier call must not have changed. Once complete or refused, the
    // result stays until reset().
    state scan(std::string_view buffered);

    const http_request& request() const { return request_; }
    std::size_t head_size() const { return head_size_; }
    int refusal_status() const { return refusal_status_; }
    const char* refusal_reason() const { return refusal_reason_; }

    // Ready for the next request on the connection.
    void reset();

private:
    state refuse(int status, const char* reason);
    state parse_head(std::string_view head);
    bool parse_header(std::string_view line);

    state state_ = state::incomplete;
    std::size_t scanned_ = 0;      // bytes looked at so far
    std::size_t line_start_ = 0;   // where the line being scanned starts
    std::size_t request_line_ = 0; // where the request line starts (after empty lines)
    std::size_t lines_ = 0;        // lines ended, the request line included
    std::size_t head_size_ = 0;
    int refusal_status_ = 0;
    const char* refusal_reason_ = "";
    http_request request_;
    bool seen_content_length_ = false;
    bool seen_authorization_ = false;
};

} // namespace kelvix::host::serve
