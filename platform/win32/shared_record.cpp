#include "platform.h"

#include <windows.h>

namespace kelvix::platform {

// Opens (or creates) the file `name` in the current directory and a mapping
// named `name` over it. While the publisher runs, its mapping of that name
// exists and is the one returned; otherwise the new mapping is backed by the
// file, which grows to `size` bytes of zeros and stays behind.
shared_record_view::shared_record_view(const char* name, std::size_t size) : size_(size)
{
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Not tested: with no file (say, another reader holds it) the mapping is
    // still opened by name when the publisher runs.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size) : nullptr;
    if (!view) {
        if (mapping)
            CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return;
    }
    data_ = static_cast<const unsigned char*>(view);
    mapping_ = mapping;
    file_ = file == INVALID_HANDLE_VALUE ? nullptr : file;
}

shared_record_view::~shared_record_view()
{
    if (data_)
        UnmapViewOfFile(data_);
    if (mapping_)
        CloseHandle(mapping_);
    if (file_)
        CloseHandle(file_);
}

} // namespace kelvix::platform
