/*
 * Parses a request head that arrives in pieces, and refuses with a status and reason whatever does
 * not fit its strict grammar. scan goes over the buffered bytes once, checking line ends and
 * limits and remembering its place between calls. When the empty line comes it hands the head to
 * parse_head, which reads the request line and gives each further line to parse_header. All of
 * them fill request_ and report through state_, where the first refusal or completion stands until
 * reset(). The parser does not keep the bytes, so the caller must hold them from the same start
 * until the head is complete.
 */
#include "serve/http_request_parser.h"

#include "serve/http_token.h"

#include <cctype>

namespace kelvix::host::serve {
namespace {

bool is_token(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!is_token_char(c))
            return false;
    return true;
}

// Compares without regard to case. The casts matter, as tolower is undefined for a negative char.
bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Calls `each` with every element of a comma-separated list, trimmed.
template <typename F>
void each_element(std::string_view list, F each)
{
    // "close, , keep-alive" yields "close" and "keep-alive": empty elements are skipped. Without a
    // comma, substr(0, npos) takes the whole rest and the loop ends.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view element = trimmed(list.substr(0, comma));
        if (!element.empty())
            each(element);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

// "gzip;q=0.5": whether its weight is above zero (no weight: 1).
bool weight_above_zero(std::string_view parameters)
{
    const std::size_t q =
        parameters.find("q=") != std::string_view::npos ? parameters.find("q=") : parameters.find("Q=");
    if (q == std::string_view::npos)
        return true;
    // Any digit from 1 to 9 makes the weight positive, so no number has to be converted: "0.5" is
    // true at its 5, while "0.000" runs out and is false.
    for (const char c : parameters.substr(q + 2)) {
        if (c >= '1' && c <= '9')
            return true;
        if (c != '0' && c != '.')
            break;
    }
    return false;
}

// An explicit gzip entry outranks the wildcard. "gzip;q=0, *" gives false because gzip is named
// and refused, while "br, *" gives true through the wildcard.
bool gzip_acceptable(std::string_view list)
{
    bool gzip = false, any = false, gzip_named = false;
    each_element(list, [&](std::string_view element) {
        const std::size_t semicolon = element.find(';');
        const std::string_view coding = trimmed(element.substr(0, semicolon));
        const bool weighted = semicolon == std::string_view::npos || weight_above_zero(element.substr(semicolon + 1));
        if (same_letters(coding, "gzip") || same_letters(coding, "x-gzip")) {
            gzip_named = true;
            gzip = gzip || weighted;
        } else if (coding == "*") {
            any = weighted;
        }
    });
    return gzip || (!gzip_named && any);
}

bool is_field_value(std::string_view value)
{
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Tabs pass, and so do bytes from 0x80 up; the cast keeps those from looking negative and
        // falling under 0x20.
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

bool is_target(std::string_view target)
{
    if (target.empty())
        return false;
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

// Every position goes back to zero, so the caller must first have moved any leftover bytes to the
// front of its buffer.
void http_request_parser::reset()
{
    *this = http_request_parser();
}

http_request_parser::state http_request_parser::refuse(int status, const char* reason)
{
    refusal_status_ = status;
    refusal_reason_ = reason;
    return state_ = state::refused;
}

// `buffered` must hold all bytes since the last reset, not just the new ones: scanned_ and
// line_start_ are offsets into it.
http_request_parser::state http_request_parser::scan(std::string_view buffered)
{
    if (state_ != state::incomplete)
        return state_;
    for (; scanned_ < buffered.size(); ++scanned_) {
        const char c = buffered[scanned_];
        // The first test keeps the look back within the current line and off index -1. As the
        // buffer holds earlier bytes too, a CR that ended one read is still seen when its LF comes
        // in the next.
        const bool after_cr = scanned_ > line_start_ && buffered[scanned_ - 1] == '\r';
        if (c == '\0')
            return refuse(400, "a request may not hold NUL bytes");
        if (after_cr && c != '\n')
            return refuse(400, "a CR must end a line with LF");
        if (c != '\n')
            continue;
        if (!after_cr)
            return refuse(400, "lines must end with CR LF");
        // An empty line is a CR at line_start_ and an LF one further, hence a difference of 1.
        const bool empty_line = scanned_ - line_start_ == 1;
        line_start_ = scanned_ + 1;
        if (empty_line && lines_ == 0) {
            request_line_ = line_start_; // empty lines before a request are skipped
            continue;
        }
        if (empty_line) {
            // The size counts from the start of the buffer, including skipped empty lines, so the
            // caller can drop exactly this many bytes to reach the next request.
            head_size_ = line_start_;
            ++scanned_;
            return parse_head(buffered.substr(request_line_, head_size_ - request_line_));
        }
        // The extra one is the request line, which lines_ counts as well.
        if (++lines_ > request_header_line_limit + 1)
            return refuse(431, "too many header lines");
    }
    // The buffer is full and the head has not ended, so waiting for more would never help. With
    // lines_ at 0 the request line itself is unfinished, which is a 414 and not a 431.
    if (buffered.size() >= request_head_limit)
        return lines_ == 0 ? refuse(414, "the request line is too long")
                           : refuse(431, "the request's headers are too long");
    return state_;
}

http_request_parser::state http_request_parser::parse_head(std::string_view head)
{
    // A line end is sure to be found, here and in the header loop below, since scan passes on only
    // heads whose lines all end in CR LF.
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const std::size_t first_space = line.find(' ');
    const std::size_t second_space =
        first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos)
        return refuse(400, "the request line is not METHOD TARGET VERSION");
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    // The version takes everything after the second space, so a surplus space or word ends up in
    // it and fails the comparisons below.
    const std::string_view version = line.substr(second_space + 1);
    if (!is_token(method) || !is_target(target))
        return refuse(400, "the request line is not METHOD TARGET VERSION");
    if (version == "HTTP/1.1") {
        request_.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        // A well-formed version that is not served gets 505, such as "HTTP/2.0"; anything else,
        // such as "HTTP/11", is a malformed line and gets 400.
        request_.minor_version = 0;
    } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
               std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
               std::isdigit(static_cast<unsigned char>(version[7]))) {
        return refuse(505, "only HTTP/1.0 and HTTP/1.1 are served");
    } else {
        return refuse(400, "the request line is not METHOD TARGET VERSION");
    }
    request_.method = std::string(method);

    std::string_view path = target;
    std::string_view authority;
    bool absolute = false;
    if (target.front() != '/') {
        const std::size_t scheme_end = target.find("://");
        if (scheme_end == std::string_view::npos || !(same_letters(target.substr(0, scheme_end), "http") ||
                                                      same_letters(target.substr(0, scheme_end), "https")))
            return refuse(400, "the target is no path");
        const std::string_view rest = target.substr(scheme_end + 3);
        const std::size_t authority_end = rest.find_first_of("/?#");
        authority = rest.substr(0, authority_end);
        path = authority_end == std::string_view::npos ? std::string_view("/") : rest.substr(authority_end);
        if (authority.empty() || authority.find('@') != std::string_view::npos)
            return refuse(400, "the target's authority is not a host");
        absolute = true;
    }
    // Query and fragment are dropped, so routes compare against the bare path.
    path = path.substr(0, path.find_first_of("?#"));
    request_.path = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);

    bool close = false, keep_alive = false;
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string_view header = head.substr(at, end - at);
        at = end + 2;
        if (header.empty())
            break;
        // parse_header has already recorded the refusal, so state_ is passed on as it stands.
        if (!parse_header(header))
            return state_;
        const std::size_t colon = header.find(':');
        // Both flags gather over all Connection lines. The colon is there, as parse_header
        // accepted the line.
        if (same_letters(header.substr(0, colon), "connection")) {
            each_element(header.substr(colon + 1), [&](std::string_view token) {
                if (same_letters(token, "close"))
                    close = true;
                if (same_letters(token, "keep-alive"))
                    keep_alive = true;
            });
        }
    }
    // The authority of an absolute target replaces the Host header. Doing this after the loop lets
    // it win, and keeps it from tripping the check for a second Host.
    if (absolute) {
        request_.host = std::string(authority);
        request_.has_host = true;
    }
    if (request_.minor_version == 1 && !request_.has_host)
        return refuse(400, "an HTTP/1.1 request needs a Host header");
    // "close" beats "keep-alive" when both are given. Otherwise HTTP/1.1 stays open by default,
    // and HTTP/1.0 only when it asked to.
    request_.keep_alive = !close && (request_.minor_version == 1 || keep_alive);
    return state_ = state::complete;
}

// Checks one header line and stores it if it is used here; other names pass once their syntax
// holds. The line must not be empty, because front() is read at once. False means that refuse()
// has been called.
bool http_request_parser::parse_header(std::string_view line)
{
    if (line.front() == ' ' || line.front() == '\t') {
        refuse(400, "folded header lines are not accepted");
        return false;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
        refuse(400, "a header line is not NAME: VALUE");
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!is_field_value(value)) {
        refuse(400, "a header value holds control characters");
        return false;
    }
    if (same_letters(name, "host")) {
        if (request_.has_host) {
            refuse(400, "a request has one Host header");
            return false;
        }
        request_.has_host = true;
        request_.host = std::string(value);
    } else if (same_letters(name, "content-length")) {
        // Nothing served takes a body; one that is announced is refused
        // rather than skipped, so it can never be read as a request.
        if (seen_content_length_ || value != "0") {
            refuse(400, "requests with a body are not served");
            return false;
        }
        seen_content_length_ = true;
    } else if (same_letters(name, "transfer-encoding")) {
        refuse(400, "requests with a body are not served");
        return false;
    } else if (same_letters(name, "accept-encoding")) {
        // One line that accepts gzip is enough; a later one does not take it back.
        request_.accepts_gzip = request_.accepts_gzip || gzip_acceptable(value);
    } else if (same_letters(name, "accept")) {
        if (!request_.accept.empty())
            request_.accept += ',';
        request_.accept += value;
    } else if (same_letters(name, "authorization")) {
        // A flag of its own is needed, since an empty first value would leave authorization
        // looking as if none had come.
        if (seen_authorization_) {
            refuse(400, "a request has one Authorization header");
            return false;
        }
        seen_authorization_ = true;
        request_.authorization = std::string(value);
    }
    return true;
}

} // namespace kelvix::host::serve
