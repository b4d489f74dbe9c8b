// Runs a built program in a child process with a bounded wait.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kelvix::providers::test {

using environment = std::vector<std::pair<std::string, std::string>>;

struct program_result {
    bool finished = false; // false: still running when the time was up (then killed)
    int exit_code = -1;    // when it exited
    int signal = 0;        // when a signal ended it
    std::string output;    // standard output and error
};

// A started program. The destructor kills it if it is still running.
class running_program {
public:
    running_program(const std::vector<std::string>& argv, const environment& extra);
    ~running_program();
    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;

    void send(int signal_number) const;
    // Waits at most `timeout_seconds` for it to end.
    program_result wait(int timeout_seconds);

private:
    pid_t pid_ = -1;
    std::string output_path_;
};

// Starts the program and waits for it.
program_result run_program(const std::vector<std::string>& argv, const environment& extra, int timeout_seconds = 20);

} // namespace kelvix::providers::test
