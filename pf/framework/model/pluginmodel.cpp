/*
 * Answers printer-feature queries against a keyword description tree and passes option reads and
 * writes to a driver-settings object. Lookups find a feature, option or device-font node by name,
 * then read a keyword value under it. Values containing a resource-string reference are resolved
 * through the resource handler and stored in the data cache. Every attribute call answers with a
 * type code, a pointer and a byte size: type 5 for narrow text, 6 for UTF-16 text, 4 for a DWORD,
 * 8 for a SIZE, 9 for a RECT. Returned pointers may point into the description, the cache, static
 * storage, the interned-name list or a fresh allocation, depending on the path taken.
 */
#include "model/pluginmodel.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "description/resource.h"
#include "settings/driversettings.h"
#include "util/hostenv.h"
#include "util/kwfile.h"
#include "util/utilities.h"

namespace Kwpf {

namespace {

// Marker tested with strstr; any keyword text containing it anywhere is treated as a
// resource-string reference, not literal text.
constexpr char kStringRefMark[] = "RESDLL.StringRes.";
// Static fallback display text; handing it out needs no allocation, and its size includes the
// terminator.
constexpr char16_t kUnknown[] = u"unknown";
// Static words that boolean answers point at, so the returned pointer stays valid for the life of
// the program.
DWORD gTrueWord = 1;
DWORD gFalseWord = 0;

// Null-tolerant equality, so unresolved names or missing values compare as unequal instead of
// crashing strcmp.
bool Is(PCSTR a, const char* b) { return a && std::strcmp(a, b) == 0; }

// "RESDLL.<option>.<id>" anywhere in value.
bool SplitReference(const std::string& value, std::string* option, UINT* id) {
    // Example: "RESDLL.StringRes.105" gives option "StringRes" and id 105. The option runs from
    // after the prefix up to the next dot, and the id is parsed from after that dot. Outputs are
    // written only once every step succeeds.
    static const std::string kPrefix = "RESDLL.";
    size_t start = value.find(kPrefix);
    if (start == std::string::npos) return false;
    start += kPrefix.size();
    size_t dot = value.find('.', start);
    if (dot == std::string::npos) return false;
    uint32_t number = 0;
    if (!ParseUnsignedDecimal(value.c_str() + dot + 1, &number)) return false;
    *option = value.substr(start, dot - start);
    *id = number;
    return true;
}

// Allocates at least one byte, so a zero-size request still yields a distinct non-null buffer;
// memory comes from new[].
PBYTE NewBytes(const void* data, size_t size) {
    PBYTE buffer = new BYTE[size ? size : 1];
    if (size) std::memcpy(buffer, data, size);
    return buffer;
}

// The copy includes the terminator, e.g. "ab" becomes 3 bytes.
PBYTE NewNarrow(const std::string& text) { return NewBytes(text.c_str(), text.size() + 1); }

// Size is in bytes and counts the terminator, e.g. u"ab" becomes 6 bytes.
PBYTE NewWide(const std::u16string& text) { return NewBytes(text.c_str(), (text.size() + 1) * sizeof(char16_t)); }

// Used when a display name cannot be found, so those queries still succeed; the pointer refers to
// static storage.
void AnswerUnknown(DWORD* type, PBYTE* value, DWORD* size) {
    *type = 6;
    *value = reinterpret_cast<PBYTE>(const_cast<char16_t*>(kUnknown));
    *size = sizeof kUnknown;
}

}  // namespace

// Owns the router, resource handler and cache it creates; the description is only borrowed.
CDeviceModel_PlugIn::CDeviceModel_PlugIn(CDeviceDescription_PlugIn* description, PrivateDevmode* priv,
                                         HANDLE printer)
    : description_(description), router_(nullptr), resources_(nullptr), cache_(nullptr) {
    // Rejects a null description before anything is allocated, since every lookup dereferences it.
    if (!description) throw std::invalid_argument("CDeviceModel_PlugIn");
    // The unique_ptrs free the router and resource handler if a later allocation throws; ownership
    // moves into raw members only after all three exist.
    std::unique_ptr<CPrinterDriverSettings> router(new CPrinterDriverSettings(description, printer, priv));
    std::u16string folder;
    description->GetSourceFolder(&folder);
    std::unique_ptr<CResourceHandler> resources(new CResourceHandler(folder));
    cache_ = new CDataCache;
    router_ = router.release();
    resources_ = resources.release();
    // Entry cursors handed out by this model read references the way the model does.
    SetResourceReferenceParser(&SplitReference);
}

// Clearing the interned names invalidates every UTF-16 option name handed out by
// GetOptionDisplayName.
CDeviceModel_PlugIn::~CDeviceModel_PlugIn() {
    wideNames_.clear();
    delete cache_;
    delete resources_;
    delete router_;
}

// ---- lookups ------------------------------------------------------------------------------

HRESULT CDeviceModel_PlugIn::FindFeature(PCSTR feature, DxdNodeRef* node) {
    // A null name fails without searching, as in the option and device-font finders below.
    if (!feature) return E_FAIL;
    return description_->FindEntry(nullptr, node, "*Feature:", feature);
}

HRESULT CDeviceModel_PlugIn::FindOption(const DxdNodeRef* feature, PCSTR option, DxdNodeRef* node) {
    if (!option) return E_FAIL;
    return description_->FindEntry(feature, node, "*Option:", option);
}

HRESULT CDeviceModel_PlugIn::FindDeviceFont(PCSTR font, DxdNodeRef* node) {
    if (!font) return E_FAIL;
    return description_->FindEntry(nullptr, node, "*DeviceFont:", font);
}

// Returns "" for a null node or a node without a value, so callers can compare it and build cache
// keys without null checks.
const char* CDeviceModel_PlugIn::FeatureNameOf(const DxdNodeRef* feature) {
    const char* name = feature ? description_->GetNodeValue(feature) : nullptr;
    return name ? name : "";
}

// The type output may be null; value and size must not be. The pointer returned is the one stored
// in the cache.
bool CDeviceModel_PlugIn::FromCache(const std::string& key, DWORD* type, PBYTE* value, DWORD* size) {
    DWORD t = 0, s = 0;
    void* v = nullptr;
    if (!cache_->Get(key, &t, &v, &s)) return false;
    if (type) *type = t;
    *value = static_cast<PBYTE>(v);
    *size = s;
    return true;
}

// Stores the value under the key and copies the same triple to the caller, so a first answer and a
// later cached answer are identical.
void CDeviceModel_PlugIn::ToCache(const std::string& key, DWORD type, PBYTE value, DWORD size, DWORD* outType,
                                  PBYTE* outValue, DWORD* outSize) {
    cache_->Set(key, type, value, size);
    if (outType) *outType = type;
    *outValue = value;
    *outSize = size;
}

// ---- slots of CDeviceModel ----------------------------------------------------------------

HRESULT CDeviceModel_PlugIn::EnumFeatureNodes(std::vector<DxdNodeRef>* nodes) {
    // A null parent searches from the top of the description.
    return description_->FindNodes(nullptr, "*Feature:", nodes);
}

// On success the list points at the description's own value array; on failure *list is not
// written.
HRESULT CDeviceModel_PlugIn::EnumFeatures(PCSTR** list, DWORD* count) {
    if (!list || !count) return E_INVALIDARG;
    const char* const* values = nullptr;
    if (description_->EnumKeywordValues(nullptr, &values, count, "*Feature:", false) != 0) return E_FAIL;
    *list = const_cast<PCSTR*>(values);
    return 0;
}

HRESULT CDeviceModel_PlugIn::EnumOptionsByNode(const DxdNodeRef* feature, PCSTR** list, DWORD* count) {
    // Unlike EnumFeatures, missing outputs give E_FAIL and the description's error code is
    // returned unchanged.
    if (!list || !count) return E_FAIL;
    const char* const* values = nullptr;
    HRESULT hr = description_->EnumKeywordValues(feature, &values, count, "*Option:", false);
    if (hr == 0) *list = const_cast<PCSTR*>(values);
    return hr;
}

HRESULT CDeviceModel_PlugIn::EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) {
    DxdNodeRef node{};
    if (FindFeature(feature, &node) != 0) return E_FAIL;
    return EnumOptionsByNode(&node, list, count);
}

// Feature data is handled entirely by the settings router; the description is not consulted.
HRESULT CDeviceModel_PlugIn::GetFeatureData(PCSTR feature, void* buffer, DWORD* size) {
    return router_->GetFeatureData(feature, buffer, size);
}

HRESULT CDeviceModel_PlugIn::GetOption(PCSTR feature, PCSTR* option) {
    // Passing no devmode asks the router for the option outside any devmode.
    return router_->GetOption(nullptr, 0, feature, option);
}

HRESULT CDeviceModel_PlugIn::GetDevmodeOption(const DEVMODEW* devmode, DWORD size, PCSTR feature, PCSTR* option) {
    // The router takes a non-const devmode, hence the cast; the const pointer is passed through
    // unchanged.
    return router_->GetOption(const_cast<DEVMODEW*>(devmode), size, feature, option);
}

HRESULT CDeviceModel_PlugIn::SetFeatureData(PCSTR feature, const void* data, DWORD size) {
    return router_->SetFeatureData(feature, data, size);
}

HRESULT CDeviceModel_PlugIn::SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) {
    if (!pair) return E_FAIL;
    // Any non-negative HRESULT counts as success here, and *result is then set to 0.
    HRESULT hr = router_->SetOption(nullptr, 0, pair->pszFeature, pair->pszOption);
    if (hr >= 0 && result) *result = 0;
    return hr;
}

HRESULT CDeviceModel_PlugIn::SetDevmodeOption(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION* pair,
                                              DWORD* result) {
    if (!pair) return E_FAIL;
    HRESULT hr = router_->SetOption(devmode, size, pair->pszFeature, pair->pszOption);
    if (hr >= 0 && result) *result = 0;
    return hr;
}

HRESULT CDeviceModel_PlugIn::SetOptions(DEVMODEW* devmode, DWORD size, BOOL resolveConflicts,
                                        const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* pairsWritten,
                                        DWORD* result) {
    // Conflict resolution is accepted only for exactly one pair. Otherwise only pairs[0] is
    // applied: with three pairs and no conflict resolution, one option is written and
    // *pairsWritten becomes 1.
    if (resolveConflicts && count != 1) return E_FAIL;
    if (!pairs || count == 0) return E_FAIL;
    HRESULT hr = router_->SetOption(devmode, size, pairs[0].pszFeature, pairs[0].pszOption);
    if (hr >= 0) {
        if (pairsWritten) *pairsWritten = 1;
        if (result) *result = 0;
    }
    return hr;
}

HRESULT CDeviceModel_PlugIn::GetFeatureAttributeByNode(const DxdNodeRef* feature, PCSTR attribute, DWORD* type,
                                                       PBYTE* value, DWORD* size) {
    // Three attribute names get dedicated handlers; any other is used as a raw keyword name under
    // the feature node.
    if (!attribute || !type || !value || !size) return E_FAIL;
    if (Is(attribute, "DisplayName")) return GetFeatureDisplayName(feature, type, value, size);
    if (Is(attribute, "DefaultOption")) return GetDefaultOption(feature, type, value, size);
    if (Is(attribute, "*Bitmap:")) return GetFeatureBitmap(feature, type, value, size);
    return GetKeyword(feature, attribute, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value,
                                                 DWORD* size) {
    DxdNodeRef node{};
    if (FindFeature(feature, &node) != 0) return E_FAIL;
    return GetFeatureAttributeByNode(&node, attribute, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) {
    if (!attribute || !type || !value || !size) return E_FAIL;
    // "ColorDevice" and "Product" become "*ColorDevice:" and "*Product:". Other global attributes
    // are used as keyword names exactly as given.
    if (Is(attribute, "ColorDevice"))
        return GetBooleanKeyword(nullptr, BuildKeyword("ColorDevice").c_str(), type, value, size);
    if (Is(attribute, "Product")) return GetBinaryKeyword(nullptr, BuildKeyword("Product").c_str(), type, value, size);
    return GetKeyword(nullptr, attribute, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetOptionAttributeByNode(const DxdNodeRef* feature, PCSTR option, PCSTR attribute,
                                                      DWORD* type, PBYTE* value, DWORD* size) {
    // Order of checks matters. A WaterMarkDefaultList feature is handled before DisplayName, and
    // PageSize specials before bitmaps. Anything unmatched, such as CustomPageSize with HWMargins,
    // falls through to a plain keyword read on the option node. A null feature gives the name "",
    // so no special case applies.
    if (!option || !attribute || !type || !value || !size) return E_FAIL;
    const char* name = FeatureNameOf(feature);
    if (Is(name, "WaterMarkDefaultList")) return GetWaterMarkListAttribute(feature, option, attribute, type, value, size);
    if (Is(attribute, "DisplayName")) return GetOptionDisplayName(feature, option, type, value, size);
    if (Is(name, "PageSize")) {
        if (Is(option, "CustomPageSize")) {
            if (Is(attribute, "ImageableArea")) return GetCustomImageableArea(name, option, type, value, size);
            if (Is(attribute, "PaperDimension")) return GetCustomPaperDimension(name, option, type, value, size);
        } else {
            if (Is(attribute, "HWMargins")) return GetHWMargins(name, option, type, value, size);
            if (Is(attribute, "MaxMediaHeight")) return GetMaxMediaHeight(name, option, type, value, size);
            if (Is(attribute, "MaxMediaWidth")) return GetMaxMediaWidth(name, option, type, value, size);
        }
    } else {
        if (Is(attribute, "*Bitmap:") || Is(attribute, "*Icon:"))
            return GetOptionBitmap(feature, option, attribute, type, value, size);
        if (Is(attribute, "*rcRegisterNameID:")) return GetOptionRegisterName(feature, option, type, value, size);
    }
    DxdNodeRef node{};
    HRESULT hr = FindOption(feature, option, &node);
    if (hr != 0) return hr;
    return GetKeyword(&node, attribute, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type,
                                                PBYTE* value, DWORD* size) {
    // The feature name is checked here as well, although FindFeature would also reject null.
    if (!feature || !option || !attribute || !type || !value || !size) return E_FAIL;
    DxdNodeRef node{};
    if (FindFeature(feature, &node) != 0) return E_FAIL;
    return GetOptionAttributeByNode(&node, option, attribute, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetGlobalEntry(PCSTR keyword, CDDAttribute* entry) {
    // The entry pointer and empty keywords are checked in GetEntry.
    if (!keyword) return E_FAIL;
    return GetEntry(nullptr, keyword, entry);
}

HRESULT CDeviceModel_PlugIn::GetEntryByNode(const DxdNodeRef* node, PCSTR keyword, CDDAttribute* entry) {
    // No checks of its own; GetEntry rejects a null keyword or entry.
    return GetEntry(node, keyword, entry);
}

HRESULT CDeviceModel_PlugIn::GetFeatureEntry(PCSTR feature, PCSTR keyword, CDDAttribute* entry) {
    // The feature must resolve before the keyword is searched beneath it; a lookup error is
    // returned as is.
    if (!feature || !keyword || !entry) return E_FAIL;
    DxdNodeRef node{};
    HRESULT hr = FindFeature(feature, &node);
    if (hr != 0) return hr;
    return GetEntry(&node, keyword, entry);
}

HRESULT CDeviceModel_PlugIn::GetOptionEntryByNode(const DxdNodeRef* feature, PCSTR option, PCSTR keyword,
                                                  CDDAttribute* entry) {
    // A null option makes FindOption fail, and that code is returned.
    DxdNodeRef node{};
    HRESULT hr = FindOption(feature, option, &node);
    if (hr != 0) return hr;
    return GetEntry(&node, keyword, entry);
}

HRESULT CDeviceModel_PlugIn::GetOptionEntry(PCSTR feature, PCSTR option, PCSTR keyword, CDDAttribute* entry) {
    // Two-stage lookup: the feature by name, then the option under it.
    DxdNodeRef node{};
    HRESULT hr = FindFeature(feature, &node);
    if (hr != 0) return hr;
    return GetOptionEntryByNode(&node, option, keyword, entry);
}

// Saving and loading settings are delegated wholly to the router, with the context passed through.
void CDeviceModel_PlugIn::SaveSettings(HANDLE printer, int context) { router_->SaveSettings(printer, context); }

void CDeviceModel_PlugIn::LoadSettings(HANDLE printer, int context) { router_->LoadSettings(printer, context); }

// The router keeps the new private devmode; this model holds no copy of it.
void CDeviceModel_PlugIn::SetPrivateDevmode(PrivateDevmode* priv) { router_->SetPrivateDevmode(priv); }

HRESULT CDeviceModel_PlugIn::EnumDeviceFonts(PCSTR** list, DWORD* count) {
    // Same contract as EnumFeatures, applied to device-font entries.
    if (!list || !count) return E_INVALIDARG;
    const char* const* values = nullptr;
    if (description_->EnumKeywordValues(nullptr, &values, count, "*DeviceFont:", false) != 0) return E_FAIL;
    *list = const_cast<PCSTR*>(values);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetDeviceFontAttribute(PCSTR font, PCSTR attribute, DWORD* type, PBYTE* value,
                                                    DWORD* size) {
    // DisplayName gets cached, resolved handling; other attributes are raw keywords under the font
    // node.
    if (!font || !attribute || !type || !value || !size) return E_FAIL;
    if (Is(attribute, "DisplayName")) return GetDeviceFontDisplayName(font, type, value, size);
    DxdNodeRef node{};
    HRESULT hr = FindDeviceFont(font, &node);
    if (hr != 0) return hr;
    return GetKeyword(&node, attribute, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetDeviceFontEntry(PCSTR font, PCSTR keyword, CDDAttribute* entry) {
    // Returns an entry cursor for the keyword under the named device font.
    DxdNodeRef node{};
    HRESULT hr = FindDeviceFont(font, &node);
    if (hr != 0) return hr;
    return GetEntry(&node, keyword, entry);
}

int CDeviceModel_PlugIn::GetStoredValueState(int store, PCSTR feature) {
    // Stored-value state is held by the router only.
    return router_->GetStoredValueState(store, feature);
}

// ---- own operations -----------------------------------------------------------------------

HRESULT CDeviceModel_PlugIn::GetWaterMarkListAttribute(const DxdNodeRef* feature, PCSTR option, PCSTR attribute,
                                                       DWORD* type, PBYTE* value, DWORD* size) {
    // The option node must exist even for answers that are already cached. Only the four text-like
    // attributes are resolved to UTF-16 and cached. Here *Bitmap: is read as text, not as a bitmap
    // reference, because this branch runs before the bitmap branch in GetOptionAttributeByNode.
    if (!option || !attribute || !type || !value || !size) return E_FAIL;
    DxdNodeRef node{};
    HRESULT hr = FindOption(feature, option, &node);
    if (hr != 0) return hr;
    if (!Is(attribute, "*Name:") && !Is(attribute, "*Text:") && !Is(attribute, "*Bitmap:") &&
        !Is(attribute, "*FontFaceName:"))
        return GetKeyword(&node, attribute, type, value, size);
    // Example key: feature "WaterMarkDefaultList", option "W1", attribute "*Text:" gives
    // "*%*WaterMarkDefaultList*%*W1*%**Text:*%*".
    std::string key = BuildCacheKey(FeatureNameOf(feature), option, attribute);
    if (FromCache(key, type, value, size)) return 0;
    DWORD t = 0, s = 0;
    PBYTE v = nullptr;
    hr = GetText(&node, attribute, &t, &v, &s);
    if (hr != 0) return hr;
    ToCache(key, t, v, s, type, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetGlobalKeyword(PCSTR keyword, PBYTE* value, DWORD* size) {
    if (!keyword || !value || !size) return E_FAIL;
    // A null parent reads a top-level keyword; the type output is not wanted.
    return GetKeyword(nullptr, keyword, nullptr, value, size);
}

HRESULT CDeviceModel_PlugIn::GetNodeText(const DxdNodeRef* node, PCSTR keyword, PBYTE* value, DWORD* size) {
    if (!keyword || !value || !size) return E_FAIL;
    // Returns the UTF-16 form produced by GetText, freshly allocated and not cached.
    return GetText(node, keyword, nullptr, value, size);
}

HRESULT CDeviceModel_PlugIn::GetNodeKeyword(const DxdNodeRef* node, PCSTR keyword, PBYTE* value, DWORD* size) {
    if (!keyword || !value || !size) return E_FAIL;
    // Returns narrow text that may point straight into the description.
    return GetKeyword(node, keyword, nullptr, value, size);
}

HRESULT CDeviceModel_PlugIn::GetOptionText(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, PBYTE* value,
                                           DWORD* size) {
    // Finds the option under the feature, then reads its keyword as UTF-16 text.
    if (!option || !keyword || !value || !size) return E_FAIL;
    DxdNodeRef node{};
    HRESULT hr = FindOption(feature, option, &node);
    if (hr != 0) return hr;
    return GetText(&node, keyword, nullptr, value, size);
}

HRESULT CDeviceModel_PlugIn::GetOptionKeyword(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, PBYTE* value,
                                              DWORD* size) {
    // Same lookup as GetOptionText, but returns the narrow keyword value.
    if (!option || !keyword || !value || !size) return E_FAIL;
    DxdNodeRef node{};
    HRESULT hr = FindOption(feature, option, &node);
    if (hr != 0) return hr;
    return GetKeyword(&node, keyword, nullptr, value, size);
}

HRESULT CDeviceModel_PlugIn::GetOptionKeywordByName(PCSTR feature, PCSTR option, PCSTR keyword, PBYTE* value,
                                                    DWORD* size) {
    // Resolves both names before the keyword read; ResolveBitmapRef uses this to reach another
    // feature's option.
    if (!feature || !option || !keyword || !value || !size) return E_FAIL;
    DxdNodeRef node{};
    HRESULT hr = FindFeature(feature, &node);
    if (hr != 0) return hr;
    return GetOptionKeyword(&node, option, keyword, value, size);
}

HRESULT CDeviceModel_PlugIn::GetBooleanKeyword(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value,
                                               DWORD* size) {
    // Only the exact texts "FALSE" and "False" give the false word. Any other value, including
    // "false" or "0", gives the true word.
    if (!type || !value || !size) return E_FAIL;
    PBYTE text = nullptr;
    DWORD length = 0;
    HRESULT hr = GetKeyword(node, keyword, nullptr, &text, &length);
    if (hr != 0) return hr;
    const char* t = reinterpret_cast<const char*>(text);
    bool isFalse = Is(t, "FALSE") || Is(t, "False");
    *type = 1;
    *value = reinterpret_cast<PBYTE>(isFalse ? &gFalseWord : &gTrueWord);
    *size = 1;
    return 0;
}

// The size loses one byte, e.g. a resource-loaded "ABC" reported as 4 becomes 3. A size of zero
// stays zero, and type 7 replaces the text type.
HRESULT CDeviceModel_PlugIn::GetBinaryKeyword(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value,
                                              DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    HRESULT hr = GetKeyword(node, keyword, nullptr, value, size);
    if (hr != 0) return hr;
    if (*size > 0) --*size;
    *type = 7;
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetFeatureDisplayName(const DxdNodeRef* feature, DWORD* type, PBYTE* value,
                                                   DWORD* size) {
    // The cache is checked before the lookup. A failed lookup answers "unknown" with success and
    // caches nothing, so it is retried on the next call.
    if (!type || !value || !size) return E_FAIL;
    std::string key = BuildCacheKey(FeatureNameOf(feature), nullptr, "DisplayName");
    if (FromCache(key, type, value, size)) return 0;
    DWORD t = 0, s = 0;
    PBYTE v = nullptr;
    if (LookupFeatureDisplayName(feature, &t, &v, &s) == 0 && v) {
        ToCache(key, t, v, s, type, value, size);
        return 0;
    }
    AnswerUnknown(type, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetOptionDisplayName(const DxdNodeRef* feature, PCSTR option, DWORD* type, PBYTE* value,
                                                  DWORD* size) {
    // Falls back in order: cached value, *rcNameID: or *Name: text, then the option name itself
    // when the feature's *InputType: is "Integer", then "unknown". Only the resolved text is
    // cached.
    if (!option || !type || !value || !size) return E_FAIL;
    std::string key = BuildCacheKey(FeatureNameOf(feature), option, "DisplayName");
    if (FromCache(key, type, value, size)) return 0;
    DWORD t = 0, s = 0;
    PBYTE v = nullptr;
    if (LookupOptionDisplayName(feature, option, &t, &v, &s) == 0 && v) {
        ToCache(key, t, v, s, type, value, size);
        return 0;
    }
    PBYTE input = nullptr;
    if (GetFeatureAttributeByNode(feature, "*InputType:", &t, &input, &s) == 0 &&
        Is(reinterpret_cast<const char*>(input), "Integer")) {
        // Interning gives a pointer that lives as long as the model, so integer option names need
        // no cache entry.
        const WCHAR* kept = InternWideString(option);
        *type = 6;
        *value = reinterpret_cast<PBYTE>(const_cast<WCHAR*>(kept));
        *size = static_cast<DWORD>((std::char_traits<char16_t>::length(kept) + 1) * sizeof(WCHAR));
        return 0;
    }
    AnswerUnknown(type, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetOptionRegisterName(const DxdNodeRef* feature, PCSTR option, DWORD* type, PBYTE* value,
                                                   DWORD* size) {
    // Same cached lookup as display names, but only the *rcRegisterNameID: keyword is consulted.
    if (!option || !type || !value || !size) return E_FAIL;
    std::string key = BuildCacheKey(FeatureNameOf(feature), option, "*rcRegisterNameID:");
    if (FromCache(key, type, value, size)) return 0;
    DWORD t = 0, s = 0;
    PBYTE v = nullptr;
    if (LookupOptionRegisterName(feature, option, &t, &v, &s) == 0 && v) {
        ToCache(key, t, v, s, type, value, size);
        return 0;
    }
    AnswerUnknown(type, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetDefaultOption(const DxdNodeRef* node, DWORD* type, PBYTE* value, DWORD* size) {
    // If the node has no *DefaultOption: keyword, its *Option: keyword value is returned instead.
    if (GetKeyword(node, "*DefaultOption:", type, value, size) == 0) return 0;
    return GetKeyword(node, "*Option:", type, value, size);
}

HRESULT CDeviceModel_PlugIn::FixedAnswer(PCSTR feature, PCSTR option, PCSTR attribute, DWORD type, const void* data,
                                         DWORD bytes, DWORD* outType, PBYTE* value, DWORD* size) {
    // The constant is copied to the heap on the first call and cached, so later calls return the
    // same cached pointer.
    if (!outType || !value || !size) return E_FAIL;
    std::string key = BuildCacheKey(feature, option, attribute);
    if (FromCache(key, outType, value, size)) return 0;
    ToCache(key, type, NewBytes(data, bytes), bytes, outType, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetCustomImageableArea(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value,
                                                    DWORD* size) {
    // The PageSize answers below are fixed constants rather than values read from the description.
    const RECT area{0, 0, 210000, 297000};
    return FixedAnswer(feature, option, "ImageableArea", 9, &area, sizeof area, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetCustomPaperDimension(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value,
                                                     DWORD* size) {
    const SIZE dimension{210000, 297000};
    return FixedAnswer(feature, option, "PaperDimension", 8, &dimension, sizeof dimension, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetHWMargins(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size) {
    const RECT margins{0, 0, 210000, 297000};
    return FixedAnswer(feature, option, "HWMargins", 9, &margins, sizeof margins, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetMaxMediaHeight(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size) {
    // Type 4 with sizeof(DWORD) bytes.
    const DWORD height = 1116000;
    return FixedAnswer(feature, option, "MaxMediaHeight", 4, &height, sizeof height, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetMaxMediaWidth(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size) {
    const DWORD width = 840000;
    return FixedAnswer(feature, option, "MaxMediaWidth", 4, &width, sizeof width, type, value, size);
}

HRESULT CDeviceModel_PlugIn::GetFeatureBitmap(const DxdNodeRef* feature, DWORD* type, PBYTE* value, DWORD* size) {
    // Unlike display names, a failed lookup here returns its error code, and nothing is cached.
    if (!type || !value || !size) return E_FAIL;
    std::string key = BuildCacheKey(FeatureNameOf(feature), nullptr, "*Bitmap:");
    if (FromCache(key, type, value, size)) return 0;
    DWORD t = 0, s = 0;
    PBYTE v = nullptr;
    HRESULT hr = LookupFeatureBitmap(feature, &t, &v, &s);
    if (hr != 0) return hr;
    ToCache(key, t, v, s, type, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetOptionBitmap(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, DWORD* type,
                                             PBYTE* value, DWORD* size) {
    if (!option || !keyword || !type || !value || !size) return E_FAIL;
    // The key includes the keyword, so *Bitmap: and *Icon: of the same option are cached
    // separately.
    std::string key = BuildCacheKey(FeatureNameOf(feature), option, keyword);
    if (FromCache(key, type, value, size)) return 0;
    DWORD t = 0, s = 0;
    PBYTE v = nullptr;
    HRESULT hr = LookupOptionBitmap(feature, option, keyword, &t, &v, &s);
    if (hr != 0) return hr;
    ToCache(key, t, v, s, type, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetEntry(const DxdNodeRef* parent, PCSTR keyword, CDDAttribute* entry) {
    // A null keyword gives E_FAIL, an empty one E_INVALIDARG; keyword and entry outputs are
    // checked before searching.
    if (!keyword || !entry) return E_FAIL;
    if (!*keyword) return E_INVALIDARG;
    DxdNodeRef found{};
    HRESULT hr = description_->FindKeyword(parent, &found, keyword, 0);
    if (hr != 0) return hr;
    // The entry is bound to the description and the found node, so it reads later values through
    // the description.
    entry->Assign(description_, found);
    return 0;
}

// Every result is a new allocation and is not cached here; the caching callers store it.
HRESULT CDeviceModel_PlugIn::GetText(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!keyword || !value || !size) return E_FAIL;
    if (!*keyword) return E_INVALIDARG;
    DxdNodeRef found{};
    HRESULT hr = description_->FindKeyword(node, &found, keyword, 0);
    if (hr != 0) return hr;
    const char* text = nullptr;
    DWORD length = 0;
    hr = description_->GetNodeValueSize(&found, &text, &length);
    if (hr != 0) return hr;
    if (!text) return E_FAIL;
    std::u16string wide;
    // Reference text is replaced by the loaded resource string; plain text is converted from
    // UTF-8. A reference that fails to parse or load gives E_FAIL.
    if (std::strstr(text, kStringRefMark)) {
        std::u16string library;
        UINT id = 0;
        if (!ParseResourceRef(text, &library, &id) || !resources_->LoadStringFromDlls(library, id, &wide)) return E_FAIL;
    } else {
        wide = Utf8ToWide(text);
    }
    if (type) *type = 6;
    *value = NewWide(wide);
    *size = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
    return 0;
}

HRESULT CDeviceModel_PlugIn::GetKeyword(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value,
                                        DWORD* size) {
    if (!keyword || !value || !size) return E_FAIL;
    if (!*keyword) return E_INVALIDARG;
    DxdNodeRef found{};
    HRESULT hr = description_->FindKeyword(node, &found, keyword, 0);
    if (hr != 0) return hr;
    const char* text = nullptr;
    DWORD length = 0;
    hr = description_->GetNodeValueSize(&found, &text, &length);
    if (hr != 0) return hr;
    if (!text) return E_FAIL;
    // Plain text is returned without copying, pointing into the description, with the length from
    // GetNodeValueSize.
    if (!std::strstr(text, kStringRefMark)) {
        if (type) *type = 5;
        *value = reinterpret_cast<PBYTE>(const_cast<char*>(text));
        *size = length;
        return 0;
    }
    // Resolved references are cached under their raw reference text, so each distinct reference is
    // loaded from the resource DLLs once.
    if (FromCache(text, type, value, size)) return 0;
    std::u16string library, wide;
    UINT id = 0;
    if (!ParseResourceRef(text, &library, &id) || !resources_->LoadStringFromDlls(library, id, &wide)) return E_FAIL;
    std::string narrow = WideToUtf8(wide);
    // The resource string is stored as UTF-8 with its terminator counted in the size.
    ToCache(text, 5, NewNarrow(narrow), static_cast<DWORD>(narrow.size() + 1), type, value, size);
    return 0;
}

HRESULT CDeviceModel_PlugIn::LookupFeatureDisplayName(const DxdNodeRef* feature, DWORD* type, PBYTE* value,
                                                      DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    // *rcNameID: is tried before *Name:, and *Name: only if that fails; GetText writes outputs
    // only on success.
    if (GetNodeText(feature, "*rcNameID:", value, size) != 0 && GetNodeText(feature, "*Name:", value, size) != 0)
        return E_FAIL;
    *type = 6;
    return 0;
}

HRESULT CDeviceModel_PlugIn::LookupOptionDisplayName(const DxdNodeRef* feature, PCSTR option, DWORD* type,
                                                     PBYTE* value, DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    // Same two-keyword order as the feature lookup, but read under the option node.
    if (GetOptionText(feature, option, "*rcNameID:", value, size) != 0 &&
        GetOptionText(feature, option, "*Name:", value, size) != 0)
        return E_FAIL;
    *type = 6;
    return 0;
}

HRESULT CDeviceModel_PlugIn::LookupOptionRegisterName(const DxdNodeRef* feature, PCSTR option, DWORD* type,
                                                      PBYTE* value, DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    // No fallback keyword; a missing one returns the lookup error.
    HRESULT hr = GetOptionText(feature, option, "*rcRegisterNameID:", value, size);
    if (hr != 0) return hr;
    *type = 6;
    return 0;
}

// The text must have at least two dots. Example: "Quality.Draft.IDB_1", where option Draft has
// *Name: "Fast", gives "Fast=IDB_1". Everything after the second dot, further dots included, is
// kept as the tail.
HRESULT CDeviceModel_PlugIn::ResolveBitmapRef(const char* text, PBYTE* value, DWORD* size) {
    if (!text) return E_FAIL;
    std::string reference = text;
    size_t first = reference.find('.');
    if (first == std::string::npos) return E_FAIL;
    size_t second = reference.find('.', first + 1);
    if (second == std::string::npos) return E_FAIL;
    std::string feature = reference.substr(0, first);
    std::string option = reference.substr(first + 1, second - first - 1);
    PBYTE name = nullptr;
    DWORD nameSize = 0;
    if (GetOptionKeywordByName(feature.c_str(), option.c_str(), "*Name:", &name, &nameSize) != 0 || !name)
        return E_FAIL;
    std::string answer = std::string(reinterpret_cast<const char*>(name)) + "=" + reference.substr(second + 1);
    *value = NewNarrow(answer);
    *size = static_cast<DWORD>(answer.size() + 1);
    return 0;
}

HRESULT CDeviceModel_PlugIn::LookupFeatureBitmap(const DxdNodeRef* feature, DWORD* type, PBYTE* value, DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    PBYTE text = nullptr;
    DWORD length = 0;
    // Reads the feature's *Bitmap: keyword, resolving a resource reference if present, then
    // rewrites it as name=tail.
    HRESULT hr = GetNodeKeyword(feature, "*Bitmap:", &text, &length);
    if (hr != 0) return hr;
    hr = ResolveBitmapRef(reinterpret_cast<const char*>(text), value, size);
    if (hr == 0) *type = 5;
    return hr;
}

HRESULT CDeviceModel_PlugIn::LookupOptionBitmap(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, DWORD* type,
                                                PBYTE* value, DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    PBYTE text = nullptr;
    DWORD length = 0;
    // The keyword passed in is *Bitmap: or *Icon:, depending on the caller.
    HRESULT hr = GetOptionKeyword(feature, option, keyword, &text, &length);
    if (hr != 0) return hr;
    hr = ResolveBitmapRef(reinterpret_cast<const char*>(text), value, size);
    if (hr == 0) *type = 5;
    return hr;
}

// Example: "ColorDevice" gives "*ColorDevice:". A null name gives "", which GetKeyword rejects
// with E_INVALIDARG.
std::string CDeviceModel_PlugIn::BuildKeyword(PCSTR name) {
    if (!name) return std::string();
    return std::string("*") + name + ":";
}

std::string CDeviceModel_PlugIn::BuildCacheKey(PCSTR a, PCSTR b, PCSTR c) {
    // Null parts add nothing between separators. Example: ("Duplex", null, "DisplayName") gives
    // "*%*Duplex*%**%*DisplayName*%*".
    std::string key = "*%*";
    if (a) key += a;
    key += "*%*";
    if (b) key += b;
    key += "*%*";
    if (c) key += c;
    key += "*%*";
    return key;
}

bool CDeviceModel_PlugIn::ParseResourceRef(const std::string& text, std::u16string* library, UINT* id) {
    std::string option;
    UINT number = 0;
    // The option taken from the reference must exist under the "RESDLL" feature, or parsing fails.
    if (!SplitReference(text, &option, &number)) return false;
    DxdNodeRef feature{}, entry{};
    if (description_->FindEntry(nullptr, &feature, "*Feature:", "RESDLL") != 0) return false;
    if (description_->FindEntry(&feature, &entry, "*Option:", option.c_str()) != 0) return false;
    const char* name = nullptr;
    DWORD size = 0;
    // The library is set only when that option has a *Name: value; otherwise it is left as passed
    // in, and the call still succeeds.
    if (library && description_->GetKeywordValue(&entry, &name, &size, "*Name:", 0) == 0 && name)
        *library = Utf8ToWide(name);
    if (id) *id = number;
    return true;
}

HRESULT CDeviceModel_PlugIn::GetDeviceFontText(PCSTR font, PCSTR keyword, PBYTE* value, DWORD* size) {
    // Same pattern as GetOptionText, with the node found by device-font name.
    if (!font || !keyword || !value || !size) return E_FAIL;
    DxdNodeRef node{};
    HRESULT hr = FindDeviceFont(font, &node);
    if (hr != 0) return hr;
    return GetText(&node, keyword, nullptr, value, size);
}

HRESULT CDeviceModel_PlugIn::LookupDeviceFontDisplayName(PCSTR font, DWORD* type, PBYTE* value, DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    // *rcNameID: is tried before *Name:, as for features and options.
    if (GetDeviceFontText(font, "*rcNameID:", value, size) != 0 && GetDeviceFontText(font, "*Name:", value, size) != 0)
        return E_FAIL;
    *type = 6;
    return 0;
}

const WCHAR* CDeviceModel_PlugIn::InternWideString(const std::string& text) {
    // Linear search, so each distinct text is stored once and repeated requests return the same
    // pointer until the destructor clears the list.
    std::u16string wide = Utf8ToWide(text);
    for (const auto& kept : wideNames_)
        if (kept == wide) return kept.c_str();
    wideNames_.push_back(std::move(wide));
    return wideNames_.back().c_str();
}

HRESULT CDeviceModel_PlugIn::GetDeviceFontDisplayName(PCSTR font, DWORD* type, PBYTE* value, DWORD* size) {
    if (!font || !type || !value || !size) return E_FAIL;
    // The key has an empty option part, e.g. font "F1" gives "*%*F1*%**%*DisplayName*%*".
    std::string key = BuildCacheKey(font, nullptr, "DisplayName");
    if (FromCache(key, type, value, size)) return 0;
    DWORD t = 0, s = 0;
    PBYTE v = nullptr;
    if (LookupDeviceFontDisplayName(font, &t, &v, &s) == 0 && v) {
        ToCache(key, t, v, s, type, value, size);
        return 0;
    }
    AnswerUnknown(type, value, size);
    return 0;
}

}  // namespace Kwpf
