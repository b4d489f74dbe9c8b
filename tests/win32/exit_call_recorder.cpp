// A DLL that records the calls a module makes through its import table on
// the calling thread, to show what the module does in its detach at the
// process's exit. Loaded before the module, it is detached after it, and
// then writes to standard output
//   "module calls at exit: none", or
//   "module calls at exit: N" and one "  LIBRARY!FUNCTION COUNT" line each.
// Every import of the module is pointed at a thunk of its own that counts a
// call made on the thread that asked for the recording (the one that then
// calls exit() and so detaches the module; other threads are gone by then)
// and jumps on to the real function with registers and stack untouched.
#include "pe_imports.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#if !defined(__i386__)
#error "the recording thunks are x86 code"
#endif

namespace {

constexpr int max_imports = 1024;
constexpr std::size_t thunk_size = 32;

HMODULE watched = nullptr;
DWORD recording_thread = 0;
LONG calls[max_imports];
ULONG_PTR real_functions[max_imports];
char names[max_imports][96];
int imports = 0;

void put_address(unsigned char*& at, const void* address)
{
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
    std::memcpy(at, &value, 4);
    at += 4;
}

void put(unsigned char*& at, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char byte : bytes)
        *at++ = byte;
}

// push eax; mov eax, fs:[0x24] (the thread id in the TEB); cmp eax, [thread];
// pop eax; jne over; lock inc dword [count]; over: jmp [real]. Flags do not
// survive a call anyway.
void write_thunk(unsigned char* at, int index)
{
    put(at, {0x50, 0x64, 0xA1, 0x24, 0x00, 0x00, 0x00, 0x3B, 0x05});
    put_address(at, &recording_thread);
    put(at, {0x58, 0x75, 0x07, 0xF0, 0xFF, 0x05});
    put_address(at, &calls[index]);
    put(at, {0xFF, 0x25});
    put_address(at, &real_functions[index]);
}

void write_out(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void report()
{
    long total = 0;
    for (int i = 0; i < imports; ++i)
        total += calls[i];
    char line[160];
    if (total == 0) {
        write_out("module calls at exit: none\n");
        return;
    }
    std::snprintf(line, sizeof line, "module calls at exit: %ld\n", total);
    write_out(line);
    for (int i = 0; i < imports; ++i) {
        if (calls[i] == 0)
            continue;
        std::snprintf(line, sizeof line, "  %s %ld\n", names[i], static_cast<long>(calls[i]));
        write_out(line);
    }
}

} // namespace

// Points every import of `module` at a recording thunk; the number of
// imports redirected.
extern "C" __declspec(dllexport) int record_calls_of(HMODULE module)
{
    auto* thunks = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, max_imports * thunk_size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!thunks)
        return 0;
    recording_thread = GetCurrentThreadId();
    kelvix::test::for_each_import(module, [&](const char* library, const char* function, IMAGE_THUNK_DATA* slot) {
        if (imports == max_imports)
            return false;
        const int index = imports;
        std::snprintf(names[index], sizeof names[index], "%s!%s", library, function);
        real_functions[index] = slot->u1.Function;
        unsigned char* thunk = thunks + index * thunk_size;
        write_thunk(thunk, index);
        if (kelvix::test::redirect_import(slot, reinterpret_cast<ULONG_PTR>(thunk)) != 0)
            ++imports;
        return true;
    });
    FlushInstructionCache(GetCurrentProcess(), thunks, max_imports * thunk_size);
    watched = module;
    return imports;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved && watched)
        report();
    return TRUE;
}
