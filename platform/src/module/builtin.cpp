// The system libraries known as pseudo-modules, with the exports of this area. The areas
// that implement the rest add their exports to the same names.
#include "module/pseudo.h"
#include "win/module.h"

namespace {

// Turns any function pointer into the untyped pointer the export lists hold, so each entry needs
// no cast written for its own signature.
template <typename F>
void* fn(F* f) {
    return reinterpret_cast<void*>(f);
}

// Runs during static initialisation of this file, so the names below are registered before main.
// The bool only exists to make the lambda run. pseudo_table is created on first use, so this does
// not depend on the order of static initialisers across files.
const bool registered = [] {
    prt::register_pseudo_module("kernel32.dll", {
        {"LoadLibraryW", 0, fn(&LoadLibraryW)},
        {"LoadLibraryA", 0, fn(&LoadLibraryA)},
        {"LoadLibraryExW", 0, fn(&LoadLibraryExW)},
        {"FreeLibrary", 0, fn(&FreeLibrary)},
        {"GetProcAddress", 0, fn(&GetProcAddress)},
        {"GetModuleFileNameW", 0, fn(&GetModuleFileNameW)},
        {"GetModuleFileNameA", 0, fn(&GetModuleFileNameA)},
        {"GetModuleHandleW", 0, fn(&GetModuleHandleW)},
        {"GetModuleHandleExW", 0, fn(&GetModuleHandleExW)},
        {"DisableThreadLibraryCalls", 0, fn(&DisableThreadLibraryCalls)},
        {"FindResourceW", 0, fn(&FindResourceW)},
        {"FindResourceExW", 0, fn(&FindResourceExW)},
        {"LoadResource", 0, fn(&LoadResource)},
        {"LockResource", 0, fn(&LockResource)},
        {"SizeofResource", 0, fn(&SizeofResource)},
        {"FreeResource", 0, fn(&FreeResource)},
        {"EnumResourceNamesW", 0, fn(&EnumResourceNamesW)},
        {"GetLastError", 0, fn(&GetLastError)},
        {"SetLastError", 0, fn(&SetLastError)},
    });
    prt::register_pseudo_module("user32.dll", {
        {"LoadStringW", 0, fn(&LoadStringW)},
        {"LoadStringA", 0, fn(&LoadStringA)},
    });
    prt::register_pseudo_module("version.dll", {
        {"GetFileVersionInfoSizeW", 0, fn(&GetFileVersionInfoSizeW)},
        {"GetFileVersionInfoW", 0, fn(&GetFileVersionInfoW)},
        {"VerQueryValueW", 0, fn(&VerQueryValueW)},
    });
    // These names get empty export lists, so they resolve as pseudo-modules. Later registrations
    // of the same name replace any export with the same name or ordinal and add the rest.
    for (const char* name : {"shlwapi.dll", "comctl32.dll", "ws2_32.dll", "wsock32.dll", "iphlpapi.dll",
                             "inetmib1.dll", "setupapi.dll", "printui.dll", "ieframe.dll", "ole32.dll",
                             "oleaut32.dll"})
        prt::register_pseudo_module(name, {});
    return true;
}();

}  // namespace
