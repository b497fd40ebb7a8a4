// Finding the printer software installer and starting it.
#include <vector>

#include "coinstaller.h"
#include "win/files.h"
#include "win/process.h"
#include "win/profile.h"
#include "win/sync.h"

namespace prtsetup {
namespace {

// A text fits when it and its NUL fit in MAX_PATH characters, so 259 characters is the longest
// allowed.
bool Fits(const std::u16string& s) { return s.size() + 1 <= kMaxPathChars; }

// How often ResolveInstallerPath climbs at most.
constexpr int kMaxClimbs = 261;

}  // namespace

bool EndsWithBackslash(std::u16string_view s) { return !s.empty() && s.back() == u'\\'; }

void StripTrailingBackslash(std::u16string& s) {
    // Removes at most one trailing backslash.
    if (EndsWithBackslash(s)) s.pop_back();
}

bool AppendBackslash(std::u16string& s) {
    // With the backslash already present, only the length is checked. Otherwise the grown text
    // must still fit; for example, 259 characters without a backslash would become 260 and fail.
    if (EndsWithBackslash(s)) return Fits(s);
    if (!Fits(s + u'\\')) return false;
    s += u'\\';
    return true;
}

// True for any match, directories included, because FindFirstFileW also accepts names that are not
// plain files.
bool PathExists(const std::u16string& path) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(path.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

bool FindFirstIniFile(const std::u16string& folder, std::u16string& name) {
    name.clear();
    // The folder must already end in a backslash; GetOriginalInfSourcePath appends one.
    std::u16string pattern = folder + u"*.ini";
    if (!Fits(pattern)) return false;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    // Forces termination before copying the first match. Which file comes first is left to the
    // file system.
    data.cFileName[MAX_PATH - 1] = 0;
    name = data.cFileName;
    return !name.empty();
}

bool ResolveInstallerPath(const std::u16string& folder_in, const std::u16string& relative_in, std::u16string& out) {
    out.clear();
    std::u16string folder = folder_in;
    std::u16string_view relative = relative_in;
    StripTrailingBackslash(folder);
    // Each leading "..\" drops one folder level. With folder "C:\drv\x64" and "..\..\Setup
    // Files\setup.exe", two climbs leave "C:" and "Setup Files\setup.exe", and the result is
    // "C:\Setup Files\setup.exe".
    for (int i = 0; i < kMaxClimbs && relative.substr(0, 3) == u"..\\"; ++i) {
        size_t cut = folder.rfind(u'\\');
        // Running out of folder levels before the prefixes run out fails the whole lookup.
        if (cut == std::u16string::npos) return false;
        folder.resize(cut);
        relative.remove_prefix(3);
    }
    if (!AppendBackslash(folder)) return false;
    std::u16string result = folder + std::u16string(relative);
    if (!Fits(result)) return false;
    // The path is quoted on the command line; no file name holds a quote.
    if (result.find(u'"') != std::u16string::npos) return false;
    out = std::move(result);
    return true;
}

std::u16string ReadInstallerPath(const std::u16string& ini) {
    if (!PathExists(ini)) return {};
    WCHAR buf[kMaxPathChars] = {};
    // An absent key gives an empty string, and longer values are cut to 259 characters.
    GetPrivateProfileStringW(u"Installer", u"Path", u"", buf, kMaxPathChars, ini.c_str());
    return buf;
}

std::u16string QuoteInsideQuotes(std::u16string_view text) {
    // Backslashes count only before a quote: double those, and escape the quote itself,
    // so that the installer's command-line parser gives the text back as it is.
    std::u16string out;
    size_t backslashes = 0;
    for (char16_t c : text) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes is kept as it is unless a quote follows it. For a\"b, the one
        // backslash before the quote becomes 1*2+1 = 3, giving a\\\"b.
        out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');  // before the closing quote
    return out;
}

std::u16string FinishInstallCommandLine(const std::u16string& installer, const std::u16string& printer) {
    // For the fixture's paths this yields "C:\Setup Files\setup.exe" /runfromtemp /coinst
    // /prn"Demo".
    return u"\"" + installer + u"\" /runfromtemp /coinst /prn\"" + QuoteInsideQuotes(printer) + u"\"";
}

std::u16string LegacyCommandLine(const std::u16string& installer, const std::u16string& printer) {
    // Runs this DLL's LaunchSetup through rundll32. The " /coinst /prn\"" part is the marker that
    // BuildLauncherIniPath looks for to find where the installer path ends.
    return std::u16string(u"Rundll32.exe ") + kOwnLibrary + u" LaunchSetup \"" + installer + u"\" /coinst /prn\"" +
           QuoteInsideQuotes(printer) + u"\"";
}

bool StartProcessNoWait(const std::u16string& command_line) {
    // CreateProcessW needs a writable, NUL-terminated command line, so the text is copied into a
    // buffer.
    std::vector<WCHAR> cmd(command_line.begin(), command_line.end());
    cmd.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi))
        return false;
    // Both handles are closed right away: the caller neither waits for the process nor learns its
    // exit code.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool StartProcessAndWait(const std::u16string& command_line) {
    std::vector<WCHAR> cmd(command_line.begin(), command_line.end());
    cmd.push_back(0);
    STARTUPINFOW si{};
    // The child starts with the caller's own startup information.
    GetStartupInfoW(&si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    // Blocks until the installer exits, so RunFinishInstallAction returns only after the installer
    // has finished.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    return true;
}

bool CInstallerStarter::GetSelectedInfPath(HDEVINFO set, PSP_DEVINFO_DATA device, std::u16string& out) {
    out.clear();
    SP_DRVINFO_DATA_W driver{};
    driver.cbSize = sizeof(driver);
    if (!SetupDiGetSelectedDriverW(set, device, &driver)) return false;
    // The fixed part is all we need: the hardware ids that may not fit are not used.
    SP_DRVINFO_DETAIL_DATA_W detail{};
    detail.cbSize = sizeof(detail);
    DWORD need = 0;
    if (!SetupDiGetDriverInfoDetailW(set, device, &driver, &detail, sizeof(detail), &need) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    // Forces termination in case the name filled the whole field.
    detail.InfFileName[MAX_PATH - 1] = 0;
    out = detail.InfFileName;
    return !out.empty();
}

bool CInstallerStarter::GetFolderOfPath(const std::u16string& path, std::u16string& out) {
    size_t cut = path.rfind(u'\\');
    if (cut == std::u16string::npos) return false;
    // The folder is returned without its trailing backslash.
    out = path.substr(0, cut);
    return true;
}

// "C:\drv\x64\demo.inf" gives folder "C:\drv\x64" and base "demo", so the result is
// "C:\drv\x64\demo.INI". Only the last dot is cut, and a name without a dot simply gets ".INI"
// appended.
bool CInstallerStarter::BuildInfIniPath(const std::u16string& inf_path, std::u16string& out) {
    out.clear();
    std::u16string folder;
    if (!GetFolderOfPath(inf_path, folder)) return false;
    std::u16string base = inf_path.substr(folder.size() + 1);
    size_t dot = base.rfind(u'.');
    if (dot != std::u16string::npos) base.resize(dot);
    std::u16string ini = folder + u"\\" + base + u".INI";
    if (!Fits(ini)) return false;
    out = std::move(ini);
    return true;
}

bool CInstallerStarter::LaunchInstallerLegacy(HDEVINFO set, PSP_DEVINFO_DATA device, const std::u16string& printer) {
    std::u16string inf, folder, ini, installer;
    if (!GetSelectedInfPath(set, device, inf) || !GetFolderOfPath(inf, folder) || !BuildInfIniPath(inf, ini))
        return false;
    std::u16string relative = ReadInstallerPath(ini);
    if (relative.empty() || !ResolveInstallerPath(folder, relative, installer)) return false;
    // Once the installer path resolves, the result is true whether or not the process actually
    // starts.
    StartProcessNoWait(LegacyCommandLine(installer, printer));
    return true;
}

bool CInstallerStarter::RunFinishInstallAction(HDEVINFO set, PSP_DEVINFO_DATA device) {
    // The key comes from the INF's RegDriverRootPath, or else the default key; it is the same key
    // WriteNewPrinterName used.
    std::u16string key = NewPrinterNameKey(set, device);
    std::u16string printer;
    bool started = false;
    if (ReadNewPrinterName(key, printer)) {
        std::u16string folder, ini_name, installer;
        // The source folder ends in a backslash, so the INI name can be appended directly, and the
        // first *.ini file there is taken.
        if (GetOriginalInfSourcePath(set, device, folder) && FindFirstIniFile(folder, ini_name)) {
            std::u16string ini = folder + ini_name;
            std::u16string relative = Fits(ini) ? ReadInstallerPath(ini) : std::u16string();
            if (!relative.empty() && ResolveInstallerPath(folder, relative, installer))
                started = StartProcessAndWait(FinishInstallCommandLine(installer, printer));
        }
    }
    // The value has served its purpose, whatever happened.
    DeleteNewPrinterName(key);
    // True only when the installer was started and has finished.
    return started;
}

}  // namespace prtsetup
