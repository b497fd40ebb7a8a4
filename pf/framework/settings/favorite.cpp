/*
 * Keeps a cached list of favorite-setting names, stored as subkeys under a per-printer,
 * current-user registry path ending in "\Favorite". The constructor derives that path once and
 * fills the list. GetName and FindIndex answer only from the cached list. Delete removes the
 * subkey and then re-enumerates, so indexes match the registry again. Subkey names are hex-encoded
 * forms of the setting names, converted in both directions.
 */
#include "settings/favorite.h"

#include "settings/curuserreg.h"
#include "util/utilities.h"

namespace Kwpf {

CFavoriteRegInfo::CFavoriteRegInfo(HANDLE printer) : keyPath_(BuildKeyPath(printer)) { EnumFavoriteNames(&names_); }

// An out-of-range index yields an empty string rather than a failure.
std::u16string CFavoriteRegInfo::GetName(size_t index) const { return index < names_.size() ? names_[index] : u""; }

bool CFavoriteRegInfo::FindIndex(const std::u16string& name, size_t* index) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) {
            if (index) *index = i;
            return true;
        }
    return false;
}

bool CFavoriteRegInfo::Delete(const std::u16string& name) {
    if (!DeleteKey(name)) return false;
    // Re-enumerating after a deletion shifts the indexes of later names down by one.
    EnumFavoriteNames(&names_);
    return true;
}

std::u16string CFavoriteRegInfo::BuildKeyPath(HANDLE printer) {
    std::u16string path;
    // An empty path makes every later enumeration and deletion return false.
    if (!GetPrinterUserKeyPath(printer, &path)) return {};
    return path + u"\\Favorite";
}

bool CFavoriteRegInfo::EnumFavoriteNames(std::vector<std::u16string>* out) const {
    if (!out) return false;
    out->clear();
    if (keyPath_.empty()) return false;
    std::vector<std::u16string> keys;
    bool ok = CCurrentUserRegAccess(keyPath_).EnumSubKeys(&keys);
    // Whatever keys were enumerated are decoded and cached, even when EnumSubKeys reports failure.
    for (const auto& key : keys) out->push_back(HexStringToWide(key));
    return ok;
}

bool CFavoriteRegInfo::DeleteKey(const std::u16string& name) {
    if (keyPath_.empty()) return false;
    CCurrentUserRegAccess access(keyPath_);
    if (!access.KeyExists()) return false;
    access.DeleteSubKey(WideToHexString(name));
    return true;
}

}  // namespace Kwpf
