/*
 * Keeps driver feature settings in several stores and routes reads, writes, saves and loads
 * between them. Each store picks the description's *Feature: nodes matching its routing row, packs
 * one fixed-size field per feature into a byte area and wraps each field in a value object keyed
 * by feature name. The layout is cached per printer and description hash so later builds can skip
 * the description walk. CPrinterDriverSettings builds the stores in routing-table order and, for
 * each request, asks them in that order, stopping at the first that answers.
 */
#include "settings/driversettings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <tuple>

#include "description/dxdcache.h"
#include "settings/curuserreg.h"
#include "settings/featureondevmode.h"
#include "settings/stores.h"
#include "util/hostenv.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/protect.h"
#include "util/utilities.h"
#include "win/profile.h"

namespace Kwpf {

namespace {

struct DataTypeInfo {
    const char* name;
    uint32_t size;
};

// Indexed by data type code: code 9 is "DWORD" with 4-byte elements; BIT has element size 0, so
// its fields take no bytes in the layout.
constexpr DataTypeInfo kDataTypes[kDataTypeCount] = {
    {"CHAR", 1}, {"SHORT", 2}, {"LONG", 4}, {"FLOAT", 4}, {"DOUBLE", 8}, {"BOOL", 1},
    {"BIT", 0},  {"BYTE", 1},  {"WORD", 2}, {"DWORD", 4}, {"STR", 2},
};

// Limits against descriptions and cached records with absurd counts.
constexpr uint64_t kMaxFieldSize = 1u << 20;
// Caps a whole store layout at 16 MiB; a larger layout is dropped by AssignOffsets and rejected by
// CachedEntriesFit.
constexpr uint64_t kMaxValueSize = 1u << 24;
// Characters read from a settings file value at most.
constexpr DWORD kMaxFileValueChars = 1u << 22;

// Cache value names indexed by store, used through kRoutingTable's store column.
const char16_t* const kCacheNames[kStoreCount] = {
    u"FeatureDataCache_Devmode",          u"FeatureDataCache_PrinterData",
    u"FeatureDataCache_UserInfoDocProp",  u"FeatureDataCache_UserInfoPrnProp",
    u"FeatureDataCache_UserInfoPopUp",    u"FeatureDataCache_NonDev",
    u"FeatureDataCache_Temp",             u"FeatureDataCache_UserDeviceOptions",
    u"FeatureDataCache_UserDeviceCommunication",
};

// Null on either side never matches, so a missing attribute never equals a wanted value.
bool Equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

// Row i routes store i; a nullptr feature type or property means the caller must pass none, and
// the two EXTERNAL_PRINTERDATA rows differ only by feature property.
const RoutingRow kRoutingTable[kStoreCount] = {
    {kStoreDevmode, "OEMDM_MUST", nullptr, nullptr},
    {kStorePrinterData, "PRINTERDATA", nullptr, nullptr},
    {kStoreUserInfoDocProp, "EXTERNAL", "DOC_PROPERTY", nullptr},
    {kStoreUserInfoPrnProp, "EXTERNAL", "PRINTER_PROPERTY", nullptr},
    {kStoreUserInfoPopUp, "EXTERNAL", "POPUP", nullptr},
    {kStoreNonDev, "OEMDM", nullptr, nullptr},
    {kStoreTemp, "TEMPORARY", nullptr, nullptr},
    {kStoreDeviceOptions, "EXTERNAL_PRINTERDATA", nullptr, "DEVICE_OPTIONS"},
    {kStoreDeviceCommunication, "EXTERNAL_PRINTERDATA", nullptr, "DEVICE_COMMUNICATION"},
};

// Codes at or past kDataTypeCount fail; either output may be null.
bool GetDataTypeInfo(uint32_t code, const char** name, uint32_t* elementSize) {
    if (code >= kDataTypeCount) return false;
    if (name) *name = kDataTypes[code].name;
    if (elementSize) *elementSize = kDataTypes[code].size;
    return true;
}

// Exact, case-sensitive name match: "WORD" gives code 8 and size 2, while "word" fails.
bool FindDataType(const std::string& name, uint32_t* code, uint32_t* elementSize) {
    for (uint32_t i = 0; i < kDataTypeCount; ++i)
        if (name == kDataTypes[i].name) {
            if (code) *code = i;
            if (elementSize) *elementSize = kDataTypes[i].size;
            return true;
        }
    return false;
}

bool DevmodeEntryLess(CDeviceDescription_PlugIn* description, const StoreEntry& a, const StoreEntry& b) {
    // Entries with a *DMOrder: node sort before those without, which keep their relative order
    // among themselves; two ordered entries are compared by EntryNameLess on their order nodes,
    // and without a description they compare equal.
    if (a.orderIndex == 0 || b.orderIndex == 0) return a.orderIndex != 0 && b.orderIndex == 0;
    if (!description) return false;
    return EntryNameLess(description, DxdNodeRef{0, a.orderIndex}, DxdNodeRef{0, b.orderIndex});
}

void SortDevmodeEntries(CDeviceDescription_PlugIn* description, std::vector<StoreEntry>* entries) {
    if (!entries) return;
    // stable_sort keeps the incoming order among entries that compare equal.
    std::stable_sort(entries->begin(), entries->end(), [description](const StoreEntry& a, const StoreEntry& b) {
        return DevmodeEntryLess(description, a, b);
    });
}

// Reads *ModelID: as hex after "0x" or "0X", otherwise as decimal, stopping at the first
// non-digit, then clears the low four bits: "0x7B5" gives 1968 and "2059" gives 2048. A missing
// description or keyword gives 0.
uint16_t GetModelGroup(CDeviceDescription_PlugIn* description) {
    if (!description) return 0;
    const char* text = nullptr;
    DWORD size = 0;
    if (description->GetKeywordValue(nullptr, &text, &size, "*ModelID:", 0) != 0 || !text) return 0;
    uint32_t value = 0;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
            value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(*p))
                                                           ? *p - '0'
                                                           : (std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10));
    } else {
        for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    return static_cast<uint16_t>(value & 0xFFF0);
}

// Compares the masked group from GetModelGroup against fixed values.
bool IsModelGroupSetA(uint16_t group) { return group == 1968 || group == 1984 || group == 2000 || group == 2144; }

bool IsModelGroupSetB(uint16_t group) { return group == 2048 || group == 2064 || group == 2080 || group == 2096; }

// ---- memory blocks ---------------------------------------------------------------------------

void CPreservingMemory::Release() {
    // Frees only memory this block allocated; an attached area belongs to its owner and is just
    // forgotten.
    if (owned_) delete[] pointer_;
    pointer_ = nullptr;
    owned_ = false;
    size_ = 0;
}

BYTE* CPreservingMemory::Allocate(DWORD size) {
    Release();
    // A zero size still allocates one byte, so pointer_ is never null after Allocate, while size_
    // stays 0; the bytes start zeroed.
    pointer_ = new BYTE[size ? size : 1]();
    size_ = size;
    owned_ = true;
    return pointer_;
}

// Release has just cleared owned_, so the attached memory is never deleted by this block.
void CPreservingMemory::Attach(BYTE* pointer, DWORD size) {
    Release();
    pointer_ = pointer;
    size_ = size;
}

// ---- attribute cache -------------------------------------------------------------------------

namespace {

// Function-local static, so the lock exists before its first use; recursive, so a thread already
// holding it can take it again.
std::recursive_mutex& AttributeCacheLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Row i selects attribute map i; a row's second keyword shares that map, so *GPDKeywordMap: and
// *PPDKeywordMap: both use map 2.
const char* const kCachedKeywords[7][2] = {
    {"*OEMDataType:", nullptr}, {"*Featuretype:", nullptr},   {"*GPDKeywordMap:", "*PPDKeywordMap:"},
    {"*InputType:", nullptr},   {"*Security:", nullptr},      {"*DataType:", nullptr},
    {"*FeatureProperty:", nullptr},
};

// Values are copied and keyed per description (and its content hash), so a description that
// is replaced at the same address never answers with another one's texts.
struct AttributeKey {
    const void* description;
    // GetContentHash of the description at the time of Add or Find.
    uint32_t hash;
    // Node index of the feature whose attribute is stored.
    uint32_t entry;
    bool operator<(const AttributeKey& o) const {
        return std::tie(description, hash, entry) < std::tie(o.description, o.hash, o.entry);
    }
};
// One map per keyword row; entries go away only through Reset.
std::map<AttributeKey, std::string> g_attributeMaps[7];
// Created by the first GetInstance and not deleted in this code; the description argument plays no
// part in it.
CAttributeCache_Singleton* g_attributeCache = nullptr;

}  // namespace

CAttributeCache_Singleton* CAttributeCache_Singleton::GetInstance(CDeviceDescription_PlugIn*) {
    std::lock_guard<std::recursive_mutex> hold(AttributeCacheLock());
    if (!g_attributeCache) g_attributeCache = new CAttributeCache_Singleton();
    return g_attributeCache;
}

int CAttributeCache_Singleton::MapIndex(const char* keyword) {
    if (!keyword) return -1;
    for (int i = 0; i < 7; ++i)
        if (Equal(keyword, kCachedKeywords[i][0]) || Equal(keyword, kCachedKeywords[i][1])) return i;
    return -1;
}

void CAttributeCache_Singleton::Add(CDeviceDescription_PlugIn* description, uint32_t entry, const char* keyword,
                                    const char* value) {
    // emplace keeps the first value stored for a key, so a later Add for the same description,
    // hash and entry changes nothing; unknown keywords and null values are ignored.
    int map = MapIndex(keyword);
    if (map < 0 || !value) return;
    std::lock_guard<std::recursive_mutex> hold(AttributeCacheLock());
    AttributeKey key{description, description ? description->GetContentHash() : 0, entry};
    g_attributeMaps[map].emplace(key, value);
}

const char* CAttributeCache_Singleton::Find(CDeviceDescription_PlugIn* description, uint32_t entry,
                                            const char* keyword) {
    int map = MapIndex(keyword);
    if (map < 0) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(AttributeCacheLock());
    AttributeKey key{description, description ? description->GetContentHash() : 0, entry};
    auto it = g_attributeMaps[map].find(key);
    // The pointer refers to the map's own string and stays valid until Reset clears the maps.
    return it == g_attributeMaps[map].end() ? nullptr : it->second.c_str();
}

void CAttributeCache_Singleton::Reset() {
    std::lock_guard<std::recursive_mutex> hold(AttributeCacheLock());
    for (auto& m : g_attributeMaps) m.clear();
}

// ---- the store base --------------------------------------------------------------------------

CPreservation::~CPreservation() { Clear(); }

void CPreservation::SetPrinter(HANDLE printer) { printer_ = printer; }

bool CPreservation::Build(CDeviceDescription_PlugIn* description, HANDLE printer, const char* dataType,
                          const char* featureType, const char* featureProperty, bool writeCache) {
    // The description is taken only when none is held, so a rebuild keeps the first one until
    // Clear. A cached layout is used when the cache holds records for this printer and hash that
    // all pass CachedEntriesFit; otherwise the layout is computed and, if writeCache is set,
    // written back. It fails only without a description or when feature selection fails.
    if (!description_) description_ = description;
    // AssignOffsets starts from valueSize_, so it must be zero before either path.
    valueSize_ = 0;
    printer_ = printer;
    if (!description_) return false;

    const char16_t* cacheId = GetCacheId(dataType, featureType, featureProperty);
    if (cacheId && printer_) {
        DWORD size = 0;
        BYTE* data = CFeatureDataCache::ReadFeatureDataCache(printer_, cacheId, &size,
                                                             description_->GetContentHash());
        // Only whole StoreEntry records are copied, so a trailing partial record is ignored; the
        // cache's buffer is freed here with delete[].
        std::vector<StoreEntry> cached(data ? size / sizeof(StoreEntry) : 0);
        if (!cached.empty()) std::memcpy(cached.data(), data, cached.size() * sizeof(StoreEntry));
        delete[] data;
        if (!cached.empty() && CachedEntriesFit(cached)) {
            CreateEntries(cached);
            const StoreEntry& last = cached.back();
            // A last entry at offset 12 with two 4-byte elements gives a value size of 20.
            valueSize_ = last.offset + last.count * last.elementSize;
            return true;
        }
    }

    std::vector<StoreEntry> entries;
    if (!ComputeEntries(dataType, featureType, featureProperty, &entries)) return false;
    if (writeCache && cacheId && printer_ && !entries.empty())
        CFeatureDataCache::WriteFeatureDataCache(printer_, cacheId, reinterpret_cast<const BYTE*>(entries.data()),
                                                 static_cast<DWORD>(entries.size() * sizeof(StoreEntry)));
    CreateEntries(entries);
    return true;
}

// Rejects cached records that no longer fit the description: element sizes must match their data
// type, flags must be 0 or 1, fields must be packed back to back from offset 0 within both caps,
// and every referenced node must have text. For a binary description the node keywords must also
// be *Feature:, *DefaultOption: or *Option:, and *DMOrder: when set.
bool CPreservation::CachedEntriesFit(const std::vector<StoreEntry>& entries) const {
    auto* image = dynamic_cast<CDeviceDescription_PlugIn_bin*>(description_);
    uint64_t running = 0;
    for (const StoreEntry& e : entries) {
        uint32_t size = 0;
        if (!GetDataTypeInfo(e.dataType, nullptr, &size) || size != e.elementSize) return false;
        if (e.isPickOne > 1 || e.isProtected > 1) return false;
        const uint64_t field = uint64_t(e.count) * e.elementSize;
        if (field > kMaxFieldSize || e.offset != running) return false;
        running += field;
        if (running > kMaxValueSize) return false;
        const char* name = description_->GetTextByIndex(e.featureIndex);
        if (!name || !*name || !description_->GetTextByIndex(e.defaultIndex)) return false;
        if (e.orderIndex && !description_->GetTextByIndex(e.orderIndex)) return false;
        if (image) {
            const char* dflt = image->GetNodeKeyword(e.defaultIndex);
            if (std::strcmp(image->GetNodeKeyword(e.featureIndex), "*Feature:") != 0) return false;
            if (std::strcmp(dflt, "*DefaultOption:") != 0 && std::strcmp(dflt, "*Option:") != 0) return false;
            if (e.orderIndex && std::strcmp(image->GetNodeKeyword(e.orderIndex), "*DMOrder:") != 0) return false;
        }
    }
    return true;
}

// PickOne features get CFeatureOnDevmode_pickOne, all others CFeatureOnDevmode_any; a name already
// in values_ keeps its first object and later records with that name are skipped. values_ owns the
// objects until Clear deletes them.
void CPreservation::CreateEntries(const std::vector<StoreEntry>& entries) {
    for (const StoreEntry& e : entries) {
        const char* name = description_ ? description_->GetTextByIndex(e.featureIndex) : nullptr;
        if (!name || values_.count(name)) continue;
        CFeatureOnDevmode* value = e.isPickOne ? static_cast<CFeatureOnDevmode*>(
                                                     new CFeatureOnDevmode_pickOne(e, description_))
                                               : new CFeatureOnDevmode_any(e, description_);
        values_[name] = value;
    }
}

bool CPreservation::SelectFeatures(const char* dataType, const char* featureType, const char* featureProperty,
                                   std::vector<DxdNodeRef>* features) {
    // Keeps *Feature: nodes whose *OEMDataType: equals dataType; a missing *Featuretype: counts as
    // DOC_PROPERTY and a missing *FeatureProperty: as DEVICE_OPTIONS, each checked only when the
    // caller passes one.
    if (!description_ || !features || !dataType) return false;
    std::vector<DxdNodeRef> all;
    description_->FindNodes(nullptr, "*Feature:", &all);
    const bool temporary = std::strcmp(dataType, "TEMPORARY") == 0;
    const char* coreMap = GetProcessCoreKind() == kCorePostScript ? "*PPDKeywordMap:" : "*GPDKeywordMap:";
    for (const DxdNodeRef& f : all) {
        if (!Equal(GetCachedAttribute(f, "*OEMDataType:"), dataType)) continue;
        if (featureType) {
            const char* t = GetCachedAttribute(f, "*Featuretype:");
            if (!Equal(t ? t : "DOC_PROPERTY", featureType)) continue;
        }
        if (featureProperty) {
            const char* p = GetCachedAttribute(f, "*FeatureProperty:");
            if (!Equal(p ? p : "DEVICE_OPTIONS", featureProperty)) continue;
        }
        if (!temporary) {
            // The keyword map has one cache map for both core kinds, so it is looked up directly.
            DxdNodeRef map{};
            if (description_->FindKeyword(&f, &map, coreMap, 0) == 0) continue;
        }
        features->push_back(f);
    }
    return true;
}

bool CPreservation::FillEntry(const DxdNodeRef& feature, StoreEntry* entry) {
    if (!entry) return false;
    *entry = StoreEntry{};
    entry->featureIndex = feature.index;
    if (!ParseDataType(feature, entry)) return false;
    ParseInputType(feature, entry);
    ParseSecurity(feature, entry);
    if (!FindDefaultIndex(feature, entry)) return false;
    FindOrderIndex(feature, entry);
    return true;
}

bool CPreservation::ParseDataType(const DxdNodeRef& feature, StoreEntry* entry) {
    const char* value = GetCachedAttribute(feature, "*DataType:");
    // Without *DataType: a feature gets one 4-byte element with the DWORD code; the product is
    // taken in 64 bits so a huge count cannot wrap below the 1 MiB cap.
    uint32_t code = kTypeDword, size = 4, count = 1;
    if (value && !ParseDataTypeValue(value, &code, &size, &count)) return false;
    if (uint64_t(count) * size > kMaxFieldSize) return false;
    entry->dataType = code;
    entry->elementSize = size;
    entry->count = count;
    return true;
}

// The first part of the value list names the type, and the second, when present and a valid
// decimal, gives the count: parts {"WORD", "3"} give code 8, size 2 and count 3, while {"LONG",
// "x"} gives count 1.
bool CPreservation::ParseDataTypeValue(const char* value, uint32_t* code, uint32_t* elementSize, uint32_t* count) {
    if (!description_ || !value) return false;
    std::vector<std::string> parts;
    description_->SplitValueList(value, &parts);
    if (parts.empty() || !FindDataType(parts[0], code, elementSize)) return false;
    uint32_t n = 1;
    if (parts.size() < 2 || parts[1].empty() || !ParseUnsignedDecimal(parts[1].c_str(), &n)) n = 1;
    *count = n;
    return true;
}

void CPreservation::ParseInputType(const DxdNodeRef& feature, StoreEntry* entry) {
    // Only the exact text "PickOne" sets the flag; any other text, or no *InputType:, leaves 0.
    entry->isPickOne = Equal(GetCachedAttribute(feature, "*InputType:"), "PickOne") ? 1 : 0;
}

void CPreservation::ParseSecurity(const DxdNodeRef& feature, StoreEntry* entry) {
    // Only "Encrypt" marks the value protected, which makes Save encode it and LoadEntry decode
    // it.
    entry->isProtected = Equal(GetCachedAttribute(feature, "*Security:"), "Encrypt") ? 1 : 0;
}

bool CPreservation::FindDefaultIndex(const DxdNodeRef& feature, StoreEntry* entry) {
    DxdNodeRef node{};
    // *DefaultOption: is preferred; an *Option: node is the fallback.
    if (description_->FindKeyword(&feature, &node, "*DefaultOption:", 0) == 0 ||
        description_->FindKeyword(&feature, &node, "*Option:", 0) == 0) {
        entry->defaultIndex = node.index;
        return true;
    }
    return false;
}

void CPreservation::FindOrderIndex(const DxdNodeRef& feature, StoreEntry* entry) {
    DxdNodeRef node{};
    // 0 stands for no *DMOrder:, and DevmodeEntryLess sorts such entries last.
    entry->orderIndex = description_->FindKeyword(&feature, &node, "*DMOrder:", 0) == 0 ? node.index : 0;
}

const char16_t* CPreservation::GetCacheId(const char* dataType, const char* featureType,
                                          const char* featureProperty) {
    // "EXTERNAL" with "POPUP" and no property gives FeatureDataCache_UserInfoPopUp; "EXTERNAL"
    // with no feature type matches no row and gives nullptr, so that layout is not cached.
    if (!dataType) return nullptr;
    for (const RoutingRow& row : kRoutingTable) {
        if (std::strcmp(row.dataType, dataType) != 0) continue;
        if (row.featureType && !Equal(row.featureType, featureType)) continue;
        if (row.featureProperty && !Equal(row.featureProperty, featureProperty)) continue;
        if (!row.featureType && featureType) continue;
        if (!row.featureProperty && featureProperty) continue;
        return kCacheNames[row.store];
    }
    return nullptr;
}

bool CPreservation::ComputeEntries(const char* dataType, const char* featureType, const char* featureProperty,
                                   std::vector<StoreEntry>* entries) {
    std::vector<DxdNodeRef> features;
    if (!SelectFeatures(dataType, featureType, featureProperty, &features)) return false;
    for (const DxdNodeRef& f : features) {
        StoreEntry e{};
        // Features FillEntry rejects are dropped; the rest are sorted by SortEntries, then packed
        // by AssignOffsets.
        if (FillEntry(f, &e)) entries->push_back(e);
    }
    SortEntries(entries);
    AssignOffsets(entries);
    return true;
}

// The base version keeps the order in which SelectFeatures found the features.
void CPreservation::SortEntries(std::vector<StoreEntry>*) {}

// Packs fields back to back from the current value size: DWORD, three WORDs and CHAR get offsets
// 0, 4 and 10 and a size of 11. A total over the 16 MiB cap empties the layout and sets the size
// to 0.
void CPreservation::AssignOffsets(std::vector<StoreEntry>* entries) {
    uint64_t total = valueSize_;
    for (StoreEntry& e : *entries) {
        e.offset = static_cast<uint32_t>(total);
        total += uint64_t(e.count) * e.elementSize;
    }
    valueSize_ = total > kMaxValueSize ? 0 : static_cast<DWORD>(total);
    if (total > kMaxValueSize) entries->clear();
}

void CPreservation::SetStoreMode(DWORD mode) {
    // A change of mode, or any call in the named-setting mode, resets every value's state, which
    // decides whether GetFeatureValue loads the value again.
    if (mode != storeMode_ || mode == kStoreModeNamedSetting) ResetValueStates();
    storeMode_ = mode;
}

void CPreservation::Clear() {
    // Value size and buffer pointers are kept; only the value objects and the description go, so
    // the next Build takes a new description.
    for (auto& [name, value] : values_) delete value;
    values_.clear();
    description_ = nullptr;
}

DWORD CPreservation::GetValueSize() const { return valueSize_; }

bool CPreservation::SetBuffer(BYTE* area, DWORD size) {
    // The area must hold the whole layout; the store does not take ownership of it.
    if (!area || size < valueSize_) return false;
    area_ = area;
    areaSize_ = size;
    return true;
}

CFeatureOnDevmode* CPreservation::FindValue(const char* name) const {
    if (!name) return nullptr;
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second;
}

HRESULT CPreservation::SetFeatureValue(BYTE* area, const char* name, const char* text) {
    CFeatureOnDevmode* value = FindValue(name);
    if (!value || !text) return E_FAIL;
    // A null area means the store's own buffer; the state becomes kValueSet only after the write
    // succeeds.
    if (!WriteEntryValue(area ? area : area_, value, text)) return E_FAIL;
    value->SetState(kValueSet);
    return S_OK;
}

HRESULT CPreservation::GetFeatureValue(BYTE* area, const char* name, const char** text) {
    if (!name || !text) return E_FAIL;
    if (!area && !area_) return E_FAIL;
    CFeatureOnDevmode* value = FindValue(name);
    if (!value) return E_FAIL;
    // Values load lazily: the first read of a not-loaded value tries LoadEntry, which writes into
    // the store's own area, and the read goes ahead even if loading failed.
    if (value->GetState() == kValueNotLoaded) LoadEntry(storeMode_, name, value);
    return value->ReadValue(area ? area : area_, text) ? S_OK : E_FAIL;
}

bool CPreservation::WriteEntryValue(BYTE* area, CFeatureOnDevmode* value, const char* text) {
    if (!area || !value) return false;
    // The own area was sized for every entry; a foreign area was checked by the router.
    if (area == area_ && uint64_t(value->GetOffset()) + value->GetByteSize() > areaSize_) return false;
    return value->WriteValue(area, text);
}

// Reads each value through GetFeatureValue, which may load it first, encodes protected text and
// passes it to SaveValue; values that can't be read are skipped, and the base SaveValue stores
// nothing.
void CPreservation::Save(HANDLE printer, DWORD mode) {
    printer_ = printer;
    for (auto& [name, value] : values_) {
        const char* text = nullptr;
        if (GetFeatureValue(nullptr, name.c_str(), &text) < 0 || !text) continue;
        std::string stored = text;
        if (value->IsProtected()) stored = EncodeProtectedString(stored);
        SaveValue(mode, name.c_str(), stored);
    }
}

void CPreservation::Load(HANDLE printer, DWORD mode, DWORD) {
    printer_ = printer;
    // Values are not read here; the store mode set now decides what the next GetFeatureValue
    // loads.
    SetStoreMode(mode);
}

void CPreservation::SetContext(DWORD context) { context_ = context; }

DWORD CPreservation::GetContext() const { return context_; }

DWORD CPreservation::GetValueState(const char* name) const {
    CFeatureOnDevmode* value = FindValue(name);
    return value ? value->GetState() : kValueNotLoaded;
}

BYTE CPreservation::GetOriginMark() const { return originMark_; }

// Asks the shared cache first, then finds the keyword under the feature and stores its value. For
// a cached keyword the caller gets the cache's copy, which stays valid until Reset; other keywords
// return the description's own text.
const char* CPreservation::GetCachedAttribute(const DxdNodeRef& feature, const char* keyword) {
    if (!description_ || !keyword) return nullptr;
    CAttributeCache_Singleton* cache = CAttributeCache_Singleton::GetInstance(description_);
    if (const char* hit = cache->Find(description_, feature.index, keyword)) return hit;
    DxdNodeRef node{};
    if (description_->FindKeyword(&feature, &node, keyword, 0) != 0) return nullptr;
    const char* value = description_->GetNodeValue(&node);
    if (!value) return nullptr;
    cache->Add(description_, feature.index, keyword, value);
    const char* kept = cache->Find(description_, feature.index, keyword);
    return kept ? kept : value;
}

void CPreservation::ResetValueStates() {
    for (auto& [name, value] : values_) value->ResetState();
}

bool CPreservation::SaveValue(DWORD, const char*, const std::string&) { return false; }

bool CPreservation::LoadValue(DWORD, const char*, std::string*) { return false; }

// The router fills named values before a save or load, as CopyNamedValues does with SettingName
// and DocPropFileName.
bool CPreservation::GetNamedValue(const std::u16string& name, std::u16string* out) const {
    auto it = named_.find(name);
    if (it == named_.end()) return false;
    if (out) *out = it->second;
    return true;
}

// The settings file comes only from the DocPropFileName named value, and only when
// IsAllowedSettingsFilePath accepts it.
bool CPreservation::GetSettingsFilePath(std::u16string* path) const {
    std::u16string file;
    if (!GetNamedValue(u"DocPropFileName", &file) || file.empty()) return false;
    if (!IsAllowedSettingsFilePath(file)) return false;
    if (path) *path = file;
    return true;
}

bool CPreservation::LoadFromFile(const std::u16string& section, const char* name, std::u16string* out) {
    return LoadFromFileOrUser(section, name, out);
}

// Reads the value from the file section, where the key and, unless the value is raw text, the
// value are hex-encoded; the buffer is sized from the file size, capped at 4M characters, and the
// "NoData" default marks a missing key. With no file, an empty file or a missing key, it falls
// back to the user key, then printer data, then the default.
bool CPreservation::LoadFromFileOrUser(const std::u16string& section, const char* name, std::u16string* out) {
    std::u16string path;
    if (name && out && GetSettingsFilePath(&path)) {
        DWORD size = GetFileSizeByName(path);
        if (size != 0) {
            if (size > kMaxFileValueChars) size = kMaxFileValueChars;
            std::u16string buffer(size, u'\0');
            const std::u16string key = WideToHexString(Utf8ToWide(name));
            DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"NoData", buffer.data(), size,
                                               path.c_str());
            // The copy is bounded by the buffer even if the reported length exceeds it.
            std::u16string text(buffer.data(), std::min<DWORD>(n, size));
            if (text != u"NoData") {
                CFeatureOnDevmode* value = FindValue(name);
                *out = value && value->IsRawText() ? text : HexStringToWide(text);
                return true;
            }
        }
    }
    return LoadFromUser(section, name, out);
}

bool CPreservation::LoadFromUser(const std::u16string& subKey, const char* name, std::u16string* out) {
    if (!name || !out) return false;
    if (GetPrinterUserString(printer_, subKey, Utf8ToWide(name), out)) return true;
    // Printer data comes only after the user key, and the value's default after both.
    return LoadFromPrinterData(subKey, name, out);
}

bool CPreservation::LoadFromUserOrDefault(const std::u16string& subKey, const char* name, std::u16string* out) {
    if (!name || !out) return false;
    if (GetPrinterUserString(printer_, subKey, Utf8ToWide(name), out)) return true;
    return GetDefaultValue(name, out);
}

bool CPreservation::LoadFromPrinterData(const std::u16string& subKey, const char* name, std::u16string* out) {
    if (!name || !out) return false;
    if (GetPrinterDataString(printer_, subKey, Utf8ToWide(name), out)) return true;
    return GetDefaultValue(name, out);
}

// Uses the value object's current text as the default and sets originMark_ to 0, which LoadEntry
// then records as the value's state.
bool CPreservation::GetDefaultValue(const char* name, std::u16string* out) {
    CFeatureOnDevmode* value = FindValue(name);
    if (!value || !out) return false;
    std::string text;
    value->GetValueText(&text);
    *out = Utf8ToWide(text);
    originMark_ = 0;
    return true;
}

bool CPreservation::Reserved37() { return false; }

bool CPreservation::SaveToFile(const std::u16string& section, const char* name, const std::u16string& value) {
    std::u16string path;
    if (!name || !GetSettingsFilePath(&path)) return false;
    CFeatureOnDevmode* object = FindValue(name);
    const std::u16string key = WideToHexString(Utf8ToWide(name));
    // Hex-encodes key and value the same way LoadFromFileOrUser decodes them; raw-text values are
    // written as given.
    const std::u16string text = object && object->IsRawText() ? value : WideToHexString(value);
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), text.c_str(), path.c_str()) != FALSE;
}

bool CPreservation::SaveToUser(const std::u16string& subKey, const char* name, const std::u16string& value) {
    if (!name) return false;
    return SetPrinterUserString(printer_, subKey, Utf8ToWide(name), value);
}

bool CPreservation::SaveToPrinterData(const std::u16string& subKey, const char* name, const std::u16string& value) {
    if (!name) return false;
    return SetPrinterDataString(printer_, subKey, Utf8ToWide(name), value);
}

bool CPreservation::LoadEntry(DWORD mode, const char* name, CFeatureOnDevmode* value) {
    if (!value) return false;
    std::string text;
    if (!LoadValue(mode, name, &text)) return false;
    // A nonzero origin mark becomes 1, while a zero mark such as GetDefaultValue leaves stays 0;
    // the mark is stored as the value's state after a successful write.
    if (originMark_ != 0) originMark_ = 1;
    if (value->IsProtected()) text = DecodeProtectedString(text);
    if (!WriteEntryValue(area_, value, text.c_str())) return false;
    value->SetState(originMark_);
    return true;
}

// ---- the router ------------------------------------------------------------------------------

namespace {

// Store modes by settings context; rows are contexts 0 to 7, columns store indexes 0 to 8.
constexpr BYTE kSaveModes[8][kStoreCount] = {
    {7, 0, 7, 1, 7, 7, 7, 6, 6}, {7, 7, 0, 7, 7, 0, 7, 6, 6}, {7, 7, 1, 7, 7, 1, 7, 6, 6},
    {7, 7, 1, 7, 7, 4, 7, 6, 6}, {7, 7, 7, 7, 1, 7, 7, 6, 6}, {2, 7, 7, 7, 7, 2, 7, 7, 7},
    {7, 7, 7, 7, 7, 4, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7, 6, 6},
};
// Same layout as kSaveModes but for contexts 0 to 6 only.
constexpr BYTE kLoadModes[7][kStoreCount] = {
    {7, 0, 1, 1, 1, 7, 7, 6, 6}, {7, 0, 0, 1, 1, 0, 7, 6, 6}, {7, 0, 1, 1, 1, 1, 7, 6, 6},
    {7, 0, 1, 1, 1, 4, 7, 6, 6}, {7, 0, 1, 1, 1, 4, 7, 6, 6}, {2, 7, 7, 7, 7, 2, 7, 7, 7},
    {7, 7, 7, 7, 7, 4, 7, 7, 7},
};

}  // namespace

DWORD CPrinterDriverSettings::SaveModeFor(int context, DWORD store) {
    // An out-of-range store or context gives kStoreModeMemory; context 0 with store 1 gives mode
    // 0.
    if (store >= kStoreCount || context < 0 || context > 7) return kStoreModeMemory;
    return kSaveModes[context][store];
}

DWORD CPrinterDriverSettings::LoadModeFor(int context, DWORD store) {
    // Context 7 is valid for saving but falls to kStoreModeMemory here.
    if (store >= kStoreCount || context < 0 || context > 6) return kStoreModeMemory;
    return kLoadModes[context][store];
}

CPrinterDriverSettings::CPrinterDriverSettings(CDeviceDescription_PlugIn* description, HANDLE printer,
                                               PrivateDevmode* privateDevmode) {
    stores_[kStoreDevmode] = new CPreservation_Devmode();
    stores_[kStorePrinterData] = new CPreservation_PrinterData_PS();
    stores_[kStoreUserInfoDocProp] = new CPreservation_UserInfo_DocProp();
    stores_[kStoreUserInfoPrnProp] = new CPreservation_UserInfo_UserOnly();
    stores_[kStoreUserInfoPopUp] = new CPreservation_UserInfo_UserOnly();
    stores_[kStoreNonDev] = new CPreservation_NonDev();
    stores_[kStoreTemp] = new CPreservation_Temp();
    stores_[kStoreDeviceOptions] = new CPreservation_UserDriverSettings(true);
    stores_[kStoreDeviceCommunication] = new CPreservation_UserDriverSettings(false);

    // Every store is built with writeCache set, so computed layouts go to the cache for later
    // constructions.
    for (DWORD i = 0; i < kStoreCount; ++i) {
        const RoutingRow& row = kRoutingTable[i];
        stores_[i]->Build(description, printer, row.dataType, row.featureType, row.featureProperty, true);
    }
    // The loop skips slot 0, the devmode store, which gets its area from SetPrivateDevmode or from
    // a devmode passed to GetOption or SetOption; every other store gets a zeroed owned block of
    // its computed size.
    for (DWORD i = 1; i < kStoreCount; ++i) {
        const DWORD size = stores_[i]->GetValueSize();
        stores_[i]->SetBuffer(blocks_[i].Allocate(size), size);
    }
    // Runs after every store has read or written its cache records.
    if (description && printer) CFeatureDataCache::UpdateFeatureDataCacheId(printer, description->GetContentHash());
    SetPrivateDevmode(privateDevmode);
}

CPrinterDriverSettings::~CPrinterDriverSettings() {
    for (CPreservation*& store : stores_) {
        if (store) store->Clear();
        delete store;
        store = nullptr;
    }
}

void CPrinterDriverSettings::SetPrivateDevmode(PrivateDevmode* privateDevmode) {
    if (!privateDevmode) return;
    CPreservation* store = stores_[kStoreDevmode];
    // With a header of H bytes and a 20-byte layout, the size word must be at least H+20; a
    // smaller area leaves the store's earlier buffer unchanged.
    const uint64_t needed = uint64_t(kPrivateDevmodeHeaderSize) + store->GetValueSize();
    // The area's own size word bounds what the store may touch.
    if (privateDevmode->size < needed) return;
    BYTE* values = reinterpret_cast<BYTE*>(privateDevmode) + kPrivateDevmodeHeaderSize;
    blocks_[kStoreDevmode].Attach(values, store->GetValueSize());
    store->SetBuffer(values, store->GetValueSize());
}

// Every store except the devmode one, and any call without a devmode, gets nullptr, meaning its
// own buffer. For the devmode store the private part must hold header plus layout within both the
// given size and its own size word; on failure callers skip the devmode store for that call.
bool CPrinterDriverSettings::ResolveBuffer(DEVMODEW* devmode, DWORD size, DWORD store, BYTE** area) {
    if (!area) return false;
    *area = nullptr;
    if (!devmode || store != kStoreDevmode) return true;
    PrivateDevmode* part = FindPrivateDevmode(devmode, size, GetProcessCoreKind());
    if (!part) return false;
    const uint64_t start = reinterpret_cast<BYTE*>(part) - reinterpret_cast<BYTE*>(devmode);
    const uint64_t needed = uint64_t(kPrivateDevmodeHeaderSize) + stores_[kStoreDevmode]->GetValueSize();
    if (start + needed > size || part->size < needed) return false;
    *area = reinterpret_cast<BYTE*>(part) + kPrivateDevmodeHeaderSize;
    return true;
}

HRESULT CPrinterDriverSettings::GetOption(DEVMODEW* devmode, DWORD size, const char* name, const char** text) {
    // Stores are tried in index order, so a name present in two stores is read from the lower
    // index.
    for (DWORD i = 0; i < kStoreCount; ++i) {
        BYTE* area = nullptr;
        if (!ResolveBuffer(devmode, size, i, &area)) continue;
        if (stores_[i]->GetFeatureValue(area, name, text) >= 0) return S_OK;
    }
    return E_FAIL;
}

HRESULT CPrinterDriverSettings::SetOption(DEVMODEW* devmode, DWORD size, const char* name, const char* text) {
    for (DWORD i = 0; i < kStoreCount; ++i) {
        BYTE* area = nullptr;
        if (!ResolveBuffer(devmode, size, i, &area)) continue;
        // A store whose write fails passes the name on to the next store; the first success's
        // HRESULT is returned.
        HRESULT hr = stores_[i]->SetFeatureValue(area, name, text);
        if (hr >= 0) return hr;
    }
    return E_FAIL;
}

HRESULT CPrinterDriverSettings::GetFeatureData(const char* name, void* buffer, DWORD* size) {
    for (CPreservation* store : stores_) {
        const char* text = nullptr;
        // Reads from the stores' own buffers only and returns HexStringToBytes's result for the
        // first store holding text.
        if (store->GetFeatureValue(nullptr, name, &text) >= 0 && text)
            return HexStringToBytes(text, static_cast<uint8_t*>(buffer), size);
    }
    return E_FAIL;
}

HRESULT CPrinterDriverSettings::SetFeatureData(const char* name, const void* bytes, DWORD length) {
    if (!bytes && length) return E_FAIL;
    // Bytes are stored as hex text, two digits per byte; a null pointer with zero length gives an
    // empty string.
    const std::string hex = BytesToHexString(static_cast<const uint8_t*>(bytes), length);
    for (CPreservation* store : stores_) {
        HRESULT hr = store->SetFeatureValue(nullptr, name, hex.c_str());
        if (hr >= 0) return hr;
    }
    return E_FAIL;
}

void CPrinterDriverSettings::CopyNamedValues(bool loading) {
    const char* text = nullptr;
    // SettingName goes from the temporary store to the devmode and non-devmode stores,
    // DocPropFileName from devmode to non-devmode, where GetSettingsFilePath reads it, and
    // PrinterPreference only when loading.
    if (stores_[kStoreTemp]->GetFeatureValue(nullptr, "SettingName", &text) >= 0 && text) {
        stores_[kStoreDevmode]->SetNamedValue(u"SettingName", Utf8ToWide(text));
        stores_[kStoreNonDev]->SetNamedValue(u"SettingName", Utf8ToWide(text));
    }
    text = nullptr;
    if (stores_[kStoreDevmode]->GetFeatureValue(nullptr, "DocPropFileName", &text) >= 0 && text)
        stores_[kStoreNonDev]->SetNamedValue(u"DocPropFileName", Utf8ToWide(text));
    text = nullptr;
    if (loading && stores_[kStoreDevmode]->GetFeatureValue(nullptr, "PrinterPreference", &text) >= 0 && text)
        stores_[kStoreNonDev]->SetNamedValue(u"PrinterPreference", Utf8ToWide(text));
}

bool CPrinterDriverSettings::SaveSettings(HANDLE printer, int context) {
    CopyNamedValues(false);
    for (DWORD i = 0; i < kStoreCount; ++i) {
        // Only stores from kStoreDeviceOptions onward get the context before their Save.
        if (i >= kStoreDeviceOptions) stores_[i]->SetContext(static_cast<DWORD>(context));
        stores_[i]->Save(printer, SaveModeFor(context, i));
    }
    // Returns true whatever the stores did, since Save reports no result.
    return true;
}

bool CPrinterDriverSettings::LoadSettings(HANDLE printer, int context) {
    CopyNamedValues(true);
    for (DWORD i = 0; i < kStoreCount; ++i) {
        if (i >= kStoreDeviceOptions) stores_[i]->SetContext(static_cast<DWORD>(context));
        // Each store receives its mode and context; values are fetched later on demand.
        stores_[i]->Load(printer, LoadModeFor(context, i), static_cast<DWORD>(context));
    }
    return true;
}

int CPrinterDriverSettings::GetStoredValueState(int store, const char* name) {
    // An out-of-range store gives kValueNotLoaded, as GetValueState does for an unknown name.
    if (store < 0 || store >= static_cast<int>(kStoreCount)) return kValueNotLoaded;
    return static_cast<int>(stores_[store]->GetValueState(name));
}

DWORD CPrinterDriverSettings::FindStoreOf(const char* name) const {
    // Searches in the same order GetOption uses and gives kNoStore when no store holds the name.
    for (DWORD i = 0; i < kStoreCount; ++i)
        if (stores_[i]->FindValue(name)) return i;
    return kNoStore;
}

}  // namespace Kwpf
