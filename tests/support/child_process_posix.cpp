/*
 * Runs a program with fork and execve, gathers its output on a thread and reports how it ended.
 * The constructor prepares the arguments, environment and pipes before the fork, then starts a
 * reader that drains both streams into the shared result. wait() watches for the end without
 * reaping, kills at the deadline, bars further signals, reaps, lets the streams drain, joins the
 * reader and fills in the exit status. That order matters, because a reaped pid may be given to
 * another process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelvix::test {

namespace {

using steady = std::chrono::steady_clock;

// The current environment with the overrides applied, built before fork:
// the child may only make async-signal-safe calls.
std::vector<std::string> child_environment(const environment& overrides)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An entry without '=' counts as all name, since substr then takes the whole text.
        const std::string name = text.substr(0, text.find('='));
        const bool overridden =
            std::any_of(overrides.begin(), overrides.end(), [&name](const auto& o) { return o.first == name; });
        if (!overridden)
            entries.push_back(text);
    }
    // An empty value adds nothing, and the inherited entry was already skipped above, so the
    // variable is absent in the child.
    for (const auto& [name, value] : overrides) {
        if (!value.empty())
            entries.push_back(name + "=" + value);
    }
    return entries;
}

// The result points into `texts`, which must stay alive and unchanged until execve; the closing
// null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Owns one descriptor, with -1 for none. It cannot be copied, so no descriptor is closed twice,
// and reset() allows closing early.
struct descriptor {
    int fd = -1;
    descriptor() = default;
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

bool make_pipe(descriptor& read_end, descriptor& write_end)
{
    int ends[2];
    // Close-on-exec keeps the pipes out of other programs started meanwhile, whose copy of a write
    // end would hold back the end of the stream. The copies dup2 makes in the child lack the flag
    // and survive exec.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read_end.fd = ends[0];
    write_end.fd = ends[1];
    return true;
}

} // namespace

// Shared by the caller and the reader thread: once the reader runs, `mutex` guards result, drained
// and reaped. `waited` is used without it, so wait() and the destructor must not run at the same
// time.
struct child_process::state {
    pid_t pid = -1;
    int interrupt_after_lines = 0;
    descriptor out, err, stop_read, stop_write;
    std::thread reader;

    std::mutex mutex;
    std::condition_variable drained_changed;
    bool drained = false; // both streams ended (or reading was stopped)
    bool reaped = false;  // from here on the pid may name another process
    long out_lines = 0;
    child_result result;
    bool waited = false;

    // Under `mutex`: a signal for a child that is still ours.
    void signal_locked(int signal_number) const
    {
        if (pid > 0 && !reaped)
            ::kill(pid, signal_number);
    }

    void append(int stream, const char* data, std::size_t size)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        (stream == 0 ? result.out : result.err).append(data, size);
        result.output.append(data, size);
        if (stream != 0 || interrupt_after_lines <= 0 || result.interrupted)
            return;
        // Counts newlines, so an unfinished last line does not count. With a limit of 3, two
        // chunks of two newlines reach 4 and SIGINT goes out once.
        out_lines += std::count(data, data + size, '\n');
        if (out_lines >= interrupt_after_lines) {
            signal_locked(SIGINT);
            result.interrupted = true;
        }
    }

    // Reads both streams to their end, or until told to stop; then it takes
    // only what is already there.
    void read_all()
    {
        // The third entry is the stop pipe: poll has no timeout here, so a byte from wait() is
        // what wakes a reader whose streams stay silent but open.
        pollfd streams[3] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}, {stop_read.fd, POLLIN, 0}};
        int open_streams = 2;
        bool stopping = false;
        while (open_streams > 0 && !stopping) {
            const int ready = ::poll(streams, 3, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            stopping = streams[2].revents != 0;
            for (int i = 0; i < 2; ++i) {
                // A closed write end may show as POLLHUP alone; the read that then returns 0 is
                // what ends the stream.
                if (streams[i].fd < 0 || (streams[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char buffer[4096];
                const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    append(i, buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    // poll ignores negative descriptors, so an ended stream no longer wakes the
                    // loop. The pipe itself stays open until its owner closes it.
                    streams[i].fd = -1;
                    --open_streams;
                }
            }
        }
        // Reached after a poll error too, so wait() is not left sleeping until its deadline.
        const std::lock_guard<std::mutex> lock(mutex);
        drained = true;
        drained_changed.notify_all();
    }
};

namespace {

// Waits until the child has ended, leaving it a zombie so that its pid
// stays ours; false when the deadline comes first.
bool wait_for_end(pid_t pid, steady::time_point deadline)
{
    for (;;) {
        siginfo_t info{};
        // With WNOHANG the call also returns 0 while the child still runs; si_pid then stays 0,
        // which tells the two cases apart.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == pid)
                return true;
        } else if (errno != EINTR) {
            return true; // nothing left to wait for
        }
        // Tested after the probe, so a timeout of 0 still notices a child that has already ended.
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

child_process::child_process(const std::vector<std::string>& argv, const child_options& options)
    : state_(std::make_unique<state>())
{
    if (argv.empty())
        throw std::runtime_error("no program to start");
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = child_environment(options.variables);
    std::vector<char*> argument_pointers = pointers(arguments);
    std::vector<char*> variable_pointers = pointers(variables);
    const char* directory = options.working_directory.empty() ? nullptr : options.working_directory.c_str();

    descriptor out_write, err_write, no_input;
    no_input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (no_input.fd < 0 || !make_pipe(state_->out, out_write) || !make_pipe(state_->err, err_write) ||
        !make_pipe(state_->stop_read, state_->stop_write))
        throw std::runtime_error(std::string("cannot make the child's pipes: ") + std::strerror(errno));

    // Ignored signals and the mask survive exec: the child starts with
    // neither, so that a stop or interrupt the test sends does reach it.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    constexpr int defaulted[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start ") + argv.front() + ": " + std::strerror(errno));
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        for (const int signal_number : defaulted)
            ::signal(signal_number, SIG_DFL);
        ::dup2(no_input.fd, STDIN_FILENO);
        ::dup2(out_write.fd, STDOUT_FILENO);
        ::dup2(err_write.fd, STDERR_FILENO);
        // The parent sees these failures as ordinary exits, 126 for the directory and 127 for the
        // program, with `started` true. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        if (directory != nullptr && ::chdir(directory) != 0)
            ::_exit(126);
        ::execve(argument_pointers[0], argument_pointers.data(), variable_pointers.data());
        ::_exit(127);
    }
    // Written without the lock, which holds only because the reader starts after these lines.
    state_->pid = pid;
    state_->interrupt_after_lines = options.interrupt_after_lines;
    state_->result.started = true;
    // Only the child holds the write ends now: its end is the streams' end.
    out_write.reset();
    err_write.reset();
    state_->reader = std::thread([s = state_.get()] { s->read_all(); });
}

child_process::child_process(const std::vector<std::string>& argv, const environment& variables)
    : child_process(argv, [&variables] {
          child_options options;
          options.variables = variables;
          return options;
      }())
{
}

child_process::~child_process()
{
    // A wait of 0 seconds kills a child that still runs, and also joins the reader; destroying a
    // joinable thread would end the process.
    if (!state_->waited)
        wait(0);
}

void child_process::send(int signal_number)
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->signal_locked(signal_number);
}

child_result child_process::wait(int timeout_seconds)
{
    state& s = *state_;
    if (s.waited) {
        const std::lock_guard<std::mutex> lock(s.mutex);
        return s.result;
    }
    const auto deadline = steady::now() + std::chrono::seconds(timeout_seconds);
    const bool ended = wait_for_end(s.pid, deadline);
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!ended) {
            s.result.timed_out = true;
            s.signal_locked(SIGKILL);
        }
        // Set before waitpid and under the lock that signal_locked() relies on, so neither send()
        // nor the reader can signal the pid once it is free for reuse.
        s.reaped = true;
    }
    int status = 0;
    pid_t collected = -1;
    while ((collected = ::waitpid(s.pid, &status, 0)) < 0 && errno == EINTR) {
    }

    // Whatever inherited the streams may keep them open: read on until the
    // deadline (a moment at least), then take what has come.
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // With a limit of 30 seconds and a child gone after 2, a grandchild holding the pipe is
        // read until second 30; after a kill at the deadline, one more second is allowed.
        s.drained_changed.wait_until(lock, std::max(deadline, steady::now() + std::chrono::seconds(1)),
                                     [&s] { return s.drained; });
    }
    const char stop = 0;
    // If the reader has already finished, the byte just stays in the pipe.
    while (::write(s.stop_write.fd, &stop, 1) < 0 && errno == EINTR) {
    }
    s.reader.join();
    s.waited = true;

    const std::lock_guard<std::mutex> lock(s.mutex);
    // A child that was not ours to collect after all leaves both unknown.
    if (collected == s.pid && WIFEXITED(status)) {
        s.result.exited = true;
        s.result.exit_code = WEXITSTATUS(status);
    } else if (collected == s.pid && WIFSIGNALED(status)) {
        s.result.abnormal = true;
        s.result.signal = WTERMSIG(status);
    }
    return s.result;
}

child_result run_child(const std::vector<std::string>& argv, const child_options& options)
{
    // A failure to set up or fork becomes a default result with `started` false, so callers need
    // no handler of their own.
    try {
        child_process child(argv, options);
        return child.wait(options.timeout_seconds);
    } catch (const std::runtime_error&) {
        return {};
    }
}

} // namespace kelvix::test
