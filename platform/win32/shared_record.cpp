#include "platform.h"

#include <windows.h>

#include <cstring>

namespace kelvix::platform {

// Opens (or creates) the file `name` in the current directory and a mapping
// named `name` over it. While the publisher runs, its mapping of that name
// exists and is the one returned; otherwise the new mapping is backed by the
// file, which grows to `size` bytes of zeros and stays behind. The record is
// copied out of a read-only view; every handle is closed on every path.
bool read_shared_record(const char* name, unsigned char* into, std::size_t size)
{
    HANDLE file =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Not tested: with no file (say, another reader holds it) the mapping is
    // still opened by name when the publisher runs.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size) : nullptr;
    if (view) {
        std::memcpy(into, view, size);
        UnmapViewOfFile(view);
    }
    if (mapping)
        CloseHandle(mapping);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return view != nullptr;
}

} // namespace kelvix::platform
