/*
 * Starts a child process through Win32, captures what it writes to stdout and stderr, and reports
 * how it ended. run_child turns the UTF-8 arguments and overrides into a quoted command line and
 * an environment block, creates the child suspended, puts it in a job and then lets it run. Two
 * threads drain the pipes while the calling thread waits for the exit or the timeout. Ending the
 * job releases pipe ends still held by descendants, so both threads can be joined before the
 * result is filled.
 */
#include "child_process.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kelvix::test {

namespace {

// Converts in two calls: the first measures, the second fills. Empty text returns early because
// MultiByteToWideChar rejects a length of 0.
std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// One argument quoted the way the runtime's command-line parser splits it.
void append_quoted(std::wstring& line, const std::wstring& argument)
{
    // An empty argument needs quotes, or it would vanish from the line. Backslashes alone need
    // none: C:\dir passes unchanged.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    // Length of the current run of backslashes, held back until the next character shows how to
    // write it. In a\"b the run is 1 when the quote comes, so 1 * 2 + 1 = 3 backslashes go before
    // it.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only before a quote.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv)
{
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty())
            line += L' ';
        append_quoted(line, widen(argument));
    }
    return line;
}

// Makes "Path" and "PATH" the same key, so an override replaces or erases the inherited variable
// however either is spelled. The spelling inserted first stays.
struct name_less {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
    }
};

// The current environment with the overrides applied, as the sorted,
// double-NUL-terminated block CreateProcessW takes. Names compare without
// regard to case, as Windows does.
std::wstring environment_block(const environment& overrides)
{
    std::map<std::wstring, std::wstring, name_less> variables;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        // Entries lie one after another, each ended by a NUL, and an empty entry ends the block.
        // The + 1 steps over the NUL.
        for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
            std::wstring text(entry);
            // Entries such as "=C:=C:\dir" keep their leading '='.
            std::size_t equals = text.find(L'=', 1);
            if (equals != std::wstring::npos)
                variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : overrides) {
        // An empty value means removal, so an override cannot set a variable to nothing.
        if (value.empty())
            variables.erase(widen(name));
        else
            variables[widen(name)] = widen(value);
    }
    std::wstring block;
    for (const auto& [name, value] : variables) {
        block += name;
        block += L'=';
        block += value;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// Text-mode output of the child ends its lines with CR LF.
std::string without_carriage_returns(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF goes: "a\r\nb" becomes "a\nb", while a lone CR or one at
        // the very end stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        result += text[i];
    }
    return result;
}

// Closes its handle at scope end. Null and INVALID_HANDLE_VALUE both mean "none", since
// CreateFileW reports failure with the latter and the other calls with null. Do not copy one that
// holds a handle: both copies would close it.
struct handle_closer {
    HANDLE handle = nullptr;
    ~handle_closer()
    {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

// abort() and TerminateProcess(..., 3) end with 3; crashes with an NTSTATUS.
bool is_abnormal(DWORD code)
{
    // NTSTATUS errors have the two top bits set; an access violation, 0xC0000005, is one. A child
    // that returns 3 by itself also counts as abnormal.
    return code == 3 || code >= 0xC0000000u;
}

} // namespace

// Every return before the child is resumed leaves `started` unset by this function; the
// handle_closer objects release what was opened until then.
child_result run_child(const std::vector<std::string>& argv, const child_options& options)
{
    child_result result;
    if (argv.empty())
        return result;

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_closer out_read, out_write, err_read, err_write, null_input;
    if (!CreatePipe(&out_read.handle, &out_write.handle, &inheritable, 0) ||
        !CreatePipe(&err_read.handle, &err_write.handle, &inheritable, 0))
        return result;
    // Both pipe ends were created inheritable, but the child needs just the write ends. The read
    // ends stay with this process.
    SetHandleInformation(out_read.handle, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.handle, HANDLE_FLAG_INHERIT, 0);
    // Reading from NUL gives end of file at once, so a child that reads stdin does not wait for
    // input.
    null_input.handle =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);

    // The job ends the child and everything it started when the time is up,
    // and at the latest when this process lets go of it.
    handle_closer job;
    job.handle = CreateJobObjectW(nullptr, nullptr);
    if (job.handle) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.handle;
    startup.hStdOutput = out_write.handle;
    startup.hStdError = err_write.handle;

    std::wstring line = command_line(argv);
    std::wstring block = environment_block(options.variables);
    std::wstring directory = widen(options.working_directory);
    PROCESS_INFORMATION process{};
    // Suspended, so that the child cannot start anything before it belongs to the job.
    // CreateProcessW may write into the command line, hence the mutable buffer. An empty directory
    // becomes null, which means this process's current one.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process))
        return result;
    handle_closer process_handle{process.hProcess}, thread_handle{process.hThread};
    if (job.handle)
        AssignProcessToJobObject(job.handle, process.hProcess);
    ResumeThread(process.hThread);
    result.started = true;

    // Only the child holds the write ends from here on, so the readers see
    // the end of the output once the child (and whatever inherited it) is gone.
    CloseHandle(out_write.handle);
    // Cleared so that the handle_closer does not close the same handle again.
    out_write.handle = nullptr;
    CloseHandle(err_write.handle);
    err_write.handle = nullptr;
    std::mutex mutex;
    std::string out, err, output;
    // Runs on one thread per pipe, because a child that fills one pipe would block while the other
    // was being read. ReadFile fails once the last write end is closed, which ends the loop.
    // `output` is shared, hence the lock; it interleaves the streams in the order the reads
    // finish.
    auto read_into = [&mutex, &output](HANDLE pipe, std::string& sink) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            const std::lock_guard<std::mutex> lock(mutex);
            sink.append(buffer, got);
            output.append(buffer, got);
        }
    };
    std::thread out_reader(read_into, out_read.handle, std::ref(out));
    std::thread err_reader(read_into, err_read.handle, std::ref(err));

    // Zero or a negative number waits without limit; 30 becomes 30000 ms.
    DWORD limit = options.timeout_seconds > 0 ? static_cast<DWORD>(options.timeout_seconds) * 1000u : INFINITE;
    if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
        result.timed_out = true;
        if (job.handle)
            TerminateJobObject(job.handle, 1);
        // Reaches the child even when there is no job or it could not be assigned. Termination is
        // asynchronous, so the wait after it makes sure the exit code is final.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    } else if (job.handle) {
        // Descendants that still hold the output pipes would keep the readers
        // waiting for good.
        TerminateJobObject(job.handle, 1);
    }
    // After the joins nobody else touches the three strings, so they are read below without the
    // lock.
    out_reader.join();
    err_reader.join();

    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // The cast makes NTSTATUS codes negative: 0xC0000005 becomes -1073741819.
    result.exit_code = static_cast<int>(code);
    // After a timeout the code normally comes from the termination above and says nothing about
    // the child, so neither flag is set.
    if (!result.timed_out) {
        result.abnormal = is_abnormal(code);
        result.exited = !result.abnormal;
    }
    result.out = without_carriage_returns(out);
    result.err = without_carriage_returns(err);
    result.output = without_carriage_returns(output);
    return result;
}

} // namespace kelvix::test
