// A headless Chromium driven over its DevTools pipe (--remote-debugging-pipe:
// JSON messages ended by NUL on descriptors 3 and 4). Unlike --dump-dom it
// keeps the page open in real time, so a test can change the server under a
// loaded page and read or photograph what the page makes of it. POSIX only.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvix::host::test {

class devtools_browser {
public:
    // Runs `argv` (Chromium and its options) with the pipe, opening `url`.
    devtools_browser(std::vector<std::string> argv, const std::string& url);
    ~devtools_browser();
    devtools_browser(const devtools_browser&) = delete;
    devtools_browser& operator=(const devtools_browser&) = delete;

    // Attached to the page: every call below needs it. Empty when so, else why not.
    const std::string& failure() const { return failure_; }

    // The value of a script expression in the page; null when it failed or
    // did not come within `timeout_seconds`.
    nlohmann::json evaluate(const std::string& expression, int timeout_seconds = 10);
    // Asks every 100 ms, for at most `timeout_seconds`, until `expression` is true.
    bool wait_until(const std::string& expression, int timeout_seconds);
    std::string dom()
    {
        const nlohmann::json html = evaluate("document.documentElement.outerHTML");
        return html.is_string() ? html.get<std::string>() : "";
    }
    // The viewport as a PNG file at `path`.
    bool screenshot(const std::string& path);

private:
    nlohmann::json call(const std::string& method, const nlohmann::json& params, bool in_page, int timeout_seconds);

    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::string received_; // bytes read after the last whole message
    int next_id_ = 1;
    std::string session_;
    std::string failure_;
};

} // namespace kelvix::host::test
