// Invariant checks of the string toolkit: always on, whatever NDEBUG says.
#pragma once

// Reports "file:line: function: Assertion `text' failed." on standard error,
// in the form of the C library's assert, then terminates the process.
[[noreturn]] void strtool_check_failed(const char* text, const char* file, int line, const char* function);

#define STRTOOL_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : strtool_check_failed(#condition, __FILE__, __LINE__, __func__))
