// A helper program that runs beside a test: started with a pipe on its
// input and one on its output, ended by closing its input (and, failing
// that, killed). Every wait is bounded.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kelvix::test {

class background_process {
public:
    explicit background_process(const std::vector<std::string>& argv);
    ~background_process();
    background_process(const background_process&) = delete;
    background_process& operator=(const background_process&) = delete;

    bool started() const { return process_ != nullptr; }
    // The next line of its output, without the line end; empty at the end of
    // the output or when `timeout_ms` passes first.
    std::string read_line(DWORD timeout_ms = 20000);
    // Closes its input and waits for it to end; returns its exit code, or -1
    // when it had to be killed.
    int stop();

private:
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    HANDLE input_ = nullptr;  // our end of its standard input
    HANDLE output_ = nullptr; // our end of its standard output
    std::string pending_;
    int exit_code_ = -1;
};

} // namespace kelvix::test
