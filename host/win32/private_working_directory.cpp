// Windows: a fresh folder in the user's temporary folder (%TEMP%, which is
// the user's own), entered for the run and removed at exit with the files
// the plugin made there. The plugin makes the record's file in the current
// folder whenever it reads SpeedFan's record, published or not.
#include "private_working_directory.h"

#include <windows.h>

#include <string>
#include <vector>

namespace kelvix::host {
namespace {

std::string windows_error(DWORD code)
{
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

std::string temporary_folder()
{
    char buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length > MAX_PATH)
        return {};
    return std::string(buffer, length); // ends in a backslash
}

} // namespace

std::unique_ptr<private_working_directory> private_working_directory::enter(std::string& error)
{
    const std::string base = temporary_folder();
    if (base.empty()) {
        error = "cannot find the temporary folder: " + windows_error(GetLastError());
        return nullptr;
    }
    // A name no other run takes: CreateDirectory fails on one that exists.
    const std::string stem = base + "kelvix-" + std::to_string(GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string path = stem + std::to_string(GetTickCount() + attempt);
        if (!CreateDirectoryA(path.c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            error = "cannot make a folder in " + base + ": " + windows_error(GetLastError());
            return nullptr;
        }
        if (!SetCurrentDirectoryA(path.c_str())) {
            error = "cannot enter " + path + ": " + windows_error(GetLastError());
            RemoveDirectoryA(path.c_str());
            return nullptr;
        }
        return std::unique_ptr<private_working_directory>(new private_working_directory(path, -1));
    }
    error = "cannot make a folder of its own in " + base;
    return nullptr;
}

private_working_directory::~private_working_directory()
{
    // Windows removes no folder that is a process's current one.
    SetCurrentDirectoryA(temporary_folder().c_str());
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        std::vector<std::string> files;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                files.push_back(path_ + "\\" + found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        for (const std::string& file : files)
            DeleteFileA(file.c_str());
    }
    RemoveDirectoryA(path_.c_str());
}

std::string absolute_path(const std::string& path)
{
    if (path.empty())
        return path;
    const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::string full(needed, '\0');
    const DWORD written = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed)
        return path;
    full.resize(written);
    return full;
}

// The machine's paths are Linux providers' (sysfs): nothing to do here.
void make_machine_paths_absolute() {}

} // namespace kelvix::host
