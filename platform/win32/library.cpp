#include "platform.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace kelvix::platform {

namespace {

// The folder part of a module's full file name, with its trailing separator;
// empty when the name cannot be had.
std::wstring module_folder(HMODULE module)
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return {};
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    std::size_t separator = name.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : name.substr(0, separator + 1);
}

std::wstring system_folder(UINT(WINAPI* query)(LPWSTR, UINT))
{
    wchar_t folder[MAX_PATH];
    UINT length = query(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\";
}

HMODULE this_module()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_folder), &module);
    return module;
}

// Loads by full path only, so the loader's own search (which includes the
// current directory) never picks the file. The library's own imports are
// looked for beside it, then in the application's and the system folders;
// systems without those search flags fall back to the search that starts
// beside the library.
HMODULE load_full_path(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
    HMODULE library =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!library && GetLastError() == ERROR_INVALID_PARAMETER)
        library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return library;
}

void describe_error(DWORD code, char* error, std::size_t error_size)
{
    if (!error || error_size == 0)
        return;
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
    std::snprintf(error, error_size, "%s (error %lu)", length ? text : "cannot load", static_cast<unsigned long>(code));
}

} // namespace

// Search order: the folder of the module that holds this code, the
// application's folder, then the system folders. The current directory is
// never searched: a library planted there must not be loaded.
library_handle library_open(const char* file_name)
{
    std::wstring name;
    for (const char* c = file_name; *c; ++c)
        name.push_back(static_cast<unsigned char>(*c));

    const std::wstring folders[] = {
        module_folder(this_module()),
        module_folder(nullptr),
        system_folder(GetSystemDirectoryW),
        system_folder(GetWindowsDirectoryW),
    };
    for (const std::wstring& folder : folders) {
        if (folder.empty())
            continue;
        if (HMODULE library = load_full_path(folder + name))
            return library;
    }
    return nullptr;
}

library_handle library_open_path(const char* path, char* error, std::size_t error_size)
{
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    HMODULE library = (length > 0 && length < MAX_PATH) ? LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                                        : LoadLibraryA(path);
    if (!library)
        describe_error(GetLastError(), error, error_size);
    return library;
}

void* library_symbol(library_handle library, const char* name)
{
    if (!library)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void library_close(library_handle library)
{
    if (library)
        FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace kelvix::platform
