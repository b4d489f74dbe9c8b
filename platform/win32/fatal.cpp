#include "platform.h"

#include <windows.h>

#include <cstring>

namespace kelvix::platform {

void fatal_load_error(const char* text)
{
    // Also on standard error, where one exists, for hosts without a desktop.
    HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output && error_output != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(error_output, "Error: ", 7, &written, nullptr);
        WriteFile(error_output, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
        WriteFile(error_output, "\r\n", 2, &written, nullptr);
    }
    // user32 is loaded here only: a module that imported it would have every
    // host load it (and its window-station setup) for one error box.
    using message_box_fn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
    if (HMODULE user32 = LoadLibraryA("user32.dll"))
        if (auto message_box =
                reinterpret_cast<message_box_fn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxA"))))
            message_box(nullptr, text, "Error", MB_OK);
    // The exit code of abort(), without the runtime's own error box and
    // without running anything of the half-loaded module on the way out.
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;)
        Sleep(INFINITE);
}

} // namespace kelvix::platform
