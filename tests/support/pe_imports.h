// The import address table of a loaded Windows module, walked by name: the
// slots through which its calls into other DLLs go, so that a test can point
// one at a function of its own.
#pragma once

#include <windows.h>

#include <functional>

namespace kelvix::test {

// Calls `visit(library, function, slot)` for every function `module` imports
// by name (library as the module names it, e.g. "KERNEL32.dll"), in table
// order; stops early when `visit` returns false. Imports by ordinal, and
// libraries whose names are lost once bound (no original thunks), are
// skipped. False when `module` is no PE image.
bool for_each_import(
    HMODULE module,
    const std::function<bool(const char* library, const char* function, IMAGE_THUNK_DATA* slot)>& visit);

// Points an import slot at `target` (the table may be read-only); the
// previous target, or 0 when the slot cannot be written.
ULONG_PTR redirect_import(IMAGE_THUNK_DATA* slot, ULONG_PTR target);

} // namespace kelvix::test
