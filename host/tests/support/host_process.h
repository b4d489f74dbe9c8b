// Runs kelvix-host in a child process with its standard output and standard
// error kept apart, a time limit, and optionally a Ctrl-C (SIGINT) once it
// has written some lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvix::host::test {

struct host_process_options {
    std::vector<std::string> arguments; // after the program name
    // NAME=VALUE set on top of the current environment; an empty value removes NAME.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string working_directory;
    int timeout_seconds = 30;
    // Sends SIGINT once standard output holds this many lines; 0: never.
    int interrupt_after_lines = 0;
};

struct host_process_result {
    bool timed_out = false; // killed at the time limit
    bool exited = false;
    int exit_code = -1;
    int signal = 0; // the signal that ended it, when it did not exit
    bool interrupted = false; // SIGINT was sent
    std::string out;
    std::string err;

    std::vector<std::string> out_lines() const;
    // Everything known about the run, for failure messages.
    std::string describe() const;
};

host_process_result run_process(const std::string& program, const host_process_options& options);

} // namespace kelvix::host::test
