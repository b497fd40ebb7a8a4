/*
 * Provides the default device-model behaviour and the public model over a DEVMODEW. The base
 * class's query and change methods answer S_OK without writing their out arguments. Its entry
 * lookups, device-font calls and Reserved35 answer E_FAIL, and GetStoredValueState answers 3. The
 * public model maps a fixed table of feature names to DEVMODEW fields: 16-bit or 32-bit numbers,
 * the form-name text, or enumerated fields whose option names map to stored numbers. Each read or
 * write uses the devmode passed in or, when that is null, the one bound at construction or by
 * SetPublicDevmode. A field is touched only when it lies within the size declared in dmSize.
 */
#include "model/devicemodel.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/kwfile.h"
#include "win/text.h"


namespace Kwpf {

HRESULT CDeviceModel::EnumFeatureNodes(std::vector<DxdNodeRef>*) { return S_OK; }
HRESULT CDeviceModel::Reserved2(DWORD, DWORD, DWORD, DWORD, DWORD) { return S_OK; }
HRESULT CDeviceModel::EnumFeatures(PCSTR**, DWORD*) { return S_OK; }
HRESULT CDeviceModel::EnumOptionsByNode(const DxdNodeRef*, PCSTR**, DWORD*) { return S_OK; }
HRESULT CDeviceModel::EnumOptions(PCSTR, PCSTR**, DWORD*) { return S_OK; }
HRESULT CDeviceModel::GetFontSubstitution(PCWSTR, PCWSTR*) { return S_OK; }
HRESULT CDeviceModel::GetFeatureData(PCSTR, void*, DWORD*) { return S_OK; }
HRESULT CDeviceModel::GetOption(PCSTR, PCSTR*) { return S_OK; }
HRESULT CDeviceModel::GetDevmodeOption(const DEVMODEW*, DWORD, PCSTR, PCSTR*) { return S_OK; }
HRESULT CDeviceModel::SetFontSubstitution(PCWSTR, PCWSTR) { return S_OK; }
HRESULT CDeviceModel::SetFeatureData(PCSTR, const void*, DWORD) { return S_OK; }
HRESULT CDeviceModel::SetOption(const PRINT_FEATURE_OPTION*, DWORD*) { return S_OK; }
HRESULT CDeviceModel::SetDevmodeOption(DEVMODEW*, DWORD, const PRINT_FEATURE_OPTION*, DWORD*) { return S_OK; }
HRESULT CDeviceModel::SetOptions(DEVMODEW*, DWORD, BOOL, const PRINT_FEATURE_OPTION*, DWORD, DWORD*, DWORD*) {
    return S_OK;
}
HRESULT CDeviceModel::GetFeatureAttributeByNode(const DxdNodeRef*, PCSTR, DWORD*, PBYTE*, DWORD*) { return S_OK; }
HRESULT CDeviceModel::GetFeatureAttribute(PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) { return S_OK; }
HRESULT CDeviceModel::GetGlobalAttribute(PCSTR, DWORD*, PBYTE*, DWORD*) { return S_OK; }
HRESULT CDeviceModel::GetOptionAttributeByNode(const DxdNodeRef*, PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) {
    return S_OK;
}
HRESULT CDeviceModel::GetOptionAttribute(PCSTR, PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) { return S_OK; }
HRESULT CDeviceModel::Reserved20(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return S_OK; }
HRESULT CDeviceModel::GetGlobalEntry(PCSTR, CDDAttribute*) { return E_FAIL; }
HRESULT CDeviceModel::GetEntryByNode(const DxdNodeRef*, PCSTR, CDDAttribute*) { return E_FAIL; }
HRESULT CDeviceModel::GetFeatureEntry(PCSTR, PCSTR, CDDAttribute*) { return E_FAIL; }
HRESULT CDeviceModel::GetOptionEntryByNode(const DxdNodeRef*, PCSTR, PCSTR, CDDAttribute*) { return E_FAIL; }
HRESULT CDeviceModel::GetOptionEntry(PCSTR, PCSTR, PCSTR, CDDAttribute*) { return E_FAIL; }
void CDeviceModel::SaveSettings(HANDLE, int) {}
void CDeviceModel::LoadSettings(HANDLE, int) {}
void CDeviceModel::SetPublicDevmode(DEVMODEW*) {}
void CDeviceModel::SetPrivateDevmode(PrivateDevmode*) {}
void CDeviceModel::SetCoreHelperPS(IPrintCoreHelperPS*) {}
void CDeviceModel::SetCoreHelperUni(IPrintCoreHelperUni*) {}
void CDeviceModel::SaveNamedSettings(HANDLE, std::string) {}
void CDeviceModel::LoadNamedSettings(HANDLE, std::string) {}
HRESULT CDeviceModel::EnumDeviceFonts(PCSTR**, DWORD*) { return E_FAIL; }
HRESULT CDeviceModel::Reserved35(DWORD, DWORD, DWORD) { return E_FAIL; }
HRESULT CDeviceModel::GetDeviceFontAttribute(PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) { return E_FAIL; }
HRESULT CDeviceModel::GetDeviceFontEntry(PCSTR, PCSTR, CDDAttribute*) { return E_FAIL; }
int CDeviceModel::GetStoredValueState(int, PCSTR) { return 3; }

}  // namespace Kwpf

// ---- public model

namespace {

using Row = CDeviceModel_public::FieldRow;
using Opt = CDeviceModel_public::OptionValue;

// Each option list ends with a null name, which FindOptionByName and GetDevmodeOption use to stop.
// The numbers are the values stored in the devmode field.
constexpr Opt kColorOptions[] = {{"Mono", 1}, {"Color", 2}, {nullptr, 0}};
constexpr Opt kTTOptions[] = {{"Bitmap", 1}, {"SubDev", 3}, {"Download", 2}, {"DownloadOutline", 4}, {nullptr, 0}};
constexpr Opt kICMMethodOptions[] = {{"None", 1}, {"System", 2}, {"Driver", 3}, {"Device", 4}, {nullptr, 0}};
constexpr Opt kICMIntentOptions[] = {
    {"Saturate", 1}, {"Contrast", 2}, {"ColorIMetric", 3}, {"AbsColorIMetric", 4}, {nullptr, 0}};
constexpr Opt kOrientationOptions[] = {{"Portrait", 1}, {"Landscape", 2}, {nullptr, 0}};
constexpr Opt kDuplexOptions[] = {{"None", 1}, {"DuplexLongEdge", 2}, {"DuplexShortEdge", 3}, {nullptr, 0}};
constexpr Opt kCollateOptions[] = {{"On", 1}, {"Off", 0}, {nullptr, 0}};

// These name arrays have no terminator and follow the order of the option lists. EnumOptions hands
// them out, and KWPF_ENUM counts them with sizeof to set optionCount.
constexpr const char* kColorNames[] = {"Mono", "Color"};
constexpr const char* kTTNames[] = {"Bitmap", "SubDev", "Download", "DownloadOutline"};
constexpr const char* kICMMethodNames[] = {"None", "System", "Driver", "Device"};
constexpr const char* kICMIntentNames[] = {"Saturate", "Contrast", "ColorIMetric", "AbsColorIMetric"};
constexpr const char* kOrientationNames[] = {"Portrait", "Landscape"};
constexpr const char* kDuplexNames[] = {"None", "DuplexLongEdge", "DuplexShortEdge"};
constexpr const char* kCollateNames[] = {"On", "Off"};

// KWPF_NUM builds a row with no option list and width 0, so WidthOf picks the width from the kind.
// KWPF_ENUM gives an explicit width and counts the names array at compile time.
#define KWPF_NUM(name, field, kind, def) \
    Row { name, nullptr, def, CDeviceModel_public::kind, offsetof(DEVMODEW, field), 0, nullptr, 0 }
#define KWPF_ENUM(name, field, width, def, opts, names) \
    Row { name, names, def, CDeviceModel_public::kEnumerated, offsetof(DEVMODEW, field), width, opts, \
          static_cast<DWORD>(sizeof(names) / sizeof(names[0])) }

// The feature names in the order EnumFeatures answers them.
constexpr PCSTR kFeatureNames[CDeviceModel_public::kFieldCount] = {
    "DMFields",  "dmPaperSize", "PaperLength", "PaperWidth", "dmFormName",  "InputBin",
    "AppZoomValue", "Copies",   "ColorMode",   "TTOption",   "ICMMethod",   "ICMIntent",
    "Orientation", "Duplex",    "Collate",     "PaperType",  "PrintQuality", "YResolution"};

// An explicit row width wins. Otherwise 32-bit numbers take 4 bytes, the form name CCHFORMNAME
// wide characters (64 bytes), and every other kind 2 bytes.
size_t WidthOf(const Row& row) {
    if (row.width) return row.width;
    switch (row.kind) {
        case CDeviceModel_public::kNumber32: return 4;
        case CDeviceModel_public::kWideText: return CCHFORMNAME * sizeof(WCHAR);
        default: return 2;
    }
}

// A field is used only when it lies inside the public part the device mode declares.
bool FieldInside(const DEVMODEW* devmode, const Row& row) {
    // dmSize is copied out bytewise, and the end of the field is compared with it. With dmSize 68,
    // a 2-byte field at offset 66 passes, while one at offset 68 fails and its feature answers
    // E_FAIL.
    WORD dmSize = 0;
    std::memcpy(&dmSize, reinterpret_cast<const BYTE*>(devmode) + offsetof(DEVMODEW, dmSize), sizeof dmSize);
    return row.offset + WidthOf(row) <= dmSize;
}

LONG ReadNumber(const DEVMODEW* devmode, const Row& row) {
    // memcpy reads the field without forming a typed pointer to it. A 2-byte field is
    // sign-extended from int16_t, so a stored 0xFFFF reads as -1.
    const BYTE* p = reinterpret_cast<const BYTE*>(devmode) + row.offset;
    if (WidthOf(row) == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteNumber(DEVMODEW* devmode, const Row& row, LONG value) {
    BYTE* p = reinterpret_cast<BYTE*>(devmode) + row.offset;
    if (WidthOf(row) == 2) {
        // Only the low 16 bits are kept: 70000 (0x11170) stores 0x1170, which is 4464.
        auto v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
        std::memcpy(p, &v, 2);
    } else {
        auto v = static_cast<int32_t>(value);
        std::memcpy(p, &v, 4);
    }
}

// Leading blanks, an optional sign, digits; the first other character ends the number.
LONG ParseDecimal(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    // A leading '-' makes the result negative; a '+' is skipped.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Accumulation stops once the value reaches 2^32, so long digit strings cannot overflow
        // int64_t. The result is then cut to 32 bits: "4294967297" reads as 1, "-1" as 0xFFFFFFFF,
        // which is -1 as a LONG, and "abc" as 0.
        if (value < 0x100000000LL) value = value * 10 + (*text - '0');
    }
    if (negative) value = -value;
    return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// A row without an option list yields null. Names compare exactly and case-sensitively.
const Opt* FindOptionByName(const Row& row, PCSTR name) {
    for (const Opt* o = row.options; o && o->name; ++o)
        if (std::strcmp(o->name, name) == 0) return o;
    return nullptr;
}

}  // namespace

// The row order matches kFeatureNames. Each default text is only handed out as the DefaultOption
// attribute in this file; it is never written into the devmode here.
const CDeviceModel_public::FieldRow CDeviceModel_public::PublicFieldTable[kFieldCount] = {
    KWPF_NUM("DMFields", dmFields, kNumber32, "0"),
    KWPF_NUM("dmPaperSize", dmPaperSize, kNumber16, "A4"),
    KWPF_NUM("PaperLength", dmPaperLength, kNumber16, "210"),
    KWPF_NUM("PaperWidth", dmPaperWidth, kNumber16, "297"),
    KWPF_NUM("dmFormName", dmFormName, kWideText, "A4"),
    KWPF_NUM("InputBin", dmDefaultSource, kNumber16, "Auto"),
    KWPF_NUM("AppZoomValue", dmScale, kNumber16, "100"),
    KWPF_NUM("Copies", dmCopies, kNumber16, "1"),
    KWPF_ENUM("ColorMode", dmColor, 2, "Color", kColorOptions, kColorNames),
    KWPF_ENUM("TTOption", dmTTOption, 2, "SubDev", kTTOptions, kTTNames),
    KWPF_ENUM("ICMMethod", dmICMMethod, 4, "None", kICMMethodOptions, kICMMethodNames),
    KWPF_ENUM("ICMIntent", dmICMIntent, 4, "Contrast", kICMIntentOptions, kICMIntentNames),
    KWPF_ENUM("Orientation", dmOrientation, 2, "Portrait", kOrientationOptions, kOrientationNames),
    KWPF_ENUM("Duplex", dmDuplex, 2, "None", kDuplexOptions, kDuplexNames),
    KWPF_ENUM("Collate", dmCollate, 2, "On", kCollateOptions, kCollateNames),
    KWPF_NUM("PaperType", dmMediaType, kNumber16, "None"),
    KWPF_NUM("PrintQuality", dmPrintQuality, kNumber16, "600"),
    KWPF_NUM("YResolution", dmYResolution, kNumber16, "600"),
};

CDeviceModel_public::CDeviceModel_public(DEVMODEW* devmode) : devmode_(devmode) {}
CDeviceModel_public::~CDeviceModel_public() = default;

// A linear, case-sensitive search. A null or unknown name gives null, which callers turn into
// E_FAIL or E_INVALIDARG.
const CDeviceModel_public::FieldRow* CDeviceModel_public::FindRow(PCSTR feature) {
    if (!feature) return nullptr;
    for (const FieldRow& row : PublicFieldTable)
        if (std::strcmp(row.feature, feature) == 0) return &row;
    return nullptr;
}

// Each call appends a new converted copy to wideTexts_ and points into it. bytes counts the
// terminator, so "Copies" gives 14. An empty conversion gives null and leaves bytes untouched.
const WCHAR* CDeviceModel_public::KeepWide(const char* text, DWORD* bytes) {
    std::u16string wide = Kwpf::MultiByteToWideString(text, CP_UTF8);
    if (wide.empty()) return nullptr;
    wideTexts_.push_back(std::move(wide));
    *bytes = static_cast<DWORD>((wideTexts_.back().size() + 1) * sizeof(WCHAR));
    return wideTexts_.back().c_str();
}

HRESULT CDeviceModel_public::EnumFeatures(PCSTR** list, DWORD* count) {
    // Hands out the static name array itself, with kFieldCount as the count. The caller must not
    // write through it despite the const_cast.
    if (list) *list = const_cast<PCSTR*>(kFeatureNames);
    if (count) *count = kFieldCount;
    return S_OK;
}

HRESULT CDeviceModel_public::EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) {
    const FieldRow* row = FindRow(feature);
    // Only enumerated fields have option lists. Numbers and the form name fail, with null and 0
    // written to whichever out arguments were given.
    if (!row || row->kind != kEnumerated) {
        if (list) *list = nullptr;
        if (count) *count = 0;
        return E_FAIL;
    }
    if (list) *list = const_cast<PCSTR*>(row->optionNames);
    if (count) *count = row->optionCount;
    return S_OK;
}

HRESULT CDeviceModel_public::GetOption(PCSTR feature, PCSTR* option) {
    return GetDevmodeOption(nullptr, 0, feature, option);
}

HRESULT CDeviceModel_public::GetDevmodeOption(const DEVMODEW* devmode, DWORD, PCSTR feature, PCSTR* option) {
    // A null devmode falls back to the bound one. The size argument is not used; the field's reach
    // is checked against dmSize instead.
    if (!devmode) devmode = devmode_;
    if (!devmode) return E_INVALIDARG;
    const FieldRow* row = FindRow(feature);
    if (!row) return E_FAIL;
    if (!FieldInside(devmode, *row)) return E_FAIL;

    std::string text;
    switch (row->kind) {
        case kNumber16:
        // Numbers become signed decimal text: a dmCopies of 3 answers "3", and a dmFields with the
        // top bit set answers a negative number.
        case kNumber32: text = std::to_string(ReadNumber(devmode, *row)); break;
        case kWideText: {
            WCHAR field[CCHFORMNAME];
            // The field is copied whole and scanned for its null within CCHFORMNAME, so a name
            // without a terminator uses all of it. The ANSI code page converts it into at most 255
            // bytes, and a failed conversion answers E_FAIL.
            std::memcpy(field, reinterpret_cast<const BYTE*>(devmode) + row->offset, sizeof field);
            int length = 0;
            while (length < CCHFORMNAME && field[length]) ++length;
            if (length > 0) {
                char buffer[256];
                int n = WideCharToMultiByte(CP_ACP, 0, field, length, buffer, sizeof buffer - 1, nullptr, nullptr);
                if (n <= 0) return E_FAIL;
                text.assign(buffer, static_cast<size_t>(n));
            }
            break;
        }
        // Enumerated values compare at the field's width; for example, dmDuplex holding 2 answers
        // "DuplexLongEdge". When no option matches, the answer is still S_OK and *option keeps
        // whatever the caller set.
        case kEnumerated: {
            LONG value = ReadNumber(devmode, *row);
            for (const OptionValue* o = row->options; o->name; ++o) {
                bool equal = WidthOf(*row) == 2 ? static_cast<uint16_t>(value) == static_cast<uint16_t>(o->value)
                                                : static_cast<uint32_t>(value) == static_cast<uint32_t>(o->value);
                if (equal) {
                    if (option) *option = o->name;
                    return S_OK;
                }
            }
            return S_OK;
        }
    }
    // An empty form name answers S_OK with *option untouched.
    if (text.empty()) return S_OK;
    // A text answer is stored per feature in texts_, and the pointer handed out refers to that
    // stored copy. A later read of the same feature replaces it.
    std::string& kept = texts_[row->feature];
    kept = std::move(text);
    if (option) *option = kept.c_str();
    return S_OK;
}

HRESULT CDeviceModel_public::SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) {
    return SetDevmodeOption(nullptr, 0, pair, result);
}

HRESULT CDeviceModel_public::SetDevmodeOption(DEVMODEW* devmode, DWORD, const PRINT_FEATURE_OPTION* pair,
                                              DWORD* result) {
    if (!devmode) devmode = devmode_;
    if (!devmode || !pair) return E_INVALIDARG;
    const FieldRow* row = FindRow(pair->pszFeature);
    if (!row) return E_FAIL;
    if (!FieldInside(devmode, *row)) return E_FAIL;
    // A null option is written as empty text: numbers become 0, the form name becomes empty, and
    // an enumerated field is left as it is, since no option is named "".
    PCSTR text = pair->pszOption ? pair->pszOption : "";

    switch (row->kind) {
        case kNumber16:
        case kNumber32: WriteNumber(devmode, *row, ParseDecimal(text)); break;
        case kWideText: {
            // The length including the terminator must fit in CCHFORMNAME, and characters invalid
            // in the ANSI code page fail. Only the converted characters and their null are copied,
            // so the old name's remaining characters stay behind the new terminator.
            int needed = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
            if (needed <= 0 || needed > CCHFORMNAME) return E_FAIL;
            WCHAR field[CCHFORMNAME] = {};
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, field, CCHFORMNAME) != needed)
                return E_FAIL;
            std::memcpy(reinterpret_cast<BYTE*>(devmode) + row->offset, field,
                        static_cast<size_t>(needed) * sizeof(WCHAR));
            break;
        }
        case kEnumerated:
            // An unknown option name changes nothing and still answers S_OK.
            if (const OptionValue* o = FindOptionByName(*row, text)) WriteNumber(devmode, *row, o->value);
            break;
    }
    if (result) *result = 0;
    return S_OK;
}

HRESULT CDeviceModel_public::SetOptions(DEVMODEW* devmode, DWORD size, BOOL resolveConflicts,
                                        const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* pairsWritten,
                                        DWORD* result) {
    // Only the first pair is written. Resolving conflicts requires exactly one pair; without
    // resolution, the pairs after the first are not applied, yet the call succeeds with
    // pairsWritten set to 1.
    if (resolveConflicts && count != 1) return E_FAIL;
    if (!pairs || count == 0) return E_INVALIDARG;
    HRESULT hr = SetDevmodeOption(devmode, size, pairs, nullptr);
    if (FAILED(hr)) return hr;
    if (pairsWritten) *pairsWritten = 1;
    if (result) *result = 0;
    return S_OK;
}

HRESULT CDeviceModel_public::GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value,
                                                 DWORD* size) {
    if (!feature || !attribute || !value) return E_INVALIDARG;
    const FieldRow* row = FindRow(feature);
    if (!row) return E_INVALIDARG;
    // The DisplayName is the feature's own table name, converted to wide text.
    if (std::strcmp(attribute, "DisplayName") == 0) {
        DWORD bytes = 0;
        const WCHAR* wide = KeepWide(row->feature, &bytes);
        if (!wide) return E_FAIL;
        *value = reinterpret_cast<PBYTE>(const_cast<WCHAR*>(wide));
        if (type) *type = kADT_UNICODE;
        if (size) *size = bytes;
        return S_OK;
    }
    if (std::strcmp(attribute, "DefaultOption") == 0) {
        *value = reinterpret_cast<PBYTE>(const_cast<char*>(row->defaultOption));
        if (type) *type = kADT_ASCII;
        if (size) *size = static_cast<DWORD>(std::strlen(row->defaultOption) + 1);
        return S_OK;
    }
    if (std::strcmp(attribute, "OpenGroupType") == 0) {
        // OpenGroupType answers an empty text of two null bytes, so every public field reports no
        // group type.
        static const char kEmpty[2] = {0, 0};
        *value = reinterpret_cast<PBYTE>(const_cast<char*>(kEmpty));
        if (type) *type = kADT_ASCII;
        if (size) *size = 2;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CDeviceModel_public::GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type,
                                                PBYTE* value, DWORD* size) {
    // Only DisplayName is supported; any other attribute is E_INVALIDARG rather than E_FAIL. The
    // option must appear in the row's list, so fields without options always answer E_INVALIDARG.
    if (!feature || !attribute || !value || std::strcmp(attribute, "DisplayName") != 0) return E_INVALIDARG;
    const FieldRow* row = FindRow(feature);
    if (!row || !option) return E_INVALIDARG;
    const OptionValue* o = FindOptionByName(*row, option);
    if (!o) return E_INVALIDARG;
    DWORD bytes = 0;
    const WCHAR* wide = KeepWide(o->name, &bytes);
    if (!wide) return E_FAIL;
    *value = reinterpret_cast<PBYTE>(const_cast<WCHAR*>(wide));
    if (type) *type = kADT_UNICODE;
    if (size) *size = bytes;
    return S_OK;
}

// Rebinding only replaces the pointer; texts kept from earlier reads remain.
void CDeviceModel_public::SetPublicDevmode(DEVMODEW* devmode) { devmode_ = devmode; }
