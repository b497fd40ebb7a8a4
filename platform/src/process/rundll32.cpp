// The rundll32 stand-in: "rundll32.exe module,entry arguments" loads the module and
// calls the entry, as the original does.
#include <string>

#include "common/internal.h"
#include "process/process_internal.h"
#include "win/module.h"
#include "win/process.h"
#include "win/text.h"

namespace prt {
namespace {

using EntryW = void (*)(HWND, HINSTANCE, LPCWSTR, int);
using EntryA = void (*)(HWND, HINSTANCE, LPCSTR, int);

}  // namespace

DWORD run_dll_entry(std::u16string_view cmd) {
    size_t i = skip_program_token(cmd, nullptr);
    auto skip_blanks = [&] {
        while (i < cmd.size() && is_blank(cmd[i])) ++i;
    };
    skip_blanks();
    std::u16string module;
    if (i < cmd.size() && cmd[i] == u'"') {
        size_t close = cmd.find(u'"', i + 1);
        if (close == std::u16string_view::npos) close = cmd.size();
        module = std::u16string(cmd.substr(i + 1, close - i - 1));
        i = close < cmd.size() ? close + 1 : close;
    } else {
        size_t start = i;
        while (i < cmd.size() && cmd[i] != u',' && !is_blank(cmd[i])) ++i;
        module = std::u16string(cmd.substr(start, i - start));
    }
    // The entry follows a comma, or blanks.
    skip_blanks();
    if (i < cmd.size() && cmd[i] == u',') ++i;
    skip_blanks();
    size_t start = i;
    while (i < cmd.size() && !is_blank(cmd[i])) ++i;
    std::string entry = to_utf8(cmd.substr(start, i - start));
    skip_blanks();
    std::u16string args(cmd.substr(i));
    if (module.empty() || entry.empty()) return ERROR_INVALID_PARAMETER;

    HMODULE mod = LoadLibraryW(module.c_str());
    if (!mod) return ERROR_MOD_NOT_FOUND;
    DWORD result = ERROR_SUCCESS;
    // The W-suffixed name is tried first ("GoW" for "Go"), then the plain name. Both forms get a
    // null window and instance.
    if (FARPROC w = GetProcAddress(mod, (entry + "W").c_str())) {
        reinterpret_cast<EntryW>(reinterpret_cast<void*>(w))(nullptr, nullptr, args.c_str(), SW_SHOWDEFAULT);
    } else if (FARPROC a = GetProcAddress(mod, entry.c_str())) {
        // The narrow entry gets the arguments in the ANSI code page.
        std::string narrow;
        // The first call only measures the length, including the NUL because the input length is
        // -1. If it fails, the entry gets an empty string.
        int n = WideCharToMultiByte(CP_ACP, 0, args.c_str(), -1, nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            narrow.resize(static_cast<size_t>(n));
            WideCharToMultiByte(CP_ACP, 0, args.c_str(), -1, narrow.data(), n, nullptr, nullptr);
        }
        reinterpret_cast<EntryA>(reinterpret_cast<void*>(a))(nullptr, nullptr, narrow.c_str(), SW_SHOWDEFAULT);
    } else {
        result = ERROR_PROC_NOT_FOUND;
    }
    // The module is freed as soon as the entry returns.
    FreeLibrary(mod);
    return result;
}

}  // namespace prt
