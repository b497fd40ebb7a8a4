// The system's print-dialog library "printui.dll": the pseudo-module's string table and its
// language resources ("<System32>\<language>\printui.dll.mui"), plus the kernel32 exports
// that callers look up by name to find the machine's processor and the user's UI languages.
//
// Machine-profile keys, section [printui]:
//   PreferencesTitle   string 18026, the printing-preferences title (default
//                      "Printing Preferences")
//   PreferencesFormat  string 15382, the same title around the printer's name, "%s" standing
//                      for it (default "%s Printing Preferences")
// The pseudo-module serves the defaults. The language resources are written for each name of
// [locale] UILanguages whenever the sandbox is switched or laid out (sandbox::use, create,
// reset), from the profile as it is then: change the keys, then call sandbox::use again.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/internal.h"
#include "common/paths.h"
#include "module/container.h"
#include "module/pseudo.h"
#include "sandbox.h"
#include "win/files.h"
#include "win/system.h"

namespace {

constexpr UINT kTitleId = 18026;
constexpr UINT kFormatId = 15382;
constexpr const char* kDefaultTitle = "Printing Preferences";
constexpr const char* kDefaultFormat = "%s Printing Preferences";

template <typename F>
void* fn(F* f) {
    return reinterpret_cast<void*>(f);
}

std::vector<std::pair<UINT, std::u16string>> strings_of(const std::string& title, const std::string& format) {
    return {{kTitleId, prt::to_utf16(title)}, {kFormatId, prt::to_utf16(format)}};
}

void write_language_resources() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A sandbox being switched away from or already removed gets nothing.
    if (!fs::exists(prt::sandbox::native_path("machine.ini"), ec)) return;
    auto strings = strings_of(prt::sandbox::profile_get("printui", "PreferencesTitle", kDefaultTitle),
                              prt::sandbox::profile_get("printui", "PreferencesFormat", kDefaultFormat));
    prt::res::Writer w;
    prt::res::add_string_table(w, 0x0409, strings);
    std::vector<uint8_t> bytes = w.build();
    WCHAR system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::string languages = prt::sandbox::profile_get("locale", "UILanguages", "en-US");
    size_t start = 0;
    while (start <= languages.size()) {
        size_t end = languages.find(',', start);
        if (end == std::string::npos) end = languages.size();
        std::string name = languages.substr(start, end - start);
        start = end + 1;
        size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
        if (a == std::string::npos) continue;
        name = name.substr(a, b - a + 1);
        if (name.find_first_of("\\/:.") != std::string::npos) continue;
        std::u16string folder = std::u16string(system, n) + u"\\" + prt::to_utf16(name);
        std::string native = prt::map_path(folder);
        if (native.empty()) continue;
        fs::create_directories(native, ec);
        std::ofstream out(native + "/printui.dll.mui", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

const bool registered = [] {
    prt::register_pseudo_strings("printui.dll", 0x0409, strings_of(kDefaultTitle, kDefaultFormat));
    prt::register_pseudo_module("kernel32.dll", {
        {"GetSystemInfo", 0, fn(&GetSystemInfo)},
        {"GetNativeSystemInfo", 0, fn(&GetNativeSystemInfo)},
        {"GetUserPreferredUILanguages", 0, fn(&GetUserPreferredUILanguages)},
    });
    prt::sandbox::on_reset(write_language_resources);
    return true;
}();

}  // namespace
