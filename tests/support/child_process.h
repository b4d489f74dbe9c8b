// Runs a program in a child process with a bounded wait, for tests whose
// subject ends the process (fatal load errors, crashes) or needs its own
// environment (a different library search path).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvix::test {

struct child_result {
    bool started = false;
    bool timed_out = false;   // killed after the time limit
    bool exited = false;      // ended through exit / ExitProcess
    int exit_code = 0;
    bool abnormal = false;    // ended by a signal (POSIX) or an abort-style exit (Windows: code 3 or an NTSTATUS)
    int signal = 0;           // POSIX only
    std::string output;       // standard output and standard error, interleaved
};

// argv[0] is the program path. `environment` entries NAME=VALUE are set on top
// of the current environment; NAME= with an empty value removes NAME.
child_result run_child(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       int timeout_seconds,
                       const std::string& working_directory = {});

} // namespace kelvix::test
