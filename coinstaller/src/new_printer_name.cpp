// The "ZKCoInfo" keys of the selected driver's INF and the "NEWPrinterName" value that
// carries the new printer from the installation to the finish-install action.
#include <cstring>
#include <vector>

#include "coinstaller.h"

namespace prtsetup {
namespace {

// The first field of key in the "ZKCoInfo" section; false when the INF or the key is
// missing, the value is empty or it does not fit a path.
bool ReadCoInfoKey(HDEVINFO set, PSP_DEVINFO_DATA device, const char16_t* key, std::u16string& out) {
    out.clear();
    std::u16string inf_path;
    if (!CInstallerStarter::GetSelectedInfPath(set, device, inf_path)) return false;
    HINF inf = SetupOpenInfFileW(inf_path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    INFCONTEXT ctx{};
    WCHAR buf[kMaxPathChars];
    DWORD need = 0;
    if (SetupFindFirstLineW(inf, kCoInfoSection, key, &ctx) &&
        SetupGetStringFieldW(&ctx, 1, buf, kMaxPathChars, &need) && need > 1) {
        out.assign(buf);
        ok = true;
    }
    SetupCloseInfFile(inf);
    return ok;
}

}  // namespace

bool GetRegDriverRootPath(HDEVINFO set, PSP_DEVINFO_DATA device, std::u16string& out) {
    return ReadCoInfoKey(set, device, u"RegDriverRootPath", out);
}

bool GetOriginalInfSourcePath(HDEVINFO set, PSP_DEVINFO_DATA device, std::u16string& out) {
    if (!ReadCoInfoKey(set, device, u"OriginalInfSourcePath", out)) return false;
    if (!AppendBackslash(out)) {
        out.clear();
        return false;
    }
    return true;
}

std::u16string NewPrinterNameKey(HDEVINFO set, PSP_DEVINFO_DATA device) {
    std::u16string key;
    if (!GetRegDriverRootPath(set, device, key)) key = kDefaultRegDriverRootPath;
    return key;
}

bool OpenMachineKey(const std::u16string& key, REGSAM access, bool create, HKEY* out) {
    *out = nullptr;
    LONG r;
    if (create)
        r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                            out, nullptr);
    else
        r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, access, out);
    if (r != ERROR_SUCCESS) {
        *out = nullptr;
        return false;
    }
    return true;
}

bool WriteNewPrinterName(HDEVINFO set, PSP_DEVINFO_DATA device, const std::u16string& name) {
    HKEY key = nullptr;
    if (!OpenMachineKey(NewPrinterNameKey(set, device), KEY_WRITE, true, &key)) return false;
    LONG r = RegSetValueExW(key, kNewPrinterNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                            static_cast<DWORD>(2 * name.size() + 2));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool ReadNewPrinterName(const std::u16string& key_path, std::u16string& name) {
    name.clear();
    HKEY key = nullptr;
    if (!OpenMachineKey(key_path, KEY_READ, false, &key)) return false;
    WCHAR buf[kMaxPathChars] = {};  // 520 bytes
    DWORD type = 0, size = sizeof(buf);
    LONG r = RegQueryValueExW(key, kNewPrinterNameValue, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The stored text need not end in a NUL; the name ends where the data does.
        size_t chars = size / sizeof(WCHAR);
        if (chars >= kMaxPathChars) chars = kMaxPathChars - 1;
        buf[chars] = 0;
        name.assign(buf);
    }
    return true;
}

bool DeleteNewPrinterName(const std::u16string& key_path) {
    HKEY key = nullptr;
    if (!OpenMachineKey(key_path, KEY_SET_VALUE | KEY_QUERY_VALUE, false, &key)) return false;
    LONG r = RegDeleteValueW(key, kNewPrinterNameValue);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

}  // namespace prtsetup
