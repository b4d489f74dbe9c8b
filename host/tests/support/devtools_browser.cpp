/*
 * Starts a browser with one pipe for commands and one for answers, attaches to its page, and then
 * runs scripts and takes screenshots there. Requests go through call(), which numbers a message,
 * writes it and reads until the answer with that number arrives. The constructor uses call() at
 * browser level to find the page and stores the session id that later calls in the page send
 * along. The calls share one receive buffer and one counter and take no lock, so they belong on
 * one thread.
 */
#include "support/devtools_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// Collects six bits per character and emits a byte once eight are there. For "TQ==", T is 19 and Q
// is 16, so value is 19 * 64 + 16 = 1232 with 12 bits; shifted right by 4 that gives 77, "M", and
// the 4 bits left over are dropped.
std::string base64_decoded(const std::string& text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const char* found = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
        // strchr also finds the terminating NUL, so a NUL in the text would otherwise count as a
        // 65th digit.
        if (c == '\0' || found == nullptr)
            continue; // '=' padding and line breaks
        value = (value << 6) |
                static_cast<unsigned>(found - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

} // namespace

devtools_browser::devtools_browser(std::vector<std::string> argv, const std::string& url)
{
    signal(SIGPIPE, SIG_IGN); // a browser that died is a failed call, not a dead test
    argv.push_back("--remote-debugging-pipe");
    argv.push_back(url);
    int commands[2], answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return;
    }
    // execv wants a null-terminated array of pointers. They point into argv's own strings, so argv
    // must not change from here on; building them before fork spares the child the allocation.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Out of the way of 3 and 4 first, then onto them (dup2 clears CLOEXEC).
        const int in = fcntl(commands[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
        // Had a pipe end already been 3 or 4, dup2 could have overwritten the other end, or done
        // nothing and left CLOEXEC set. Copies numbered 10 or higher avoid both.
        if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0)
            _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept them, reading would not see end of file
    // once the browser is gone.
    close(commands[0]);
    close(answers[1]);
    to_browser_ = commands[1];
    from_browser_ = answers[0];
    if (pid_ < 0) {
        failure_ = "no fork";
        return;
    }
    // The page named on the command line is a target from the start; it may
    // take Chromium a moment to list it.
    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    while (clock_type::now() < deadline) {
        const json targets = call("Target.getTargets", json::object(), false, 10);
        for (const json& target : targets.value("targetInfos", json::array())) {
            if (target.value("type", "") != "page")
                continue;
            // With "flatten" the page's messages travel on this same pipe, told apart by a
            // top-level sessionId, which call() adds when in_page is set.
            const json attached =
                call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false, 10);
            session_ = attached.value("sessionId", "");
            if (!session_.empty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    failure_ = "Chromium showed no page to attach to within 30 s";
}

devtools_browser::~devtools_browser()
{
    if (to_browser_ >= 0)
        close(to_browser_); // Chromium ends when its pipe closes
    if (from_browser_ >= 0)
        close(from_browser_);
    // Nothing was started, or fork failed. Going on with -1 would make the kill below signal every
    // process this user may signal.
    if (pid_ <= 0)
        return;
    // Up to 100 waits of 100 ms, some 10 s, for the browser to end by itself; after that it is
    // killed. Both ways reap it, so no zombie stays behind.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// Returns the answer's "result", or null when there is no page session, the pipe fails or ends,
// time runs out, or the answer carries no result, as an error does. The time limit starts after
// the message is written.
json devtools_browser::call(const std::string& method, const json& params, bool in_page, int timeout_seconds)
{
    if (in_page && session_.empty())
        return nullptr;
    const int id = next_id_++;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (in_page)
        message["sessionId"] = session_;
    // NUL ends a message on this pipe. dump() escapes control characters, so none can occur inside
    // the text.
    const std::string text = message.dump() + std::string(1, '\0');
    // write may take just part of a long message, so the rest is sent from where it stopped.
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(to_browser_, text.data() + sent, text.size() - sent);
        if (n <= 0)
            return nullptr;
        sent += static_cast<std::size_t>(n);
    }
    // Events come between the answers; they are read past.
    const auto deadline = clock_type::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        // Uses up whole messages already buffered before waiting for more; a partial one stays for
        // the next read. A late answer to a call that timed out has another id and is dropped
        // here.
        for (std::size_t end; (end = received_.find('\0')) != std::string::npos;) {
            const json answer = json::parse(received_.substr(0, end), nullptr, false);
            received_.erase(0, end + 1);
            if (answer.is_object() && answer.value("id", 0) == id)
                return answer.value("result", json());
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0)
            return nullptr;
        pollfd ready{from_browser_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = read(from_browser_, chunk, sizeof chunk);
        if (n <= 0)
            return nullptr;
        received_.append(chunk, static_cast<std::size_t>(n));
    }
}

// A script that throws gives null, and so does one whose value is undefined, since the answer then
// has no "value".
json devtools_browser::evaluate(const std::string& expression, int timeout_seconds)
{
    const json result =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true, timeout_seconds);
    if (!result.is_object() || result.contains("exceptionDetails"))
        return nullptr;
    return result["result"].value("value", json());
}

// Boolean() lets any truthy value count, such as an element found. A failed evaluation is null,
// not true, so it is simply tried again. One evaluation may take 5 s, so the wait can run past its
// limit by about that much.
bool devtools_browser::wait_until(const std::string& expression, int timeout_seconds)
{
    const auto deadline = clock_type::now() + std::chrono::seconds(timeout_seconds);
    while (clock_type::now() < deadline) {
        if (evaluate("Boolean(" + expression + ")", 5) == true)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The image comes back as base64 inside the JSON answer. Without data it returns false before the
// file is opened, so an existing file at `path` stays as it was.
bool devtools_browser::screenshot(const std::string& path)
{
    const json shot = call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, true, 30);
    const std::string png = base64_decoded(shot.is_object() ? shot.value("data", "") : "");
    if (png.empty())
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file);
}

} // namespace kelvix::host::test
