/*
 * Runs a program to its end and reports its output, its error text and how it ended. run_process()
 * forks, sets up descriptors, environment and folder in the child, then collects both streams in
 * the parent until they close or time runs out. Only then does it reap the child and decode its
 * status. The result's own methods split the output into lines or describe the run for a failure
 * message.
 */
#include "host_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvix::host::test {

// A last line without a line break still counts, and a closing line break adds no empty line:
// "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> host_process_result::out_lines() const {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string host_process_result::describe() const {
    std::ostringstream text;
    text << (timed_out ? "timed out; " : "") << (exited ? "exit code " + std::to_string(exit_code)
                                                        : "signal " + std::to_string(signal))
         << "\n--- stdout ---\n" << out << "--- stderr ---\n" << err << "---";
    return text.str();
}

host_process_result run_process(const std::string& program, const host_process_options& options) {
    host_process_result result;
    int out_pipe[2];
    int err_pipe[2];
    // CLOEXEC closes the original pipe ends at exec; the copies dup2 makes on 1 and 2 do not carry
    // the flag and stay open in the program.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();

    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        const int no_input = open("/dev/null", O_RDONLY);
        dup2(no_input, STDIN_FILENO);
        // Runs after fork, so it changes the child's environment and leaves the test's own alone;
        // execv passes it on.
        for (const auto& [name, value] : options.environment) {
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
        // Failures before the program runs show up as exit codes: 126 for the folder, 127 for
        // exec.
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    // Both streams are watched together. Reading one to its end first could leave the child
    // blocked on a full pipe for the other.
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        // Waits 100 ms at most, or less near the deadline: with 40 ms left it waits 40.
        const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 100));
        if (poll(streams, 2, wait_ms) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A closed write end may report POLLHUP without POLLIN; the read then returns 0 and
            // retires the stream. poll ignores entries whose fd is -1.
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
        // Counts line breaks, so an unfinished line does not trigger it. SIGINT goes out once, and
        // reading continues to collect what the program writes while it stops.
        if (options.interrupt_after_lines > 0 && !result.interrupted &&
            std::count(result.out.begin(), result.out.end(), '\n') >= options.interrupt_after_lines) {
            kill(child, SIGINT);
            result.interrupted = true;
        }
    }
    // Streams are still open here when the loop broke off at the time limit or on a poll error.
    for (pollfd& stream : streams)
        if (stream.fd >= 0) close(stream.fd);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal keeps exit_code at -1 and has its signal recorded instead.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace kelvix::host::test
