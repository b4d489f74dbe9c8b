/*
 * Walks the import tables of a module already mapped into this process and swaps single entries in
 * them. for_each_import hands out slots by library and function name; redirect_import overwrites
 * such a slot and returns the old target, which a second call can put back.
 */
#include "pe_imports.h"

namespace kelvix::test {

bool for_each_import(
    HMODULE module, const std::function<bool(const char* library, const char* function, IMAGE_THUNK_DATA* slot)>& visit)
{
    // A module handle is the address the image is mapped at, so each relative address in the
    // headers is added to it.
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return false;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // An image without imports is still a valid one, so this is success with no visits.
    if (imports.VirtualAddress == 0 || imports.Size == 0)
        return true;
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // Without the original thunks the names are gone once bound.
        if (library->OriginalFirstThunk == 0)
            continue;
        const char* library_name = reinterpret_cast<const char*>(base + library->Name);
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        // The two arrays run in parallel: the loader overwrites `slots` with addresses, while
        // `names` still leads to the names. Both must advance together, also past ordinals.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            // Stopping early is still success; false is kept for a module that is no PE image.
            if (!visit(library_name, reinterpret_cast<const char*>(by_name->Name), slots))
                return true;
        }
    }
    return true;
}

ULONG_PTR redirect_import(IMAGE_THUNK_DATA* slot, ULONG_PTR target)
{
    DWORD previous = 0;
    if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &previous))
        return 0;
    const ULONG_PTR before = slot->u1.Function;
    slot->u1.Function = target;
    DWORD ignored = 0;
    // Puts the old protection back. The last argument must be a real variable, as VirtualProtect
    // fails without one.
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, previous, &ignored);
    return before;
}

} // namespace kelvix::test
