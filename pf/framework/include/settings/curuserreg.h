// Per-user settings of a printer below HKEY_CURRENT_USER:
//   Software\<*RegSubKey:>                  the driver settings key
//   Software\<*RegSubKey:>\<PRNID>          one key per printer; its default value (REG_BINARY,
//                                           4 bytes) holds the printer's attributes at creation
//   ...\<PRNID>\Favorite\<hex name>         saved settings
//   Software\<*RegSubKey:>\CustomForms\...  per-user paper forms
// Names the user chooses become key names hex-encoded (WideToHexString), so any character
// may appear in them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

// One sub-key of HKEY_CURRENT_USER. Holds no open key between calls: every operation opens
// and closes the key itself and answers false on any registry error.
class CCurrentUserRegAccess final {
public:
    explicit CCurrentUserRegAccess(std::u16string path) : path_(std::move(path)) {}

    // The setters create the key when it is missing.
    virtual bool SetDword(const std::u16string& name, DWORD value);
    virtual bool SetBinary(const std::u16string& name, const BYTE* bytes, DWORD length);
    virtual bool SetString(const std::u16string& name, const std::u16string& text);
    // Reads at most 4 bytes of a value of any type.
    virtual bool GetDword(const std::u16string& name, DWORD* out);
    // REG_BINARY only. *size becomes the value's size; with a buffer the value is read into it
    // when it fits the size given.
    virtual bool GetBinary(const std::u16string& name, BYTE* buffer, DWORD* size);
    // REG_SZ only; the text up to its first NUL.
    virtual bool GetString(const std::u16string& name, std::u16string* out);
    // Deletes a sub-key that has no sub-keys of its own.
    virtual bool DeleteSubKey(const std::u16string& subKey);
    virtual bool DeleteValue(const std::u16string& name);
    // The enumerations clear their out argument and answer true whenever the key opened.
    virtual bool EnumSubKeys(std::vector<std::u16string>* out);
    // Value name -> data read as text up to its first NUL; stops at the first value that does
    // not fit (names up to 259 characters, data up to 33160 bytes).
    virtual bool ReadAllValues(std::map<std::u16string, std::u16string>* out);
    virtual bool EnumValues(std::vector<std::u16string>* out);
    virtual bool KeyExists();

    const std::u16string& GetPath() const { return path_; }

private:
    std::u16string path_;
};

// Software\<*RegSubKey:>\<PRNID>; the identity is created when the printer has none.
bool GetPrinterUserKeyPath(HANDLE printer, std::u16string* out);

// Values below <per-printer key>\<subKey> (the per-printer key itself for an empty subKey).
bool GetPrinterUserString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::u16string* out);
bool GetPrinterUserDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD* out);
// True only for a value of at least one byte, read whole into *out.
bool GetPrinterUserBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::vector<BYTE>* out);
// The setters create the per-printer key first (EnsurePrinterUserKey).
bool SetPrinterUserString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          const std::u16string& value);
bool SetPrinterUserDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD value);
bool SetPrinterUserBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          const std::vector<BYTE>& bytes);

// REG_DWORD below HKEY_CURRENT_USER, without the per-printer logic.
bool SetUserDword(const std::u16string& keyPath, const std::u16string& name, DWORD value);
bool GetUserDword(const std::u16string& keyPath, const std::u16string& name, DWORD* out);

// True when the per-printer key opens for writing, or was created and given the printer's
// attributes as its default value. Creating it first removes stale keys of local printers.
bool EnsurePrinterUserKey(const std::u16string& path, HANDLE printer);
// Deletes the keys of local printers that no longer exist. When the local printers cannot
// be listed, or one of them cannot be opened, nothing is deleted.
bool RemoveStalePrinterKeys(HANDLE printer);
// How RemoveStalePrinterKeys lists the local printers' names; null restores the spooler's
// listing (tests put a failing one in place).
using LocalPrinterLister = bool (*)(std::vector<std::u16string>* names);
void SetLocalPrinterLister(LocalPrinterLister lister);
// Deletes each named key below the driver settings key whose default value has the
// local-printer bit; false when a readable default value lacked it.
bool DeleteLocalPrinterKeys(const std::vector<std::u16string>& names, HANDLE printer);
// The sub-key names of the printer's driver settings key.
bool EnumSettingsSubKeys(HANDLE printer, std::vector<std::u16string>* out);
// Clean-up when the printer is deleted; true when the printer has an identity.
bool RemovePrinterUserData(HANDLE printer);

// "Favorite\" + the hex-encoded name.
std::u16string BuildFavoriteSubKey(const std::u16string& name);

}  // namespace Kwpf
