/*
 * Builds complete replies from a parsed request and the bodies already rendered for the current
 * round. answer_request settles the route first, then the method, then the form and coding of the
 * body; failures go through plain_answer instead. Both start from head_of, which leaves the header
 * block open so that further headers can follow, and both close it with an empty line. Nothing is
 * rendered or compressed here: a 200 reply only points at a string owned by the store's round or
 * by the server's page.
 */
#include "serve/http_answers.h"

#include "openmetrics.h"
#include "serve/exposition_negotiation.h"
#include "serve/http_date.h"

#include <ctime>

namespace kelvix::host::serve {
namespace {

// Lets the page's own inline script and style run and its script fetch
// from this server only; nothing else loads, and no other site frames it.
constexpr const char* page_policy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* status_text(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

// Returns the head without its final empty line: the caller appends its own headers and then the
// closing CR LF. `length` is the size of the body a GET would get, also when the request is a
// HEAD.
std::string head_of(int status, std::string_view type, std::size_t length, bool close, int minor_version)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
    head += "Content-Type: ";
    head += type;
    head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    // HTTP/1.1 connections persist unless told otherwise, so staying open has to be announced only
    // to an HTTP/1.0 client.
    if (close)
        head += "Connection: close\r\n";
    else if (minor_version == 0)
        head += "Connection: keep-alive\r\n";
    return head;
}

} // namespace

http_reply plain_answer(int status, std::string_view reason, bool close, bool head_only)
{
    http_reply reply;
    std::string body = std::to_string(status) + " " + status_text(status) + ": " + std::string(reason) + "\n";
    reply.head = head_of(status, "text/plain; charset=utf-8", body.size(), close, 1);
    if (status == 401)
        reply.head += "WWW-Authenticate: Basic realm=\"kelvix\"\r\n";
    if (status == 405)
        reply.head += "Allow: GET, HEAD\r\n";
    reply.head += "\r\n";
    // The text goes into the head string itself, since a view of the local `body` would dangle
    // once this returns.
    if (!head_only)
        reply.head += body;
    reply.close = close;
    return reply;
}

http_reply answer_request(const http_request& request, const answer_sources& sources)
{
    const bool head_only = request.method == "HEAD";
    const bool close = !request.keep_alive;
    const std::string& path = request.path;
    const bool known = path == "/" || path == "/metrics" || path == "/readings.json" || path == "/history.json";
    if (!known)
        return plain_answer(404, "no such page", close, head_only);
    // This comes after the route check, so a POST to an unknown path gets 404 and one to a known
    // path gets 405.
    if (request.method != "GET" && !head_only)
        return plain_answer(405, "only GET and HEAD are served", close);

    http_reply reply;
    reply.close = close;
    std::string_view type;
    const std::string* plain = nullptr;
    const std::string* gzip = nullptr;
    if (path == "/") {
        type = "text/html; charset=utf-8";
        plain = sources.page;
        gzip = sources.page_gzip;
    } else {
        // The reply shares ownership of the round it answers from. `plain` and `gzip` below point
        // into that object, so it has to stay held until the body is written.
        reply.bodies = sources.store->latest();
        const served_bodies& b = *reply.bodies;
        if (path == "/metrics") {
            // An empty exposition would read as a target with no series.
            if (b.round == 0)
                return plain_answer(503, "no reading has been taken yet", close, head_only);
            const exposition_format format = negotiated_exposition(request.accept);
            const bool openmetrics = format == exposition_format::openmetrics;
            type = exposition_content_type(format);
            plain = openmetrics ? &b.openmetrics : &b.metrics;
            gzip = openmetrics ? &b.openmetrics_gzip : &b.metrics_gzip;
        } else {
            type = "application/json";
            plain = path == "/readings.json" ? &b.readings_json : &b.history_json;
            gzip = path == "/readings.json" ? &b.readings_json_gzip : &b.history_json_gzip;
        }
    }
    // An empty compressed string means there is none, so the plain body goes out even to a client
    // that accepts gzip.
    const bool compressed = request.accepts_gzip && gzip && !gzip->empty();
    const std::string& body = compressed ? *gzip : *plain;
    reply.head = head_of(200, type, body.size(), close, request.minor_version);
    // Caches keep one answer per form and per coding.
    std::string vary = path == "/metrics" ? "Accept" : "";
    // Vary depends on whether a compressed copy exists, not on whether this client got it: a cache
    // holding the plain answer must know that another client may get gzip. For /metrics with both
    // forms the value is "Accept, Accept-Encoding".
    if (gzip && !gzip->empty())
        vary += vary.empty() ? "Accept-Encoding" : ", Accept-Encoding";
    if (!vary.empty())
        reply.head += "Vary: " + vary + "\r\n";
    if (compressed)
        reply.head += "Content-Encoding: gzip\r\n";
    if (path == "/") {
        reply.head += "Content-Security-Policy: ";
        reply.head += page_policy;
        reply.head += "\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
    }
    // The page tells a stale reading by the server's own clock, not its own.
    if (path == "/readings.json")
        reply.head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
    reply.head += "\r\n";
    // A HEAD reply keeps the Content-Length computed above and leaves the view empty.
    if (!head_only)
        reply.body = body;
    return reply;
}

} // namespace kelvix::host::serve
