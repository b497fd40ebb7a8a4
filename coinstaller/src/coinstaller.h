// prtsetup: the device co-installer that notes the printer a driver installation created
// and starts the printer software installer for it, and the setup launcher that rundll32
// runs on systems other than NT 6.
#pragma once

#include <string>
#include <string_view>

#include "win/registry.h"
#include "win/setupapi.h"
#include "win/spooler.h"
#include "win/types.h"

PRT_EXTERN_C DWORD CoInstallerMain(DI_FUNCTION install_function, HDEVINFO device_info_set,
                                   PSP_DEVINFO_DATA device_info_data, PCOINSTALLER_CONTEXT_DATA context);
PRT_EXTERN_C BOOL CoInstallerDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
// The rundll32 entry "LaunchSetup".
PRT_EXTERN_C int LaunchSetupW(HWND window, HINSTANCE instance, LPCWSTR command_line, int show);

namespace prtsetup {

// Paths and other texts are at most this long, the terminating NUL included.
constexpr size_t kMaxPathChars = MAX_PATH;

inline constexpr char16_t kDefaultRegDriverRootPath[] = u"SOFTWARE\\Quillon\\ZK QR Printer Driver";
inline constexpr char16_t kNewPrinterNameValue[] = u"NEWPrinterName";
inline constexpr char16_t kCoInfoSection[] = u"ZKCoInfo";
inline constexpr char16_t kOwnLibrary[] = u"prtsetup.dll";
inline constexpr char16_t kLauncherIni[] = u"tozcinst.ini";
inline constexpr char16_t kLauncherMarker[] = u" /coinst /prn\"";

// 0 Windows 9x, 1 NT 3.51, 2 NT 4, 3 NT 5, 4 NT 6, -1 anything else.
int GetOsGeneration();

DWORD HandleDifNt6(DI_FUNCTION install_function, HDEVINFO set, PSP_DEVINFO_DATA device,
                   PCOINSTALLER_CONTEXT_DATA context);

// The local printers before the installation, carried in the context's private data.
struct PrinterSnapshotRecord {
    BYTE* buffer = nullptr;  // PRINTER_INFO_2W array and its strings
    DWORD count = 0;
};

class CPrinterSnapshot {
public:
    static bool Take(PrinterSnapshotRecord** out);
    static bool FindNewPrinter(const PrinterSnapshotRecord& snapshot, std::u16string& name);
    static void Free(PrinterSnapshotRecord* snapshot);
};

// The keys of the "ZKCoInfo" section of the selected driver's INF.
bool GetRegDriverRootPath(HDEVINFO set, PSP_DEVINFO_DATA device, std::u16string& out);
bool GetOriginalInfSourcePath(HDEVINFO set, PSP_DEVINFO_DATA device, std::u16string& out);
// The key that holds "NEWPrinterName": "RegDriverRootPath", else the default.
std::u16string NewPrinterNameKey(HDEVINFO set, PSP_DEVINFO_DATA device);

bool WriteNewPrinterName(HDEVINFO set, PSP_DEVINFO_DATA device, const std::u16string& name);
bool ReadNewPrinterName(const std::u16string& key, std::u16string& name);
bool DeleteNewPrinterName(const std::u16string& key);
bool OpenMachineKey(const std::u16string& key, REGSAM access, bool create, HKEY* out);

class CInstallerStarter {
public:
    static bool LaunchInstallerLegacy(HDEVINFO set, PSP_DEVINFO_DATA device, const std::u16string& printer);
    static bool RunFinishInstallAction(HDEVINFO set, PSP_DEVINFO_DATA device);
    static bool GetSelectedInfPath(HDEVINFO set, PSP_DEVINFO_DATA device, std::u16string& out);
    static bool GetFolderOfPath(const std::u16string& path, std::u16string& out);
    static bool BuildInfIniPath(const std::u16string& inf_path, std::u16string& out);
};

bool FindFirstIniFile(const std::u16string& folder, std::u16string& name);
bool ResolveInstallerPath(const std::u16string& folder, const std::u16string& relative, std::u16string& out);
bool PathExists(const std::u16string& path);
bool EndsWithBackslash(std::u16string_view s);
void StripTrailingBackslash(std::u16string& s);
bool AppendBackslash(std::u16string& s);
// "Installer"/"Path" of an installer INI; empty when the INI or the key is missing.
std::u16string ReadInstallerPath(const std::u16string& ini);

// The installer's command lines. The installer path is quoted and the printer name is
// escaped inside its quotes, so neither can add arguments.
std::u16string QuoteInsideQuotes(std::u16string_view text);
std::u16string FinishInstallCommandLine(const std::u16string& installer, const std::u16string& printer);
std::u16string LegacyCommandLine(const std::u16string& installer, const std::u16string& printer);

bool StartProcessNoWait(const std::u16string& command_line);
bool StartProcessAndWait(const std::u16string& command_line);

class CSetupLauncher {
public:
    static int Run(LPCWSTR command_line);
    static bool WaitNoPendingInstallEvents();
    static bool BuildLauncherIniPath(std::u16string_view command_line, std::u16string& out);
    static void WaitWhileWindowsOpen(const std::u16string& ini);
};

}  // namespace prtsetup
