/*
 * Reads and writes values under HKEY_CURRENT_USER, both for any key path through
 * CCurrentUserRegAccess and for a printer's own key, which is the settings registry path plus the
 * printer id. Every accessor opens its key anew through the Key helper, which closes the handle on
 * return, so no handle outlives a call. Writes for a printer first run EnsurePrinterUserKey,
 * which, when it has to create the key, sweeps keys of printers no longer present and stamps the
 * new key with the printer's attributes. Deletion of printer keys happens only for keys whose
 * stored attributes carry the local bit.
 */
#include "settings/curuserreg.h"

#include <cstring>

#include "description/dxdcache.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace Kwpf {

namespace {

constexpr DWORD kMaxSubKeyName = 255;     // 254 characters and the NUL
constexpr DWORD kMaxValueName = 260;      // 259 characters and the NUL
// Size in bytes of the one data buffer ReadAllValues reuses for every value it enumerates.
constexpr DWORD kMaxValueData = 33160;
constexpr DWORD kLocalPrinterBit = 0x40;  // PRINTER_ATTRIBUTE_LOCAL
// Key whose values named after the printer id RemovePrinterUserData clears.
constexpr const char16_t* kDontShowKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";

// Closes its key on every path out.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    // Each Key in this file is opened or created once; a second Open or Create would replace h_
    // without closing the earlier handle.
    bool Open(HKEY parent, const std::u16string& path, REGSAM access) {
        return RegOpenKeyExW(parent, path.c_str(), 0, access, &h_) == ERROR_SUCCESS;
    }
    // Opens the key if it exists or creates it, with full access and non-volatile storage.
    bool Create(HKEY parent, const std::u16string& path) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               &h_, nullptr) == ERROR_SUCCESS;
    }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// Creates the key path when needed, so a write never fails only because the key is missing; the
// key closes on return.
bool SetValue(const std::u16string& path, const std::u16string& name, DWORD type, const BYTE* data, DWORD size) {
    Key key;
    if (!key.Create(HKEY_CURRENT_USER, path)) return false;
    return RegSetValueExW(key.get(), name.c_str(), 0, type, data, size) == ERROR_SUCCESS;
}

// Takes whole 16-bit units only, so an odd trailing byte is dropped, then cuts at the first NUL:
// 10 bytes holding "ab" and three NULs give "ab".
std::u16string TextUpToNul(const BYTE* data, DWORD size) {
    std::u16string text(size / sizeof(WCHAR), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(WCHAR));
    size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos) text.resize(nul);
    return text;
}

// Two-call pattern: the first call with no buffer asks for the size and must succeed or fail with
// ERROR_INSUFFICIENT_BUFFER; a zero size means no local printers and still counts as success. The
// count check keeps the loop inside the filled buffer.
bool SpoolerLocalPrinters(std::vector<std::u16string>* names) {
    DWORD needed = 0, returned = 0;
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    }
    if (needed == 0) return true;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &returned)) return false;
    if (static_cast<size_t>(returned) * sizeof(PRINTER_INFO_4W) > buffer.size()) return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
        if (info[i].pPrinterName) names->push_back(info[i].pPrinterName);
    return true;
}

// Lister set by SetLocalPrinterLister; nullptr means the spooler is asked through
// SpoolerLocalPrinters.
LocalPrinterLister g_lister = nullptr;

// Sets *ok from GetPrinterUserKeyPath and appends the subkey only when there is one: base "S\ID"
// with subkey "Fav" gives "S\ID\Fav".
std::u16string UserPath(HANDLE printer, const std::u16string& subKey, bool* ok) {
    std::u16string path;
    *ok = GetPrinterUserKeyPath(printer, &path);
    if (*ok && !subKey.empty()) path += u"\\" + subKey;
    return path;
}

}  // namespace

// ---- CCurrentUserRegAccess ----

bool CCurrentUserRegAccess::SetDword(const std::u16string& name, DWORD value) {
    // Writes the four bytes of value as REG_DWORD, creating the key path when needed.
    return SetValue(path_, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool CCurrentUserRegAccess::SetBinary(const std::u16string& name, const BYTE* bytes, DWORD length) {
    // A null pointer is accepted only with zero length, which writes an empty binary value.
    if (!bytes && length) return false;
    return SetValue(path_, name, REG_BINARY, bytes, length);
}

bool CCurrentUserRegAccess::SetString(const std::u16string& name, const std::u16string& text) {
    // The length counts the terminating NUL: "ab" is written as 6 bytes.
    return SetValue(path_, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                    static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

bool CCurrentUserRegAccess::GetDword(const std::u16string& name, DWORD* out) {
    Key key;
    // Fails on a null out, a missing key or a missing value, and *out changes only after a
    // successful read; the stored type is not checked, only that the data fits four bytes.
    if (!out || !key.Open(HKEY_CURRENT_USER, path_, KEY_READ)) return false;
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return false;
    *out = value;
    return true;
}

// The first query only learns type and length, and *size gets the stored length even when nothing
// is copied, so a call with a null buffer tells the caller how much to allocate. With a buffer, a
// value larger than the caller's *size fails; on success *size holds the bytes copied, and the
// type is checked again after the second read.
bool CCurrentUserRegAccess::GetBinary(const std::u16string& name, BYTE* buffer, DWORD* size) {
    Key key;
    if (!size || !key.Open(HKEY_CURRENT_USER, path_, KEY_READ)) return false;
    DWORD type = 0, actual = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &actual) != ERROR_SUCCESS) return false;
    if (type != REG_BINARY) return false;
    DWORD given = *size;
    *size = actual;
    // A null buffer or an empty value ends here with success, after the length has been reported.
    if (!buffer || actual == 0) return true;
    if (actual > given) return false;
    DWORD got = actual;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, buffer, &got) != ERROR_SUCCESS) return false;
    *size = got;
    return type == REG_BINARY;
}

bool CCurrentUserRegAccess::GetString(const std::u16string& name, std::u16string* out) {
    Key key;
    if (!out || !key.Open(HKEY_CURRENT_USER, path_, KEY_READ)) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ) return false;
    // An empty REG_SZ value yields an empty string rather than a failure.
    if (size == 0) {
        out->clear();
        return true;
    }
    std::vector<BYTE> data(size);
    // Type and length are checked again because the value can change between the two queries.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
        type != REG_SZ || size > data.size())
        return false;
    *out = TextUpToNul(data.data(), size);
    return true;
}

// RegDeleteKeyW removes only a subkey that has no subkeys of its own.
bool CCurrentUserRegAccess::DeleteSubKey(const std::u16string& subKey) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, path_, KEY_ALL_ACCESS)) return false;
    return RegDeleteKeyW(key.get(), subKey.c_str()) == ERROR_SUCCESS;
}

bool CCurrentUserRegAccess::DeleteValue(const std::u16string& name) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, path_, KEY_ALL_ACCESS)) return false;
    return RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS;
}

// Walks subkey names by index until the enumeration reports anything other than success or
// ERROR_MORE_DATA; a missing key is a failure, an empty one gives an empty list.
bool CCurrentUserRegAccess::EnumSubKeys(std::vector<std::u16string>* out) {
    if (!out) return false;
    out->clear();
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, path_, KEY_READ)) return false;
    for (DWORD i = 0;; ++i) {
        WCHAR name[kMaxSubKeyName] = {};
        DWORD length = kMaxSubKeyName;
        LONG rc = RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;  // a longer name is not listed
        if (rc != ERROR_SUCCESS) break;
        // Clamps the length so the string never reads past the name buffer.
        out->emplace_back(name, length < kMaxSubKeyName ? length : kMaxSubKeyName - 1);
    }
    return true;
}

// Collects every value as name to text whatever its registry type, with the data cut at the first
// NUL.
bool CCurrentUserRegAccess::ReadAllValues(std::map<std::u16string, std::u16string>* out) {
    if (!out) return false;
    out->clear();
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, path_, KEY_READ)) return false;
    std::vector<BYTE> data(kMaxValueData);
    for (DWORD i = 0;; ++i) {
        WCHAR name[kMaxValueName] = {};
        DWORD nameLength = kMaxValueName, type = 0, size = kMaxValueData;
        if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        // A zero-length name is the key's unnamed default value and is left out, as are names that
        // filled the whole buffer.
        if (nameLength == 0 || nameLength >= kMaxValueName || size > kMaxValueData) continue;
        (*out)[std::u16string(name, nameLength)] = TextUpToNul(data.data(), size);
    }
    return true;
}

// 16384 units covers the registry's longest value name plus its NUL.
bool CCurrentUserRegAccess::EnumValues(std::vector<std::u16string>* out) {
    if (!out) return false;
    out->clear();
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, path_, KEY_READ)) return false;
    constexpr DWORD kLongest = 16384;
    std::vector<WCHAR> name(kLongest);
    for (DWORD i = 0;; ++i) {
        DWORD length = kLongest;
        if (RegEnumValueW(key.get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out->emplace_back(name.data(), length < kLongest ? length : kLongest - 1);
    }
    return true;
}

// True only if the key can be opened for reading; it is never created here.
bool CCurrentUserRegAccess::KeyExists() {
    Key key;
    return key.Open(HKEY_CURRENT_USER, path_, KEY_READ);
}

// ---- per-printer values ----

bool GetPrinterUserKeyPath(HANDLE printer, std::u16string* out) {
    std::u16string id;
    // A null handle or an empty id fails, so no value is ever placed directly under the settings
    // path itself.
    if (!printer || !out || !GetPrinterId(printer, &id) || id.empty()) return false;
    *out = GetSettingsRegistryPath(printer) + u"\\" + id;
    return true;
}

bool GetPrinterUserString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::u16string* out) {
    bool ok = false;
    std::u16string path = UserPath(printer, subKey, &ok);
    // Readers never create keys: a printer with no user key simply reports failure.
    return ok && CCurrentUserRegAccess(path).GetString(name, out);
}

bool GetPrinterUserDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD* out) {
    bool ok = false;
    std::u16string path = UserPath(printer, subKey, &ok);
    return ok && CCurrentUserRegAccess(path).GetDword(name, out);
}

// Calls GetBinary twice, once for the size and once to copy; an empty value counts as failure, and
// *out is replaced only after the full read succeeds.
bool GetPrinterUserBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::vector<BYTE>* out) {
    bool ok = false;
    std::u16string path = UserPath(printer, subKey, &ok);
    if (!ok || !out) return false;
    CCurrentUserRegAccess access(path);
    DWORD size = 0;
    if (!access.GetBinary(name, nullptr, &size) || size == 0) return false;
    std::vector<BYTE> bytes(size);
    if (!access.GetBinary(name, bytes.data(), &size)) return false;
    // The second read may report fewer bytes if the value shrank between the calls.
    bytes.resize(size);
    *out = std::move(bytes);
    return true;
}

// Ensures the printer's base key first, which may sweep stale keys, then writes under base or
// base\subKey; SetValue creates the subkey itself.
bool SetPrinterUserString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          const std::u16string& value) {
    std::u16string base;
    if (!GetPrinterUserKeyPath(printer, &base) || !EnsurePrinterUserKey(base, printer)) return false;
    return CCurrentUserRegAccess(subKey.empty() ? base : base + u"\\" + subKey).SetString(name, value);
}

bool SetPrinterUserDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD value) {
    std::u16string base;
    if (!GetPrinterUserKeyPath(printer, &base) || !EnsurePrinterUserKey(base, printer)) return false;
    return CCurrentUserRegAccess(subKey.empty() ? base : base + u"\\" + subKey).SetDword(name, value);
}

bool SetPrinterUserBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          const std::vector<BYTE>& bytes) {
    std::u16string base;
    if (!GetPrinterUserKeyPath(printer, &base) || !EnsurePrinterUserKey(base, printer)) return false;
    return CCurrentUserRegAccess(subKey.empty() ? base : base + u"\\" + subKey)
        .SetBinary(name, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// No printer involved: keyPath is used as given under HKEY_CURRENT_USER.
bool SetUserDword(const std::u16string& keyPath, const std::u16string& name, DWORD value) {
    return CCurrentUserRegAccess(keyPath).SetDword(name, value);
}

bool GetUserDword(const std::u16string& keyPath, const std::u16string& name, DWORD* out) {
    return CCurrentUserRegAccess(keyPath).GetDword(name, out);
}

// ---- creation and clean-up of per-printer keys ----

bool EnsurePrinterUserKey(const std::u16string& path, HANDLE printer) {
    {
        Key existing;
        // A key that already opens for writing ends here, with no sweep and no attribute stamp.
        if (existing.Open(HKEY_CURRENT_USER, path, KEY_WRITE)) return true;
    }
    // The sweep runs before the new key is added, and its result is not checked, so a failed sweep
    // does not block creation.
    RemoveStalePrinterKeys(printer);
    Key key;
    if (!key.Create(HKEY_CURRENT_USER, path)) return false;
    // The printer's attributes become the key's unnamed default value, which
    // DeleteLocalPrinterKeys later reads; if the printer info can't be loaded, the created key
    // stays without it.
    PrinterInfoReader info(printer);
    if (!info.Load()) return false;
    DWORD attributes = reinterpret_cast<const PRINTER_INFO_5W*>(info.buffer)->Attributes;
    return RegSetValueExW(key.get(), nullptr, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&attributes),
                          sizeof attributes) == ERROR_SUCCESS;
}

void SetLocalPrinterLister(LocalPrinterLister lister) { g_lister = lister; }

// A key under the settings path is stale when its name matches no PRNID of a present local
// printer, compared without case. Failing to list printers, to open any one of them or to list the
// keys ends the sweep before anything is deleted; a printer without PRNID adds no id.
bool RemoveStalePrinterKeys(HANDLE printer) {
    std::vector<std::u16string> printers;
    if (!(g_lister ? g_lister : SpoolerLocalPrinters)(&printers)) return false;
    std::vector<std::u16string> ids;
    for (auto& name : printers) {
        HANDLE h = nullptr;
        // A printer that cannot be opened may own any key: keep them all.
        if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
        std::u16string id;
        if (GetPrinterDataString(h, u"", u"PRNID", &id)) ids.push_back(id);
        ClosePrinter(h);
    }
    std::vector<std::u16string> names;
    if (!EnumSettingsSubKeys(printer, &names)) return false;
    std::vector<std::u16string> stale;
    for (auto& name : names) {
        bool live = false;
        for (auto& id : ids)
            if (CompareTextNoCaseW(name.c_str(), id.c_str()) == 0) live = true;
        if (!live) stale.push_back(name);
    }
    // Nothing stale counts as success; otherwise the deletion result is returned.
    return stale.empty() || DeleteLocalPrinterKeys(stale, printer);
}

// Deletes each named key with its subtree when its default value is a four-byte attribute word
// with the local bit set. Missing keys and keys without such a word are skipped and leave the
// result true; a key without the local bit is kept and makes the result false.
bool DeleteLocalPrinterKeys(const std::vector<std::u16string>& names, HANDLE printer) {
    Key settings;
    if (!settings.Open(HKEY_CURRENT_USER, GetSettingsRegistryPath(printer), KEY_ALL_ACCESS)) return false;
    bool result = true;
    for (const auto& name : names) {
        DWORD attributes = 0, size = sizeof attributes;
        {
            Key key;
            if (!key.Open(settings.get(), name, KEY_READ)) continue;
            if (RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&attributes), &size) !=
                    ERROR_SUCCESS ||
                size != sizeof attributes)
                continue;  // no readable attributes: not ours to judge
        }
        if (attributes & kLocalPrinterBit) RegDeleteTreeW(settings.get(), name.c_str());
        else result = false;
    }
    return result;
}

bool EnumSettingsSubKeys(HANDLE printer, std::vector<std::u16string>* out) {
    return CCurrentUserRegAccess(GetSettingsRegistryPath(printer)).EnumSubKeys(out);
}

// Deletes the printer's key named by its PRNID; only if that succeeds and the printer id is
// available are the dialog values named after the id cleared. It returns true whenever PRNID could
// be read, even if the deletion failed.
bool RemovePrinterUserData(HANDLE printer) {
    std::u16string id;
    if (!GetPrinterDataString(printer, u"", u"PRNID", &id)) return false;
    if (DeleteLocalPrinterKeys({id}, printer) && GetPrinterId(printer, &id)) {
        CCurrentUserRegAccess dontShow(kDontShowKey);
        std::u16string text;
        // Each value is deleted only if it reads as a string: id "P1" checks "P1" and
        // "P1IsInitialized".
        for (const std::u16string& name : {id, id + u"IsInitialized"})
            if (dontShow.GetString(name, &text)) dontShow.DeleteValue(name);
    }
    return true;
}

// The favorite name is hex-encoded so any text forms a valid subkey name.
std::u16string BuildFavoriteSubKey(const std::u16string& name) { return u"Favorite\\" + WideToHexString(name); }

}  // namespace Kwpf
