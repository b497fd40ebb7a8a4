// Loading and unloading platform libraries by name.
#include <string>

#include "pmc_runtime.h"
#include "win/module.h"
#include "win/system.h"
#include "win/text.h"

namespace {

// Converts from the process's ANSI code page. The sizing call counts the terminator, which the
// resize drops: "a.dll" gives n=6 and a length of 5. A failed conversion gives an empty string.
std::u16string wide_of(const char* name) {
    int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string w(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

}  // namespace

// Mode 0 tries the normal search and then the altered search path. Mode 1 uses only the first,
// mode 2 only the second, and other modes load nothing.
HMODULE load_module(const char* name, int32_t mode) {
    if (!name) return nullptr;
    std::u16string wide = wide_of(name);
    if (wide.empty()) return nullptr;
    HMODULE module = nullptr;
    if (mode == 0 || mode == 1) module = LoadLibraryW(wide.c_str());
    if (!module && (mode == 0 || mode == 2)) module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module;
}

// Mode 1 frees only on the NT platform and reports 1 elsewhere without freeing; other modes and a
// failed version query give 0.
int32_t unload_module(HMODULE module, int32_t mode) {
    if (mode == 0) return FreeLibrary(module);
    if (mode != 1) return 0;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) return 0;
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return 1;
    return FreeLibrary(module);
}
