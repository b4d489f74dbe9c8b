/*
 * Starts a child process with its output going to a temporary file, then polls for its end within
 * a time limit. The constructor prepares the file, arguments and environment and spawns the child;
 * wait collects its status and reads the file back; the destructor kills and reaps a child still
 * running and removes the file. They share pid_, which is positive only while a child is left to
 * reap.
 */
#include "program_run.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace kelvix::providers::test {
namespace {

std::vector<std::string> merged_environment(const environment& extra)
{
    // Keyed by name so that extra replaces an inherited variable: LANG=C with LANG=de in extra
    // gives the single entry LANG=de.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign, so A=b=c becomes A with the value b=c.
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : extra) {
        variables[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers borrow from texts, which must stay alive and unchanged while they are used; the
// final null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

void pause_briefly()
{
    const timespec step{0, 10 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
}

} // namespace

running_program::running_program(const std::vector<std::string>& argv, const environment& extra)
{
    char output_template[] = "/tmp/kelvix-program-output-XXXXXX";
    const int output_fd = ::mkstemp(output_template);
    if (output_fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    ::close(output_fd);
    output_path_ = output_template;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // mkstemp has already created the file, so O_CREAT is not needed. Descriptor 2 then duplicates
    // 1, which puts both streams into one file in the order written.
    posix_spawn_file_actions_addopen(&actions, 1, output_path_.c_str(), O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = merged_environment(extra);
    auto argument_pointers = pointers(arguments);
    auto variable_pointers = pointers(variables);
    const int error = ::posix_spawn(&pid_, argv.front().c_str(), &actions, nullptr, argument_pointers.data(),
                                    variable_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(error));
    }
}

running_program::~running_program()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(output_path_.c_str());
}

void running_program::send(int signal_number) const
{
    if (pid_ > 0) {
        ::kill(pid_, signal_number);
    }
}

program_result running_program::wait(int timeout_seconds)
{
    program_result result;
    int status = 0;
    // Each round sleeps about 10 ms, so a timeout of 20 seconds gives up after 2000 rounds.
    for (int waited = 0; pid_ > 0 && waited < timeout_seconds * 100; ++waited) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may be given to another process; -1 keeps send and the
            // destructor from signalling that one.
            pid_ = -1;
            result.finished = true;
            if (WIFEXITED(status)) {
                result.exit_code = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                result.signal = WTERMSIG(status);
            }
            break;
        }
        pause_briefly();
    }
    // Read after a timeout too, which gives what the child has written so far.
    std::ifstream output(output_path_);
    result.output.assign(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>());
    return result;
}

program_result run_program(const std::vector<std::string>& argv, const environment& extra, int timeout_seconds)
{
    running_program program(argv, extra);
    return program.wait(timeout_seconds);
}

} // namespace kelvix::providers::test
