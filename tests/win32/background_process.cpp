/*
 * Runs a helper program with its input and output on pipes, its error stream joined to the output.
 * The constructor builds the pipes and a job object, then starts the program; if that fails, no
 * process handle is kept and stop() returns at once. Output collects in a buffer from which
 * read_line() cuts one line at a time. stop() closes the input as the request to end, and the
 * destructor calls it before giving up the output pipe and the job.
 */
#include "background_process.h"

namespace kelvix::test {

namespace {

// The quotes keep an argument with spaces in one piece: a b and c become "a b" "c". Nothing is
// escaped, so arguments must not contain quotes themselves.
std::string quoted_command_line(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& argument : argv) {
        if (!line.empty())
            line += ' ';
        line += '"' + argument + '"';
    }
    return line;
}

void close_handle(HANDLE& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

} // namespace

background_process::background_process(const std::vector<std::string>& argv)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_input = nullptr;
    HANDLE child_output = nullptr;
    if (!CreatePipe(&child_input, &input_, &inheritable, 0))
        return;
    if (!CreatePipe(&output_, &child_output, &inheritable, 0)) {
        close_handle(child_input);
        return;
    }
    // Both ends were created inheritable. If the child inherited our end of its input, closing it
    // in stop() would never show the child an end of input.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

    // It goes when the test goes, however the test ends.
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = child_output;
    std::string line = quoted_command_line(argv);
    PROCESS_INFORMATION info{};
    // The program starts suspended so that it is in the job before it runs any code of its own.
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &info)) {
        if (job_)
            AssignProcessToJobObject(job_, info.hProcess);
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
    // Our copies of the child's ends must go, or the output pipe would not report its end once the
    // child has exited.
    close_handle(child_input);
    close_handle(child_output);
}

background_process::~background_process()
{
    stop();
    close_handle(output_);
    close_handle(job_);
}

std::string background_process::read_line(DWORD timeout_ms)
{
    const ULONGLONG give_up = GetTickCount64() + timeout_ms;
    for (;;) {
        std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        DWORD available = 0;
        // ReadFile would block on an empty pipe past the timeout, so the loop looks first and
        // sleeps while nothing is there.
        if (!output_ || !PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr))
            return {}; // the output has ended
        if (available == 0) {
            if (GetTickCount64() > give_up)
                return {};
            Sleep(5);
            continue;
        }
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(output_, buffer, sizeof buffer < available ? sizeof buffer : available, &got, nullptr))
            return {};
        pending_.append(buffer, got);
    }
}

int background_process::stop()
{
    if (!process_)
        return exit_code_;
    close_handle(input_);
    if (WaitForSingleObject(process_, 20000) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        // TerminateProcess only starts the termination; this waits until the process is really
        // gone.
        WaitForSingleObject(process_, INFINITE);
        exit_code_ = -1;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        exit_code_ = static_cast<int>(code);
    }
    close_handle(process_);
    return exit_code_;
}

} // namespace kelvix::test
