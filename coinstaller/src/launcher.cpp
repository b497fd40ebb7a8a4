// The setup launcher: run by rundll32, it waits for the device installation and for the
// installer windows named in "tozcinst.ini" to go away, then starts the installer.
#include <string>
#include <vector>

#include "coinstaller.h"
#include "win/module.h"
#include "win/profile.h"
#include "win/sync.h"
#include "win/user.h"

namespace prtsetup {
namespace {

// Section of tozcinst.ini that lists "number" and the window titles "1" to "number".
constexpr char16_t kWindowSection[] = u"APW Window Name";
constexpr DWORD kPollMilliseconds = 2000;
// "number" comes from a file: the table of titles is not allowed to grow past this.
constexpr int kMaxTitles = 1000;

using WaitNoPendingFn = DWORD (*)(DWORD);

}  // namespace

// Loads setupapi.dll at run time. If the export is missing, the result is false and Run goes on
// without waiting.
bool CSetupLauncher::WaitNoPendingInstallEvents() {
    HMODULE setupapi = LoadLibraryW(u"setupapi.dll");
    if (!setupapi) return false;
    bool timed_out = false;
    if (FARPROC p = GetProcAddress(setupapi, "CMP_WaitNoPendingInstallEvents")) {
        auto wait = reinterpret_cast<WaitNoPendingFn>(reinterpret_cast<void*>(p));
        // True only when the wait reports WAIT_TIMEOUT; any other result counts as no timeout.
        timed_out = wait(INFINITE) == WAIT_TIMEOUT;
    }
    FreeLibrary(setupapi);
    return timed_out;
}

// For the text "C:\Setup Files\setup.exe" /coinst /prn"Demo", everything before the marker is kept
// and its quotes are stripped. Cutting after the last backslash then gives "C:\Setup
// Files\tozcinst.ini".
bool CSetupLauncher::BuildLauncherIniPath(std::u16string_view command_line, std::u16string& out) {
    out.clear();
    size_t marker = command_line.find(kLauncherMarker);
    if (marker == std::u16string_view::npos) return false;
    std::u16string_view installer = command_line.substr(0, marker);
    // The co-installer quotes the installer path.
    if (!installer.empty() && installer.front() == u'"') {
        installer.remove_prefix(1);
        if (!installer.empty() && installer.back() == u'"') installer.remove_suffix(1);
    }
    size_t cut = installer.rfind(u'\\');
    // An installer path without a folder gives no INI.
    if (cut == std::u16string_view::npos) return false;
    std::u16string ini = std::u16string(installer.substr(0, cut + 1)) + kLauncherIni;
    if (ini.size() + 1 > kMaxPathChars) return false;
    out = std::move(ini);
    return true;
}

void CSetupLauncher::WaitWhileWindowsOpen(const std::u16string& ini) {
    int number = static_cast<int>(GetPrivateProfileIntW(kWindowSection, u"number", 0, ini.c_str()));
    if (number <= 0) return;
    if (number > kMaxTitles) number = kMaxTitles;
    std::vector<std::u16string> titles;
    titles.reserve(static_cast<size_t>(number));
    // Keys run from "1" to "number", built from ASCII digits that are widened one by one.
    for (int i = 1; i <= number; ++i) {
        WCHAR buf[kMaxPathChars] = {};  // titles of up to 259 characters
        std::u16string key;
        for (char c : std::to_string(i)) key += static_cast<char16_t>(c);
        GetPrivateProfileStringW(kWindowSection, key.c_str(), u"", buf, kMaxPathChars, ini.c_str());
        titles.emplace_back(buf);
    }
    // Polls every two seconds until none of the listed titles matches a top-level window. Empty
    // titles are skipped, and the loop has no time limit.
    for (;;) {
        bool open = false;
        for (auto& t : titles)
            if (!t.empty() && FindWindowW(nullptr, t.c_str())) {
                open = true;
                break;
            }
        if (!open) return;
        Sleep(kPollMilliseconds);
    }
}

int CSetupLauncher::Run(LPCWSTR command_line) {
    // After a timeout the installer is not started and 0 is returned.
    if (WaitNoPendingInstallEvents()) return 0;
    std::u16string cmd = command_line ? command_line : u"";
    std::u16string ini;
    if (BuildLauncherIniPath(cmd, ini) && PathExists(ini)) WaitWhileWindowsOpen(ini);
    // The whole command line, with the quoted installer path and its arguments, is started as it
    // stands. The result is 1 whether or not the start succeeds.
    StartProcessNoWait(cmd);
    return 1;
}

}  // namespace prtsetup

PRT_EXTERN_C int LaunchSetupW(HWND, HINSTANCE, LPCWSTR command_line, int) {
    return prtsetup::CSetupLauncher::Run(command_line);
}
