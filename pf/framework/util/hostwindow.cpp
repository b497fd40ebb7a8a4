// Whether the user interface was opened from the system's printing-preferences or
// printing-defaults dialog, judged by window titles.
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/hostenv.h"
#include "util/utilities.h"
#include "win/files.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/system.h"

namespace Kwpf {

namespace {

// Installed by SetHostWindowQuery; while it is null, every parent, instance and text lookup in
// this file yields nothing.
IHostWindowQuery* g_query = nullptr;

// Titles of the system's printing-defaults dialog.
const char16_t* const kDefaultsTitles[] = {u"\u6a19\u6e96\u306e\u8a2d\u5b9a", u"Printing Defaults"};

constexpr UINT kTitleString = 18026;
constexpr UINT kFormatString = 15382;
constexpr int kMaxString = 260;

HWND ParentOf(HWND window) { return g_query && window ? g_query->GetParent(window) : nullptr; }

// Returns the outermost ancestor, or the window itself when it has no parent, and nullptr once
// 1024 steps pass without reaching the top.
HWND TopLevelOf(HWND window) {
    // A parent chain longer than any real one is taken as a loop.
    for (int depth = 0; depth < 1024; ++depth) {
        HWND parent = ParentOf(window);
        if (!parent) return window;
        window = parent;
    }
    return nullptr;
}

// Takes a getter shaped like GetWindowsDirectoryW. A result of zero, or of MAX_PATH or more (a
// needed size rather than a copied path), gives an empty string.
std::u16string Folder(UINT (*get)(LPWSTR, UINT)) {
    WCHAR buffer[MAX_PATH] = {};
    UINT n = get(buffer, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::u16string() : std::u16string(buffer, n);
}

// Narrowing keeps only the low byte of each char16_t, which is why callers check for ASCII first.
// Output that fails or would not fit gives an empty string. Example: pattern "%s\\" with
// C:\Windows\System32 gives C:\Windows\System32 plus a trailing backslash.
std::u16string Format(const char* pattern, const std::u16string& text, unsigned number = 0) {
    std::string narrow(text.begin(), text.end());  // folder names are checked to be ASCII below
    char buffer[MAX_PATH * 2];
    int n = std::snprintf(buffer, sizeof buffer, pattern, narrow.c_str(), number);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::u16string(buffer, buffer + n);
}

bool IsAscii(const std::u16string& text) {
    for (char16_t c : text)
        if (c >= 0x80) return false;
    return true;
}

// "Control Panel\Desktop" MultiUILanguageID, read as hexadecimal.
bool MultiUiLanguage(unsigned* language) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE data[64] = {};
    // Two bytes are held back from the zeroed buffer, so the text read always has a terminator
    // after it.
    DWORD type = 0, size = sizeof data - sizeof(WCHAR);
    LONG rc = RegQueryValueExW(key, u"MultiUILanguageID", nullptr, &type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    // A four-byte REG_DWORD is taken as the number; any other type is treated as a string of
    // hexadecimal digits.
    if (type == REG_DWORD && size == 4) {
        DWORD v = 0;
        std::memcpy(&v, data, 4);
        *language = v;
        return true;
    }
    std::u16string text(reinterpret_cast<const char16_t*>(data), size / sizeof(WCHAR));
    // Cuts the text at its first NUL, dropping the stored terminator and anything after it.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    uint32_t v = 0;
    if (!IsAscii(text) || !ParseHexDigits(std::string(text.begin(), text.end()).c_str(), &v)) return false;
    *language = v;
    return true;
}

std::u16string FirstPreferredUiLanguage() {
    HMODULE kernel = LoadLibraryW(u"Kernel32.dll");
    if (!kernel) return {};
    using Proc = BOOL (*)(DWORD, ULONG*, LPWSTR, ULONG*);
    auto proc = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetUserPreferredUILanguages")));
    std::u16string first;
    ULONG count = 0, chars = 0;
    // The first call, with no buffer, only reports the needed character count; counts of 0x10000
    // or more are refused before allocating.
    if (proc && proc(MUI_LANGUAGE_NAME, &count, nullptr, &chars) && chars > 0 && chars < 0x10000) {
        std::vector<WCHAR> list(chars);
        if (proc(MUI_LANGUAGE_NAME, &count, list.data(), &chars) && count > 0) {
            // The list holds NUL-separated names. Forcing the last slot to NUL keeps the copy of
            // the first name inside the buffer.
            list.back() = 0;
            first = list.data();
        }
    }
    FreeLibrary(kernel);
    return first;
}

}  // namespace

void SetHostWindowQuery(IHostWindowQuery* query) { g_query = query; }

// True when the module owning the window's top-level ancestor is named SHELL32 once the folder and
// extension are stripped; the comparison is case-sensitive.
bool IsShellOwnedWindow(HWND window) {
    if (!window || !g_query) return false;
    HWND top = TopLevelOf(window);
    HINSTANCE instance = top ? g_query->GetInstance(top) : nullptr;
    if (!instance) return false;  // a null handle would name the executable
    WCHAR path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::u16string name(path, n);
    size_t slash = name.find_last_of(u"\\/");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    return name == u"SHELL32";
}

// Picks the string source in order. If the MultiUILanguageID value can be read, it uses the
// fallback .mui file for that language under the Windows folder with kTitleString. Otherwise
// version classes 1 to 3 use printui.dll in the system folder with kTitleString. Later classes use
// the .mui file in the folder named by the first preferred UI language, with kFormatString.
bool GetPrintPreferencesTitle(WCHAR* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = 0;
    std::u16string library;
    UINT id = 0;
    unsigned language = 0;
    if (MultiUiLanguage(&language)) {
        std::u16string windows = Folder(&GetWindowsDirectoryW);
        if (windows.empty() || !IsAscii(windows)) return false;
        // Example: a Windows folder of C:\Windows and a language of 0x409 give
        // C:\Windows\MUI\Fallback\0409\printui.dll.mui.
        library = Format("%s\\MUI\\Fallback\\%04x\\", windows, language) + u"printui.dll.mui";
        id = kTitleString;
    } else {
        int version = GetOsVersionClass();
        std::u16string system = Folder(&GetSystemDirectoryW);
        if (version == 0 || system.empty()) return false;
        if (version <= 3) {
            library = system + u"\\printui.dll";
            id = kTitleString;
        } else {
            std::u16string ui = FirstPreferredUiLanguage();
            // Names containing a slash, backslash or colon are refused, so the language stays a
            // single folder name directly below the system folder.
            if (ui.empty() || !IsAscii(system) || !IsAscii(ui) || ui.find_first_of(u"\\/:") != std::u16string::npos)
                return false;
            library = Format("%s\\", system) + ui + u"\\printui.dll.mui";
            id = kFormatString;
        }
    }
    // The file is mapped as data only, just to read its string table.
    HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    WCHAR text[kMaxString + 1] = {};
    int n = LoadStringW(module, id, text, kMaxString + 1);
    FreeLibrary(module);
    if (n <= 0) return false;
    std::u16string title(text, static_cast<size_t>(n));
    if (id == kFormatString) {
        // The printer's name and one blank take three characters at the start or the end.
        if (title.size() <= 3) return false;
        // The placeholder and blank are cut from the front when the string starts with %,
        // otherwise from the end. Example: an 11-character string beginning with % keeps its last
        // 8 characters.
        title = title.rfind(u'%') == 0 ? title.substr(3) : title.substr(0, title.size() - 3);
    }
    if (title.empty()) return false;
    // The title is truncated to capacity - 1 characters and always NUL-terminated.
    size_t count = std::min(title.size(), capacity - 1);
    std::memcpy(out, title.data(), count * sizeof(WCHAR));
    out[count] = 0;
    return true;
}

// A needle that also occurs in the driver name must appear twice in the title, so words shared
// with the driver's name cannot alone make a match.
bool ContainsTitleText(const std::u16string& needle, const std::u16string& title, const std::u16string& driverName) {
    if (needle.empty()) return false;
    size_t first = title.find(needle);
    if (first == std::u16string::npos) return false;
    if (driverName.find(needle) == std::u16string::npos) return true;
    return title.find(needle, first + needle.size()) != std::u16string::npos;
}

// The title comes from the ancestor just below the top-level window, and is empty when the window
// has no parent. match becomes 3 for the preferences title, 2 for a defaults title and 1 for
// neither. The return is true only for neither.
bool MatchesPrintingDialogTitle(HWND window, int* match, const std::u16string& driverName) {
    std::u16string title;
    if (ParentOf(window)) {
        // The child of the top-level window on the window's parent chain.
        HWND below = window;
        // The walk climbs while the parent itself has a parent, and stops after 1024 steps.
        for (int depth = 0; depth < 1024 && below; ++depth) {
            HWND parent = ParentOf(below);
            if (!parent || !ParentOf(parent)) break;
            below = parent;
        }
        if (below && g_query) title = g_query->GetText(below);
    }
    int found = 1;
    WCHAR preferences[kMaxString + 1] = {};
    if (GetPrintPreferencesTitle(preferences, kMaxString + 1) && ContainsTitleText(preferences, title, driverName)) {
        found = 3;
    } else {
        for (const char16_t* defaults : kDefaultsTitles)
            if (ContainsTitleText(defaults, title, driverName)) found = 2;
    }
    if (match) *match = found;
    return found == 1;
}

// Kinds 0, 2, 3 and 4 map to 0, 3, 4 and 5, and any unknown kind maps to 8. Kind 1 gives 2 when no
// printing-dialog title matches and 1 when one does. Below the XP version test, a window not owned
// by SHELL32 becomes kind 2, and a shell window passed as kind 2 becomes kind 1. match stays 0
// except for kind 1.
int ClassifyHostWindow(HWND window, const std::u16string& driverName, int kind, int* match) {
    int ignored = 0;
    if (!match) match = &ignored;
    *match = 0;
    if (!IsWindowsXPOrLater()) {
        if (!IsShellOwnedWindow(window)) kind = 2;
        else if (kind == 2) kind = 1;
    }
    switch (kind) {
    case 0: return 0;
    case 1: return MatchesPrintingDialogTitle(window, match, driverName) ? 2 : 1;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    default: return 8;
    }
}

}  // namespace Kwpf
