/*
 * Moves driver setting values between UTF-8 text and wide strings held in printer data, per-user
 * printer data, files or defaults; each store class decides which location, if any, serves a given
 * store mode. The printer-data store also sends account names through CDevicePortal. The portal
 * packs them into a DWORD mode value and a multi-string of key=value lines when saving, unpacks
 * them when loading, and its values replace what LoadValue read for those names. The portal is
 * loaded before the base Load runs and saved after the base Save. The device-settings store keeps
 * a printer copy and a user copy with UpdateTime stamps, and on Load it records which copy is
 * newer so LoadDeviceValue can choose between them.
 */
#include "settings/stores.h"

#include <cstring>
#include <string>
#include <vector>

#include "settings/curuserreg.h"
#include "settings/featureondevmode.h"
#include "util/hostenv.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "win/sync.h"

namespace Kwpf {

namespace {

// Subkey under which SaveValue and LoadValue of the printer-data store keep every value. The
// device-settings store also falls back to it.
const std::u16string kDriverSettings = u"DriverSettings";
const std::u16string kUserInfo = u"UserInfo";
// Subkey for values kept outside the device mode. The user-info store falls back to it for
// MailNotify.
const std::u16string kNonDev = u"NonDev";

// A portal setting stored as one bit of the Flags line: the bit is set when the stored text equals
// set, and on load a clear bit gives the clear text.
struct FlagSetting {
    const char16_t* name;
    DWORD bit;
    const char16_t* set;
    const char16_t* clear;
};
// The bits are distinct powers of two, so all five fit in one Flags number. For example,
// AccountPopup_Admin "On" plus HideAccountID_Admin "True" saves Flags=18.
constexpr FlagSetting kFlagSettings[] = {
    {u"SpecifyJobOwnerName_Admin", 1, u"EnterName", u"LoginName"},
    {u"AccountPopup_Admin", 2, u"On", u"Off"},
    {u"DisplayPreviousAccountSettings_Admin", 4, u"True", u"False"},
    {u"HideJobOwnerName_Admin", 8, u"True", u"False"},
    {u"HideAccountID_Admin", 16, u"True", u"False"},
};

// A portal setting saved as its own "key=text" line in OEMJobAccountInfo; name is the setting name
// and key is the line's key.
struct ValueSetting {
    const char16_t* name;
    const char16_t* key;
};
constexpr ValueSetting kValueSettings[] = {
    {u"JobOwnerName_Admin", u"UserId"},
    {u"AccountID_Admin", u"AccountId"},
    {u"JobOwnerNamePassword_Admin", u"Password"},
    {u"BillingID_Admin", u"ChargeUserId"},
    {u"BillingIDPassword_Admin", u"ChargePassword"},
};

// Decimal digits from the start (saturating); 0 when there are none.
DWORD ReadDecimal(const std::u16string& text, size_t from = 0) {
    // The 64-bit accumulator together with the clamp below keeps v*10+9 from overflowing. Parsing
    // stops at the first non-digit, so "12a" gives 12 and "4294967300" gives 4294967295.
    uint64_t v = 0;
    for (size_t i = from; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    return static_cast<DWORD>(v);
}

// Formats a DWORD in decimal, as in the Flags line Save writes.
std::u16string DecimalText(DWORD value) { return Utf8ToWide(std::to_string(value)); }

// Checks every byte, matching the zero-initialised SYSTEMTIME that ChooseUpdateTime keeps when no
// stamp of the right size was read.
bool IsZeroTime(const SYSTEMTIME& t) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&t);
    for (size_t i = 0; i < sizeof t; ++i)
        if (p[i]) return false;
    return true;
}

FILETIME ToFileTime(const SYSTEMTIME& t) {
    FILETIME ft{};
    // An invalid time becomes a zero FILETIME, which CompareFileTime treats as the earliest
    // possible time.
    if (!SystemTimeToFileTime(&t, &ft)) ft = FILETIME{};
    return ft;
}

// Prefix match, so "PaperSize_Tray3" and "PaperType_Tray12" both count as tray value names.
bool IsTrayValueName(const char* name) {
    static const char* const prefixes[] = {"PaperColor_Tray", "PaperDirection_Tray", "PaperLength_Tray",
                                           "PaperSize_Tray",  "PaperType_Tray",      "PaperWidth_Tray"};
    for (const char* p : prefixes)
        if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
    return false;
}

}  // namespace

// With 4TrayHC, trays 1 and 2 stay, 3 and 4 move up by two (3→5) and any other number moves up by
// one (7→8). Otherwise trays 1–4 stay and any other number moves up by one (5→6, 0→1).
DWORD MapTrayNumber(bool is4TrayHC, DWORD tray) {
    if (is4TrayHC) {
        if (tray == 1 || tray == 2) return tray;
        if (tray == 3 || tray == 4) return tray + 2;
        return tray + 1;
    }
    if (tray >= 1 && tray <= 4) return tray;
    return tray + 1;
}

// ---- the portal ------------------------------------------------------------------------------

bool CDevicePortal::IsPortalSetting(const std::u16string& name) {
    // AccountMode is a portal name that appears in neither table; Save turns it into the
    // OEMJobAccountMode DWORD.
    if (name == u"AccountMode") return true;
    for (const FlagSetting& f : kFlagSettings)
        if (name == f.name) return true;
    for (const ValueSetting& v : kValueSettings)
        if (name == v.name) return true;
    return false;
}

// Needs both a stored entry and a portal name. out may be null when only presence matters.
bool CDevicePortal::GetValue(const std::u16string& name, std::u16string* out) const {
    auto it = values_.find(name);
    if (it == values_.end() || !IsPortalSetting(name)) return false;
    if (out) *out = it->second;
    return true;
}

// Non-portal names are refused, so callers may pass every name here; SaveValue does exactly that.
bool CDevicePortal::SetValue(const std::u16string& name, const std::u16string& text) {
    if (!IsPortalSetting(name)) return false;
    values_[name] = text;
    return true;
}

// A mode of "User" saves 1, and any other text or a missing mode saves 0. If that DWORD write
// fails, OEMJobAccountInfo is not written.
bool CDevicePortal::Save(HANDLE printer) {
    std::u16string mode;
    GetValue(u"AccountMode", &mode);
    if (!SetPrinterDataDword(printer, u"", u"OEMJobAccountMode", mode == u"User" ? 1 : 0)) return false;
    DWORD flags = 0;
    for (const FlagSetting& f : kFlagSettings) {
        std::u16string text;
        if (GetValue(f.name, &text) && text == f.set) flags |= f.bit;
    }
    // The Flags line is always first and always present, even when no flag name was set, and then
    // counts as 0. Value lines follow only for names that hold an entry.
    std::vector<std::u16string> lines{u"Flags=" + DecimalText(flags)};
    for (const ValueSetting& v : kValueSettings) {
        std::u16string text;
        if (GetValue(v.name, &text)) lines.push_back(std::u16string(v.key) + u"=" + text);
    }
    return SetPrinterDataMultiString(printer, u"", u"OEMJobAccountInfo", lines);
}

// A stored mode of 1 gives "User" and any other number gives "Administrator". Entries already in
// values_ that the stored data doesn't mention are kept, and the result is true even when nothing
// could be read.
bool CDevicePortal::Load(HANDLE printer) {
    DWORD mode = 0;
    if (GetPrinterDataDword(printer, u"", u"OEMJobAccountMode", &mode))
        values_[u"AccountMode"] = mode == 1 ? u"User" : u"Administrator";
    std::vector<std::u16string> lines;
    if (GetPrinterDataMultiString(printer, u"", u"OEMJobAccountInfo", &lines)) {
        bool sawFlags = false;
        DWORD flags = 0;
        for (const std::u16string& line : lines) {
            // Lines without '=' are skipped. Text after the first '=' is kept whole, so values may
            // themselves contain '='.
            const size_t eq = line.find(u'=');
            if (eq == std::u16string::npos) continue;
            const std::u16string key = line.substr(0, eq);
            const std::u16string text = line.substr(eq + 1);
            if (key == u"Flags") {
                sawFlags = true;
                // If Flags appears twice, the last one wins. Unknown keys match no table row and
                // are ignored.
                flags = ReadDecimal(text);
                continue;
            }
            for (const ValueSetting& v : kValueSettings)
                if (key == v.key) values_[v.name] = text;
        }
        // Flag names are filled in only when a Flags line was seen; then each flag receives either
        // its set or its clear text.
        if (sawFlags)
            for (const FlagSetting& f : kFlagSettings) values_[f.name] = (flags & f.bit) ? f.set : f.clear;
    }
    return true;
}

// ---- store 1: printer data -------------------------------------------------------------------

bool CPreservation_PrinterData_PS::SaveValue(DWORD mode, const char* name, const std::string& text) {
    // This store serves only printer-data mode.
    if (mode != kStoreModePrinterData || !name) return false;
    const std::u16string value = Utf8ToWide(text);
    // The value goes both to DriverSettings and to the portal, which keeps it only for portal
    // names. The result reports only the printer data write.
    const bool written = SaveToPrinterData(kDriverSettings, name, value);
    portal_.SetValue(Utf8ToWide(name), value);
    return written;
}

bool CPreservation_PrinterData_PS::LoadValue(DWORD mode, const char* name, std::string* text) {
    if (mode != kStoreModePrinterData || !name || !text) return false;
    std::u16string value;
    const bool loaded = LoadFromPrinterData(kDriverSettings, name, &value);
    std::u16string portal;
    // A portal value replaces the printer data value, but the result still reflects only the
    // printer data load. A portal-only name is therefore written to *text while false is returned.
    if (portal_.GetValue(Utf8ToWide(name), &portal)) value = portal;
    *text = WideToUtf8(value);
    return loaded;
}

void CPreservation_PrinterData_PS::Save(HANDLE printer, DWORD mode) {
    // The portal writes after the base save, so it stores the values that SaveValue passed to it
    // during that save.
    CPreservation::Save(printer, mode);
    if (mode == kStoreModePrinterData) portal_.Save(printer);
}

void CPreservation_PrinterData_PS::Load(HANDLE printer, DWORD mode, DWORD context) {
    // The portal loads first, so GetValue in LoadValue can already supply the stored account
    // values when the base load reads names.
    if (mode == kStoreModePrinterData) portal_.Load(printer);
    CPreservation::Load(printer, mode, context);
}

// ---- store 2: document-property user information ---------------------------------------------

bool CPreservation_UserInfo_DocProp::SaveValue(DWORD mode, const char* name, const std::string& text) {
    // Both modes use the UserInfo subkey, in printer data or in the per-user copy; any other mode
    // fails.
    if (mode == kStoreModePrinterData) return SaveToPrinterData(kUserInfo, name, Utf8ToWide(text));
    if (mode == kStoreModeUser) return SaveToUser(kUserInfo, name, Utf8ToWide(text));
    return false;
}

// Fallback order: printer data UserInfo, then printer data NonDev, then the default value.
bool CPreservation_UserInfo_DocProp::LoadPrinterDataWithNonDev(const char* name, std::u16string* out) {
    const std::u16string wide = Utf8ToWide(name);
    if (GetPrinterDataString(printer_, kUserInfo, wide, out)) return true;
    if (GetPrinterDataString(printer_, kNonDev, wide, out)) return true;
    return GetDefaultValue(name, out);
}

// Fallback order: user UserInfo, then user NonDev, then the whole printer-data chain, ending at
// the default.
bool CPreservation_UserInfo_DocProp::LoadUserWithNonDev(const char* name, std::u16string* out) {
    const std::u16string wide = Utf8ToWide(name);
    if (GetPrinterUserString(printer_, kUserInfo, wide, out)) return true;
    if (GetPrinterUserString(printer_, kNonDev, wide, out)) return true;
    return LoadPrinterDataWithNonDev(name, out);
}

bool CPreservation_UserInfo_DocProp::LoadValue(DWORD mode, const char* name, std::string* text) {
    if (!name || !text) return false;
    if (mode != kStoreModePrinterData && mode != kStoreModeUser) return false;
    std::u16string value;
    bool loaded = false;
    const uint16_t group = GetModelGroup(description_);
    // Only MailNotify on model groups A or B gets the NonDev fallbacks; every other name reads
    // UserInfo alone. On failure *text is left as it was.
    if (std::strcmp(name, "MailNotify") == 0 && (IsModelGroupSetA(group) || IsModelGroupSetB(group)))
        loaded = mode == kStoreModePrinterData ? LoadPrinterDataWithNonDev(name, &value)
                                               : LoadUserWithNonDev(name, &value);
    else
        loaded = mode == kStoreModePrinterData ? LoadFromPrinterData(kUserInfo, name, &value)
                                               : LoadFromUser(kUserInfo, name, &value);
    if (loaded) *text = WideToUtf8(value);
    return loaded;
}

// ---- stores 3 and 4: user-only information ---------------------------------------------------

bool CPreservation_UserInfo_UserOnly::SaveValue(DWORD mode, const char* name, const std::string& text) {
    // Stores 3 and 4 save only in user mode, under UserInfo.
    return mode == kStoreModeUser && SaveToUser(kUserInfo, name, Utf8ToWide(text));
}

bool CPreservation_UserInfo_UserOnly::LoadValue(DWORD mode, const char* name, std::string* text) {
    if (mode != kStoreModeUser || !text) return false;
    std::u16string value;
    // Falls back to the default value when the user copy has none.
    if (!LoadFromUserOrDefault(kUserInfo, name, &value)) return false;
    *text = WideToUtf8(value);
    return true;
}

// ---- store 5: values outside the device mode ---------------------------------------------------

bool CPreservation_NonDev::SaveValue(DWORD mode, const char* name, const std::string& text) {
    const std::u16string value = Utf8ToWide(text);
    // The named-setting mode writes to the user subkey built from the SettingName value, and fails
    // when SettingName can't be read. File mode writes to the file's NonDev section.
    switch (mode) {
    case kStoreModePrinterData:
        return SaveToPrinterData(kNonDev, name, value);
    case kStoreModeUser:
        return SaveToUser(kNonDev, name, value);
    case kStoreModeNamedSetting: {
        std::u16string setting;
        if (!GetNamedValue(u"SettingName", &setting)) return false;
        return SaveToUser(BuildFavoriteSubKey(setting), name, value);
    }
    case kStoreModeFile:
        return SaveToFile(kNonDev, name, value);
    default:
        return false;
    }
}

bool CPreservation_NonDev::LoadValue(DWORD mode, const char* name, std::string* text) {
    if (!name || !text) return false;
    std::u16string value;
    bool loaded = false;
    switch (mode) {
    case kStoreModePrinterData:
        loaded = LoadFromPrinterData(kNonDev, name, &value);
        break;
    case kStoreModeUser:
        loaded = LoadFromUser(kNonDev, name, &value);
        break;
    case kStoreModeNamedSetting: {
        std::u16string setting;
        if (!GetNamedValue(u"SettingName", &setting)) return false;
        loaded = LoadFromUserOrDefault(BuildFavoriteSubKey(setting), name, &value);
        break;
    }
    case kStoreModeFile:
        // File mode may fall back to the user value when the file has none.
        loaded = LoadFromFileOrUser(kNonDev, name, &value);
        break;
    default:
        return false;
    }
    if (loaded) *text = WideToUtf8(value);
    return loaded;
}

// When the PrinterPreference value is exactly "True", lookups use a cache of every user NonDev
// value. A miss, or any other preference, reads printer data under subKey rather than the user
// key.
bool CPreservation_NonDev::LoadFromUser(const std::u16string& subKey, const char* name, std::u16string* out) {
    if (!name || !out) return false;
    std::u16string preference;
    if (GetNamedValue(u"PrinterPreference", &preference) && preference == u"True") {
        // The cache is filled on the first lookup after Load clears it. If the user key holds no
        // values, the cache stays empty and every later lookup reads the key again.
        if (userCache_.empty()) LoadUserCache();
        auto it = userCache_.find(Utf8ToWide(name));
        if (it != userCache_.end()) {
            *out = it->second;
            return true;
        }
    }
    return LoadFromPrinterData(subKey, name, out);
}

// Reads every value under the current user's printer key path plus "\NonDev" in one pass.
bool CPreservation_NonDev::LoadUserCache() {
    std::u16string path;
    if (!GetPrinterUserKeyPath(printer_, &path)) return false;
    CCurrentUserRegAccess key(path + u"\\" + kNonDev);
    return key.ReadAllValues(&userCache_);
}

void CPreservation_NonDev::Load(HANDLE printer, DWORD mode, DWORD context) {
    // The cache is cleared so that user values read before this load are not served afterwards.
    userCache_.clear();
    if (context == kContextFile) {
        ResetValueStates();
        // For the file context, value states are reset and originMark_ is set before the base load
        // runs.
        originMark_ = 3;
    }
    CPreservation::Load(printer, mode, context);
}

// ---- store 6: temporary values -----------------------------------------------------------------

bool CPreservation_Temp::SaveValue(DWORD, const char*, const std::string&) { return false; }

// Store 6 never saves; in memory mode it loads only default values.
bool CPreservation_Temp::LoadValue(DWORD mode, const char* name, std::string* text) {
    if (mode != kStoreModeMemory || !text) return false;
    std::u16string value;
    if (!GetDefaultValue(name, &value)) return false;
    *text = WideToUtf8(value);
    return true;
}

// ---- stores 7 and 8: device settings -----------------------------------------------------------

CPreservation_UserDriverSettings::CPreservation_UserDriverSettings(bool deviceOptions)
    : deviceOptions_(deviceOptions),
      subKey_(kDriverSettings + u"\\" + (deviceOptions ? u"DeviceOptions" : u"DeviceCommunication")) {}

// The printer copy is written only while printerCopy_ holds and the context is defaults or memory.
bool CPreservation_UserDriverSettings::CanWritePrinterCopy() const {
    return printerCopy_ && (context_ == kContextDefaults || context_ == kContextMemory);
}

HRESULT CPreservation_UserDriverSettings::SetFeatureValue(BYTE* area, const char* name, const char* text) {
    HRESULT hr = CPreservation::SetFeatureValue(area, name, text);
    // Any non-negative HRESULT, success or S_FALSE, stamps the time that WriteUpdateTime later
    // stores.
    if (hr >= 0) GetSystemTime(&updateTime_);
    return hr;
}

bool CPreservation_UserDriverSettings::SaveDeviceValue(const char* name, const std::u16string& value) {
    // One failed printer-copy write clears printerCopy_, which stops further printer writes until
    // Save sees a different handle. The user copy is always written, and its result is returned.
    if (CanWritePrinterCopy() && !SaveToPrinterData(subKey_, name, value)) printerCopy_ = false;
    return SaveToUser(subKey_, name, value);
}

bool CPreservation_UserDriverSettings::SaveValue(DWORD mode, const char* name, const std::string& text) {
    if (mode != kStoreModeDevice || !name) return false;
    return SaveDeviceValue(name, Utf8ToWide(text));
}

void CPreservation_UserDriverSettings::Save(HANDLE printer, DWORD mode) {
    // printerCopy_ is set again only when Save receives a handle different from printer_.
    if (printer != printer_) printerCopy_ = true;
    CPreservation::Save(printer, mode);
    // The stamp is written only when values are held and the mode is device mode.
    if (!values_.empty() && mode == kStoreModeDevice) WriteUpdateTime();
}

void CPreservation_UserDriverSettings::WriteUpdateTime() {
    const BYTE* p = reinterpret_cast<const BYTE*>(&updateTime_);
    // The raw SYSTEMTIME bytes are stored. ChooseUpdateTime accepts them back only at exactly this
    // size.
    std::vector<BYTE> bytes(p, p + sizeof updateTime_);
    if (CanWritePrinterCopy()) SetPrinterDataBinary(printer_, subKey_, u"UpdateTime", bytes);
    SetPrinterUserBinary(printer_, subKey_, u"UpdateTime", bytes);
}

void CPreservation_UserDriverSettings::Load(HANDLE printer, DWORD mode, DWORD context) {
    CPreservation::Load(printer, mode, context);
    ChooseUpdateTime();
}

// A stamp is read only when it has exactly sizeof(SYSTEMTIME) bytes; otherwise it stays zero. With
// no user stamp, the printer copy counts as current. With both stamps, the printer copy is current
// when the user stamp is not later. For example, user 10:05 and printer 10:00 set newerUserCopy_
// and keep the user time. A user stamp with no printer stamp also makes the user copy newer.
void CPreservation_UserDriverSettings::ChooseUpdateTime() {
    SYSTEMTIME printerTime{}, userTime{};
    BYTE buffer[sizeof(SYSTEMTIME)] = {};
    DWORD size = sizeof buffer;
    if (GetPrinterDataBinary(printer_, subKey_, u"UpdateTime", &size, buffer) && size == sizeof buffer)
        std::memcpy(&printerTime, buffer, sizeof buffer);
    std::vector<BYTE> user;
    if (GetPrinterUserBinary(printer_, subKey_, u"UpdateTime", &user) && user.size() == sizeof(SYSTEMTIME))
        std::memcpy(&userTime, user.data(), sizeof(SYSTEMTIME));
    bool printerCurrent = IsZeroTime(userTime);
    if (!printerCurrent && !IsZeroTime(printerTime)) {
        const FILETIME u = ToFileTime(userTime), p = ToFileTime(printerTime);
        printerCurrent = CompareFileTime(&u, &p) <= 0;
    }
    newerUserCopy_ = !printerCurrent;
    updateTime_ = printerCurrent ? printerTime : userTime;
}

bool CPreservation_UserDriverSettings::LoadPrinterTrayValue(const char* name, std::u16string* out) {
    // An empty string counts as no value. The name is remapped by tray composition first.
    return GetPrinterDataString(printer_, kDriverSettings, Utf8ToWide(MapTrayValueName(name)), out) && !out->empty();
}

// Lookup order: the subKey_ copy, then DriverSettings (under a remapped tray name for tray names
// on model groups A or B), then the default value. An empty string counts as missing at each step.
bool CPreservation_UserDriverSettings::LoadPrinterValue(const char* name, std::u16string* out) {
    const std::u16string wide = Utf8ToWide(name);
    std::u16string text;
    if (GetPrinterDataString(printer_, subKey_, wide, &text) && !text.empty()) {
        *out = text;
        return true;
    }
    const uint16_t group = GetModelGroup(description_);
    const bool mapped = IsTrayValueName(name) && (IsModelGroupSetA(group) || IsModelGroupSetB(group));
    text.clear();
    if (mapped ? LoadPrinterTrayValue(name, &text)
               : (GetPrinterDataString(printer_, kDriverSettings, wide, &text) && !text.empty())) {
        *out = text;
        return true;
    }
    return GetDefaultValue(name, out);
}

// The user copy wins when it exists and is either newer or the printer chain failed. Otherwise the
// printer chain's result is used, which can be a default value even when an older user copy
// exists.
bool CPreservation_UserDriverSettings::LoadDeviceValue(const char* name, std::u16string* out) {
    if (!name || !out) return false;
    std::u16string printerValue;
    const bool printerResult = LoadPrinterValue(name, &printerValue);
    std::u16string userValue;
    const bool userResult = GetPrinterUserString(printer_, subKey_, Utf8ToWide(name), &userValue);
    // Without this order, a stale user copy would override a newer printer copy after another
    // client saved.
    if (userResult && (newerUserCopy_ || !printerResult)) {
        *out = userValue;
        return true;
    }
    *out = printerValue;
    return printerResult;
}

bool CPreservation_UserDriverSettings::LoadValue(DWORD mode, const char* name, std::string* text) {
    if (mode != kStoreModeDevice || !text) return false;
    std::u16string value;
    if (!LoadDeviceValue(name, &value)) return false;
    *text = WideToUtf8(value);
    return true;
}

// Replaces the digit run with the mapped tray number and drops anything after it. For example,
// "PaperSize_Tray3" with TrayComposition "4TrayHC" becomes "PaperSize_Tray5". "TrayComposition"
// has no tray prefix, so loading it doesn't recurse back here.
std::string CPreservation_UserDriverSettings::MapTrayValueName(const char* name) {
    std::string text = name ? name : "";
    const size_t digit = text.find_first_of("0123456789");
    if (digit == std::string::npos) return text;
    DWORD n = ReadDecimal(Utf8ToWide(text.substr(digit)));
    std::u16string composition;
    // When TrayComposition can't be loaded, the number is kept as parsed.
    if (LoadDeviceValue("TrayComposition", &composition)) n = MapTrayNumber(composition == u"4TrayHC", n);
    return text.substr(0, digit) + std::to_string(n);
}

}  // namespace Kwpf
