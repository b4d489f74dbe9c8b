// What the server answers to a request it has read whole: the route, its
// status and headers, and which of the round's bodies goes with them.
#pragma once

#include "serve/http_request_parser.h"
#include "serve/reading_store.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvix::host::serve {

// One answer: its head whole, its body a view into `bodies` or the page.
struct http_reply {
    std::string head;
    std::string_view body;
    std::shared_ptr<const served_bodies> bodies; // keeps `body` alive while it is written
    bool close = false;                          // the connection ends after it
};

// What answers are made from; the strings outlive every answer.
struct answer_sources {
    const reading_store* store = nullptr;
    const std::string* page = nullptr;
    const std::string* page_gzip = nullptr; // empty: the page goes uncompressed
    std::string machine_name;               // this machine's host name
    std::vector<std::string> host_names;    // further names a Host may give (--allow-host)
};

// The answer to a request that passed its checks.
http_reply answer_request(const http_request& request, const answer_sources& sources);

// A short plain answer with `status` and `reason`: a refused request (the
// connection closes after it when `close`) or a 401 asking for credentials.
http_reply plain_answer(int status, std::string_view reason, bool close, bool head_only = false);

} // namespace kelvix::host::serve
