// Runs a program in a child process for tests whose subject ends the process
// (fatal load errors, crashes), needs its own environment (a different
// library search path) or is a program of its own (kelvix-host, a publisher).
// Every wait is bounded: at the time limit the child is killed.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvix::test {

// NAME=VALUE set on top of the current environment; an empty VALUE removes NAME.
using environment = std::vector<std::pair<std::string, std::string>>;

struct child_options {
    environment variables;
    std::string working_directory; // empty: this process's
    int timeout_seconds = 30;      // for run_child; a child_process is given its limit by wait()
    // Sends SIGINT once standard output holds this many lines; 0: never. POSIX only.
    int interrupt_after_lines = 0;
};

struct child_result {
    bool started = false;
    bool timed_out = false; // killed after the time limit
    bool exited = false;    // ended through exit / ExitProcess
    int exit_code = -1;
    bool abnormal = false;    // ended by a signal (POSIX) or an abort-style exit (Windows: code 3 or an NTSTATUS)
    int signal = 0;           // POSIX only
    bool interrupted = false; // SIGINT was sent after interrupt_after_lines
    std::string out;
    std::string err;
    std::string output; // both streams, in the order they were read

    // It ended by itself, within the time limit.
    bool finished() const { return started && !timed_out; }
    std::vector<std::string> out_lines() const;
    // Everything known about the run, for failure messages.
    std::string describe() const;
};

// argv[0] is the program path. Standard input is empty.
child_result run_child(const std::vector<std::string>& argv, const child_options& options);
child_result run_child(const std::vector<std::string>& argv, const environment& variables, int timeout_seconds,
                       const std::string& working_directory = {});

#ifndef _WIN32
// A child that runs beside the test until it is waited for. Its output is
// read all along, so a chatty child never blocks on a full pipe. The
// destructor kills it if it is still running.
class child_process {
public:
    // Throws std::runtime_error when the program cannot be started.
    child_process(const std::vector<std::string>& argv, const child_options& options = {});
    child_process(const std::vector<std::string>& argv, const environment& variables);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    void send(int signal_number);
    // Waits at most `timeout_seconds` for it to end, then kills it.
    child_result wait(int timeout_seconds);

private:
    struct state;
    std::unique_ptr<state> state_;
};
#endif

} // namespace kelvix::test
