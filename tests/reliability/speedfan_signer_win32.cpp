// The module opens SpeedFan's record with CreateFileMappingA on its worker;
// while this program holds a named mapping of that name, that call returns
// ours. The module's import of CreateFileMappingA is pointed here, where the
// next signed record is written into our view first, and the call then goes
// on to kernel32's own.
#include "pe_imports.h"
#include "speedfan_signer.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvix::test {

namespace {

namespace layout = contracts::speedfan;

using create_mapping_fn = HANDLE(WINAPI*)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR);

HANDLE record_mapping = nullptr;
std::atomic<unsigned char*> record_view{nullptr};
std::atomic<create_mapping_fn> real_create_mapping{nullptr};
std::atomic<std::uint64_t> reads_made{0};
int sensor_count = 0;

[[noreturn]] void give_up(const char* what)
{
    std::fprintf(stderr, "speedfan_signer: %s (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
    std::fflush(stderr);
    std::abort();
}

// On the module's worker, the only thread that opens the record.
void sign_next_read()
{
    unsigned char* view = record_view.load();
    if (!view)
        return;
    const std::uint64_t signature = reads_made.load() + 1;
    const std::vector<unsigned char> record = speedfan_signed_record(signature, sensor_count);
    std::memcpy(view, record.data(), record.size());
    reads_made.store(signature);
}

HANDLE WINAPI signing_create_mapping(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD size_high,
                                     DWORD size_low, LPCSTR name)
{
    if (name && std::strcmp(name, layout::record_name) == 0)
        sign_next_read();
    return real_create_mapping.load()(file, security, protection, size_high, size_low, name);
}

// The module's import address table slot of kernel32's CreateFileMappingA;
// null when the module imports no such function.
IMAGE_THUNK_DATA* create_mapping_slot(HMODULE module)
{
    IMAGE_THUNK_DATA* found = nullptr;
    for_each_import(module, [&](const char* library, const char* function, IMAGE_THUNK_DATA* slot) {
        if (lstrcmpiA(library, "kernel32.dll") != 0 || std::strcmp(function, "CreateFileMappingA") != 0)
            return true;
        found = slot;
        return false;
    });
    return found;
}

} // namespace

speedfan_signer::speedfan_signer(int sensors)
{
    sensor_count = sensors;
    reads_made.store(0);
    SetLastError(0);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(layout::record_size), layout::record_name);
    if (!mapping)
        give_up("cannot create the record's mapping");
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        give_up("another publisher holds the record's name");
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, layout::record_size));
    if (!view)
        give_up("cannot map the record");
    record_mapping = mapping;
    record_view.store(view);
}

speedfan_signer::~speedfan_signer()
{
    // A module still loaded keeps its import pointed here; with no view its
    // reads only go on to kernel32.
    unsigned char* view = record_view.exchange(nullptr);
    if (view)
        UnmapViewOfFile(view);
    if (record_mapping)
        CloseHandle(record_mapping);
    record_mapping = nullptr;
}

void speedfan_signer::attach(void* module)
{
    IMAGE_THUNK_DATA* slot = create_mapping_slot(static_cast<HMODULE>(module));
    if (!slot)
        give_up("the module imports no CreateFileMappingA from kernel32.dll");
    const auto replacement = reinterpret_cast<ULONG_PTR>(&signing_create_mapping);
    if (slot->u1.Function == replacement)
        return;
    if (!real_create_mapping.load())
        real_create_mapping.store(reinterpret_cast<create_mapping_fn>(slot->u1.Function));
    if (!redirect_import(slot, replacement))
        give_up("cannot make the module's import table writable");
}

std::uint64_t speedfan_signer::reads() const
{
    return reads_made.load();
}

} // namespace kelvix::test
