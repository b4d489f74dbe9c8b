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
    MessageBoxA(nullptr, text, "Error", MB_OK);
    // The exit code of abort(), without the runtime's own error box and
    // without running anything of the half-loaded module on the way out.
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;)
        Sleep(INFINITE);
}

} // namespace kelvix::platform
