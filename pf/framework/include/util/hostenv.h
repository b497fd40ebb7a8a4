// Questions about the machine and the calling window rather than the device: the Windows
// version, the native processor, whether the user interface was opened from the system's
// printing-preferences or printing-defaults dialog; printer-data readers for variable-length
// values; the plug-in model's value cache; and the rule for settings-file paths.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

// Version tests. The three named ones are computed once per process.
bool IsOsVersionAtLeast(DWORD major, DWORD minor);
bool IsWindowsXPOrLater();
bool IsWindowsVistaOrLater();
bool IsWindows10OrLater();
// Forgets the cached version answers (tests switch the machine profile).
void ResetOsVersionCache();

// 0 unknown or older, 1 5.0, 2 5.1, 3 5.2, 4 any 6.x, 5 10 or later.
int GetOsVersionClass();
// 1 x86, 2 x64, 0 anything else or when "Kernel32.dll" cannot be loaded.
int GetNativeArchitectureClass();

// The window queries of the host-window checks. The platform has no window manager yet, so
// the user-interface plug-in (or a test) puts one in place; without one every window has no
// parent, no text and no owning module.
class IHostWindowQuery {
public:
    virtual ~IHostWindowQuery() = default;
    virtual HWND GetParent(HWND window) = 0;
    virtual std::u16string GetText(HWND window) = 0;
    // The instance handle of the module that owns the window.
    virtual HINSTANCE GetInstance(HWND window) = 0;
};
void SetHostWindowQuery(IHostWindowQuery* query);

// Host window.
bool IsShellOwnedWindow(HWND window);
// The localised title of the system's printing-preferences dialog, from "printui.dll".
bool GetPrintPreferencesTitle(WCHAR* out, size_t capacity);
// The title contains the needle; a second time when the driver name contains it too.
bool ContainsTitleText(const std::u16string& needle, const std::u16string& title, const std::u16string& driverName);
// *match: 3 printing preferences, 2 printing defaults, 1 neither. True only for 1.
bool MatchesPrintingDialogTitle(HWND window, int* match, const std::u16string& driverName);
// The host-window code for how the property sheet was opened (kind); *match as above, 0 when
// no title was compared.
int ClassifyHostWindow(HWND window, const std::u16string& driverName, int kind, int* match);

// Printer data below "PrinterDriverData" (and "\<subKey>"): non-empty REG_BINARY and
// REG_MULTI_SZ values. The out list is empty on failure.
bool GetPrinterDataBinaryVector(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                                std::vector<BYTE>* out);
bool GetPrinterDataMultiString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                               std::vector<std::u16string>* out);

// Typed values by narrow key. The cache owns every value it stores: values are new[] BYTE
// buffers, freed with delete[] when replaced or when the cache goes.
class CDataCache {
public:
    CDataCache() = default;
    CDataCache(const CDataCache&) = delete;
    CDataCache& operator=(const CDataCache&) = delete;

    virtual ~CDataCache();
    virtual bool Get(const std::string& key, DWORD* type, void** value, DWORD* size) const;
    // A null value stores nothing and leaves an existing record as it is.
    virtual void Set(const std::string& key, DWORD type, BYTE* value, DWORD size);

private:
    struct Entry {
        DWORD type = 0;
        BYTE* value = nullptr;
        DWORD size = 0;
    };
    std::map<std::string, Entry> entries_;
};

// The one rule for settings files named by settings ("DocPropFileName"): a plain file name,
// or a path inside the user's temporary folder or documents folder. A drive elsewhere, a UNC
// or device path, a ".." segment or an empty name is refused; callers then read and write
// nothing.
bool IsAllowedSettingsFilePath(const std::u16string& path);

}  // namespace Kwpf
