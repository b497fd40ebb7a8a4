/*
 * Reads printer customisation settings from a printer description, reached through manager_ when
 * present and otherwise lite_. CCustomizeInfo's predicates all rest on GetAttribute: the feature's
 * customize flag is parsed into a CCustomizeState, and the preset default is compared with a
 * value. CDriverCustomizeInfo decides once whether the driver is customised, from description
 * keywords or else from stored printer data, and caches the answer in value_ and loaded_.
 * CDevmodeEmulationCfg::Load must run before its other methods, which return kMissing or the key
 * unchanged without a table. Load builds a six-item DmeTable from kItems defaults and then
 * overrides it from the profile section "DME,<mode>".
 */
#include "description/customize.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <memory>
#include <new>

#include "model/datamgr.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/files.h"
#include "win/profile.h"

namespace Kwpf {

// ---- feature customisation --------------------------------------------------------------

void CCustomizeState::Parse(const std::string& text) {
    // "NotChange" sets bit 4 as well as bit 2, so a not-changeable feature also carries the
    // default-option bit. "None" replaces all bits with 1, and any other text leaves flags_
    // unchanged.
    if (text == "DefaultOption") flags_ |= 2;
    else if (text == "NotChange") flags_ |= 6;
    else if (text == "None") flags_ = 1;
}

HRESULT CCustomizeInfo::GetAttribute(const std::string& feature, const std::string& attribute,
                                     std::vector<std::string>* values) {
    // manager_ takes priority. lite_ is asked with the keyword "*DefaultOption:" in place of
    // "DefaultOption", while other attribute names pass through unchanged. Without either source
    // the call fails with E_FAIL.
    if (manager_) return manager_->GetFeatureAttributeList(feature, attribute, values);
    if (lite_) return lite_->GetFeatureKeywordList(feature, attribute == "DefaultOption" ? "*DefaultOption:" : attribute,
                                                   values);
    return E_FAIL;
}

bool CCustomizeInfo::GetCustomizeFlag(const std::string& feature, std::string* text) {
    std::vector<std::string> values;
    // Any result other than 0 counts as failure, success codes included. Only the first returned
    // value is used.
    if (GetAttribute(feature, "*CustomizeFlag:", &values) != 0 || values.empty()) return false;
    if (text) *text = values[0];
    return true;
}

bool CCustomizeInfo::GetCustomizedDefault(const std::string& feature, std::string* text) {
    std::vector<std::string> values;
    if (GetAttribute(feature, "DefaultOption", &values) != 0 || values.empty()) return false;
    if (text) *text = values[0];
    return true;
}

bool CCustomizeInfo::GetCustomizeState(const std::string& feature, CCustomizeState* state) {
    std::string flag;
    if (!GetCustomizeFlag(feature, &flag)) return false;
    if (state) state->Parse(flag);
    return true;
}

bool CCustomizeInfo::IsNotChangeable(const std::string& feature) {
    CCustomizeState state;
    return GetCustomizeState(feature, &state) && state.IsNotChangeable();
}

bool CCustomizeInfo::HasCustomizedDefault(const std::string& feature) {
    CCustomizeState state;
    return GetCustomizeState(feature, &state) && state.HasCustomizedDefault();
}

bool CCustomizeInfo::IsFixedToValue(const std::string& feature, const std::string& value) {
    std::string preset;
    return IsNotChangeable(feature) && GetCustomizedDefault(feature, &preset) && preset == value;
}

bool CCustomizeInfo::IsCurrentCustomizedDefault(const std::string& feature, const std::string& value) {
    std::string preset, current;
    if (!GetCustomizedDefault(feature, &preset) || preset != value) return false;
    // The current value comes only from manager_, so with just lite_ this is always false.
    if (!manager_ || manager_->GetFeatureValue(feature, &current) != 0) return false;
    return current == value;
}

// ---- driver customisation ---------------------------------------------------------------

bool CDriverCustomizeInfo::ReadFromDescription() {
    if (!manager_ && !lite_) return false;
    // Chooses the source with the same manager_-before-lite_ priority as GetAttribute. Only a zero
    // result counts as success.
    auto global = [&](const char* keyword, std::string* text) {
        return (manager_ ? manager_->GetGlobalAttribute(keyword, text) : lite_->GetGlobalKeyword(keyword, text)) == 0;
    };
    std::string text;
    // A non-empty *PDCTID: gives 1, otherwise *CustomizedDriver: equal to "True" gives 2,
    // otherwise 0. text.clear() makes the second test compare only what the second lookup wrote.
    // The method returns true whenever a source exists, even if neither keyword is found.
    if (global("*PDCTID:", &text) && !text.empty()) value_ = 1;
    else if (text.clear(), global("*CustomizedDriver:", &text) && text == "True") value_ = 2;
    else value_ = 0;
    return true;
}

bool CDriverCustomizeInfo::Load() {
    // The stored printer-data value is used only when there is no description source. If that read
    // also fails, loaded_ stays 0 and the next query tries again.
    if (!ReadFromDescription()) {
        DWORD stored = 0;
        if (!GetPrinterDataDword(printer_, u"", u"CustomizedDriver", &stored)) return false;
        value_ = stored;
    }
    loaded_ = 1;
    return true;
}

bool CDriverCustomizeInfo::IsCustomizedDriver(bool* loaded) {
    // Load's result is ignored here. The caller learns through *loaded whether a value exists, and
    // an unloaded state always answers false.
    if (!loaded_) Load();
    if (loaded) *loaded = loaded_ != 0;
    return loaded_ && value_ != 0;
}

bool CDriverCustomizeInfo::WriteCustomizedDriverFlag() {
    if (!loaded_ && !Load()) return false;
    // Writes back the cached value_ under the empty key, for example 1 when the description had
    // *PDCTID:.
    return SetPrinterDataDword(printer_, u"", u"CustomizedDriver", value_);
}

// ---- device-mode emulation --------------------------------------------------------------

namespace {

struct NameValue {
    const char* name;
    uint32_t value;
};

// Masks named after the DEVMODE dmFields flags. Load gives each one a mapping whose key starts at
// 0, and a line "fields.<NAME>=1" or "=2" later sets that key so ComputeDmFields clears or sets
// the mask.
constexpr NameValue kFieldNames[] = {
    {"ORIENTATION", 0x1},     {"PAPERSIZE", 0x2},     {"PAPERLENGTH", 0x4},  {"PAPERWIDTH", 0x8},
    {"SCALE", 0x10},          {"COPIES", 0x100},      {"DEFAULTSOURCE", 0x200}, {"PRINTQUALITY", 0x400},
    {"COLOR", 0x800},         {"DUPLEX", 0x1000},     {"YRESOLUTION", 0x2000}, {"TTOPTION", 0x4000},
    {"COLLATE", 0x8000},      {"FORMNAME", 0x10000},  {"ICMMETHOD", 0x800000}, {"ICMINTENT", 0x1000000},
    {"MEDIATYPE", 0x2000000}, {"DITHERTYPE", 0x4000000},
};
// The collate item starts with the identity mappings {1,1} and {0,0}. These names let a section
// remap either side.
constexpr NameValue kCollateNames[] = {{"COLLATE_TRUE", 1}, {"COLLATE_FALSE", 0}};
// Names for "bin.<NAME>=<number>" lines. Each value also starts as an identity mapping for the bin
// item.
constexpr NameValue kBinNames[] = {
    {"AUTO", 7},          {"TRAY1", 1},           {"TRAY2", 3},           {"TRAY3", 2},
    {"TRAY4", 0x101},     {"PRINTER", 0x103},     {"MANUAL", 4},          {"MANUAL_CONFIRM", 0x104},
    {"LARGECAPACITY", 11}, {"LARGECAPACITY2", 0x10C}, {"TRAY3_LARGE", 0x105}, {"TRAY4_LARGE", 0x106},
    {"INTERPORSER", 0x108}, {"TRAY2-1", 0x109},   {"TRAY2-2", 0x10A},     {"TRAY2-3", 0x10B},
    {"TRAY1_LCASSETTE", 0x10D}, {"TRAY2_LCASSETTE", 0x10E}, {"TRAY1_LARGE", 0x110}, {"TRAY2_LARGE", 0x10F},
};
constexpr NameValue kMediaNames[] = {
    {"PAPER_NORMAL", 0x201},  {"PAPER_THICK", 0x202},   {"PAPER_SUPERTHICK", 0x203},
    {"PAPER_OHP", 0x204},     {"PAPER_DEFINE1", 0x20E}, {"PAPER_DEFINE2", 0x20F},
    {"PAPER_DEFINE3", 0x210}, {"PAPER_DEFINE4", 0x211}, {"PAPER_DEFINE5", 0x212},
};
// Pairs in the order {value, key}, loaded when bin.WindowsValue=1. For example {1,14} makes key 14
// map to 1, and pairs whose halves differ are marked changed.
constexpr uint32_t kWindowsBins[][2] = {
    {7, 7},     {1, 14},    {1, 8},     {1, 9},     {3, 3},     {2, 2},     {257, 257}, {259, 259}, {4, 4},
    {4, 5},     {4, 6},     {4, 11},    {4, 10},    {260, 260}, {11, 11},   {268, 268}, {261, 261}, {262, 262},
    {264, 264}, {265, 265}, {266, 266}, {267, 267}, {269, 269}, {270, 270}, {272, 272}, {271, 271},
};
// Also {value, key}. For example {513,1} makes media key 1 map to 513.
constexpr uint32_t kWindowsMedia[][2] = {{513, 1},  {514, 3},  {515, 2},  {516, 2}, {526, 13},
                                         {527, 14}, {528, 15}, {529, 16}, {530, 17}};

// The bool members choose which "<name>.<key>=" lines Load reads for an item, and the init members
// are its starting values. Load pairs kItems[i] with table_->items[i], so row order is the item
// index used by every getter.
struct ItemSpec {
    uint16_t id;
    const char* name;
    bool merge, mode, defaultKey, windowsValue;
    uint16_t initMerge, initDefault, initMode, initWindows;
    const NameValue* names;
    size_t nameCount;
};
constexpr ItemSpec kItems[6] = {
    {6, "fields", false, false, false, false, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, kFieldNames, std::size(kFieldNames)},
    {18, "collate", true, false, true, false, 1, 0, 0xFFFF, 0xFFFF, kCollateNames, std::size(kCollateNames)},
    {14, "resolution", true, true, true, false, 1, 0, 0, 0xFFFF, nullptr, 0},
    {13, "bin", true, false, true, true, 1, 0, 0xFFFF, 0, kBinNames, std::size(kBinNames)},
    {24, "media", true, false, true, true, 0, 0, 0xFFFF, 0, kMediaNames, std::size(kMediaNames)},
    {15, "color", false, true, false, false, 0xFFFF, 0xFFFF, 0, 0xFFFF, nullptr, 0},
};

// Compares case-insensitively by folding ASCII capitals only. Bytes outside A–Z must match
// exactly.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// "0x" with hex digits, or decimal digits; false for anything else.
bool ParseNumber(const std::string& text, uint32_t* out) {
    uint64_t v = 0;
    size_t i = 0;
    int base = 10;
    // Needs at least one digit after "0x". "0x" alone stays base 10 and then fails on the 'x'.
    // Empty text fails at the size check, and signs or spaces fail as non-digits.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Keeps only the low 32 bits at each step, so "4294967297" yields 1 and "0x1F" yields 31.
        v = (v * base + d) & 0xFFFFFFFFull;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Values of the lines "<item>.<key>=<number>" in section order.
std::vector<uint32_t> LineValues(const std::vector<std::string>& lines, const std::string& item,
                                 const std::string& key) {
    // The prefix is matched case-insensitively and the line must hold something after '='. Values
    // that do not parse are skipped. Callers take back(), so the last valid line wins.
    std::string prefix = item + "." + key + "=";
    std::vector<uint32_t> found;
    for (const auto& line : lines) {
        if (line.size() <= prefix.size() || !StartsWithNoCase(line, prefix)) continue;
        uint32_t v = 0;
        if (ParseNumber(line.substr(prefix.size()), &v)) found.push_back(v);
    }
    return found;
}

}  // namespace

void CDevmodeEmulationCfg::Free() {
    delete table_;
    table_ = nullptr;
}

int CDevmodeEmulationCfg::Load(const std::u16string& path, int mode) {
    Free();
    // Free runs first, so a failed Load never leaves an old table behind. An empty path, a missing
    // file or an unknown size all give kMissing.
    if (path.empty() || !FileExists(path)) return kMissing;
    DWORD fileSize = GetFileSizeByName(path);
    if (fileSize == INVALID_FILE_SIZE) return kMissing;
    table_ = new (std::nothrow) DmeTable();
    if (!table_) return kNoMemory;
    for (int i = 0; i < 6; ++i) {
        const ItemSpec& s = kItems[i];
        DmeItem& it = table_->items[i];
        it.id = s.id;
        it.merge = s.initMerge;
        it.defaultValue = s.initDefault;
        it.mode = s.initMode;
        it.windowsValue = s.initWindows;
        // Default mappings are stored as {value, key, changed}. Fields get {mask, 0}, while bin
        // and media get identity pairs. None are marked changed, so MapValue still finds them in
        // its second pass.
        if (i == kItemFields || i == kItemBin || i == kItemMedia)
            for (size_t n = 0; n < s.nameCount; ++n) it.mappings.push_back({s.names[n].value, i == kItemFields ? 0 : s.names[n].value, 0});
        if (i == kItemCollate) it.mappings = {{1, 1, 0}, {0, 0, 0}};
    }

    char name[64];
    // For example mode 3 gives the section name "DME,3".
    std::snprintf(name, sizeof name, "%s,%d", "DME", mode);
    std::u16string section = Utf8ToWide(name);
    // The buffer of twice the file size plus 2 bytes, in characters.
    std::vector<WCHAR> buffer(static_cast<size_t>(fileSize) + 1, 0);
    DWORD got = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    // The names come back as NUL-terminated strings ended by an empty one. The scan stops at the
    // returned count, the buffer end or that empty string, and matches the name
    // case-insensitively.
    for (size_t at = 0; at < got && at < buffer.size() && buffer[at];) {
        std::u16string one(buffer.data() + at);
        at += one.size() + 1;
        if (CompareTextNoCaseW(one.c_str(), section.c_str()) == 0) table_->sectionFound = 1;
    }
    // Without the section, Load still succeeds with the defaults only. sectionFound records which
    // case happened.
    if (!table_->sectionFound) return kOk;

    std::fill(buffer.begin(), buffer.end(), 0);
    // The zeroed buffer is reused to read the section's "key=value" lines in file order.
    got = GetPrivateProfileSectionW(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    std::vector<std::string> lines;
    for (size_t at = 0; at < got && at < buffer.size() && buffer[at];) {
        std::u16string one(buffer.data() + at);
        at += one.size() + 1;
        lines.push_back(WideToUtf8(one));
    }

    for (int i = 0; i < 6; ++i) {
        const ItemSpec& s = kItems[i];
        DmeItem& it = table_->items[i];
        // Only the last valid line for a key counts, and it is truncated to 16 bits.
        auto last = [&](const char* key, uint16_t* field) {
            auto v = LineValues(lines, s.name, key);
            if (!v.empty()) *field = static_cast<uint16_t>(v.back());
        };
        if (s.merge) last("merge", &it.merge);
        if (s.mode) last("mode", &it.mode);
        if (s.defaultKey) last("default", &it.defaultValue);
        if (s.windowsValue) last("WindowsValue", &it.windowsValue);
        // WindowsValue=1 swaps the identity defaults for the fixed Windows table. This happens
        // before the per-name lines below, so those lines can still override entries.
        if (it.windowsValue == 1 && (i == kItemBin || i == kItemMedia)) {
            it.mappings.clear();
            if (i == kItemBin)
                for (auto& p : kWindowsBins) it.mappings.push_back({p[0], p[1], static_cast<uint8_t>(p[0] != p[1])});
            else
                for (auto& p : kWindowsMedia) it.mappings.push_back({p[0], p[1], static_cast<uint8_t>(p[0] != p[1])});
        }
        // A "<item>.<NAME>=n" line sets the key of the mapping whose value is that name's value.
        // For example "collate.COLLATE_TRUE=0" turns {1,1} into {1,0,changed}, so MapValue maps 0
        // to 1.
        if (i == kItemFields || i == kItemCollate) {
            for (size_t n = 0; n < s.nameCount; ++n) {
                auto v = LineValues(lines, s.name, s.names[n].name);
                if (v.empty()) continue;
                for (auto& m : it.mappings)
                    if (m.value == s.names[n].value) {
                        m.key = v.back();
                        m.changed = m.key != m.value;
                        break;
                    }
            }
        } else if (i == kItemBin || i == kItemMedia) {
            // Every matching line applies in file order, and the number is the key. An existing
            // mapping with that key takes the name's value, otherwise a new one is appended. For
            // example "bin.TRAY2=5" adds {3,5,changed}, since 5 is no default key.
            for (const auto& line : lines) {
                for (size_t n = 0; n < s.nameCount; ++n) {
                    std::string prefix = std::string(s.name) + "." + s.names[n].name + "=";
                    if (line.size() <= prefix.size() || !StartsWithNoCase(line, prefix)) continue;
                    uint32_t number = 0;
                    if (!ParseNumber(line.substr(prefix.size()), &number)) continue;
                    uint32_t value = s.names[n].value;
                    bool set = false;
                    for (auto& m : it.mappings)
                        if (m.key == number) {
                            m.value = value;
                            m.changed = m.key != m.value;
                            set = true;
                            break;
                        }
                    if (!set) it.mappings.push_back({value, number, static_cast<uint8_t>(number != value)});
                }
            }
        }
    }
    // A "formdb.mode=" line sets formDbMode from the last valid value, truncated to a byte.
    auto formdb = LineValues(lines, "formdb", "mode");
    if (!formdb.empty()) table_->formDbMode = static_cast<uint8_t>(formdb.back());
    return kOk;
}

// Returns the item's merge value, and only for indexes 1 through 4. A missing table or output
// pointer gives kMissing, and any other index gives kNotAllowed.
int CDevmodeEmulationCfg::GetItemMode(int index, uint16_t* out) const {
    if (!table_ || !out) return kMissing;
    if (index < 1 || index > 4) return kNotAllowed;
    *out = table_->items[index].merge;
    return kOk;
}

// Returns the item's mode value, and only for indexes 2 and 5.
int CDevmodeEmulationCfg::GetItemDefault(int index, uint16_t* out) const {
    if (!table_ || !out) return kMissing;
    if (index != 2 && index != 5) return kNotAllowed;
    *out = table_->items[index].mode;
    return kOk;
}

// Changed mappings are searched first, so an override beats an identity pair with the same key.
// Next any mapping with that key is used. Failing both, the result is a non-zero defaultValue,
// else the key itself. Without a table or with an index outside 0–5, the key comes back unchanged.
uint32_t CDevmodeEmulationCfg::MapValue(int index, uint32_t key) const {
    if (!table_ || index < 0 || index > 5) return key;
    const DmeItem& it = table_->items[index];
    for (const auto& m : it.mappings)
        if (m.changed && m.key == key) return m.value;
    for (const auto& m : it.mappings)
        if (m.key == key) return m.value;
    return it.defaultValue != 0 ? it.defaultValue : key;
}

int CDevmodeEmulationCfg::ApplyToDevmode(DEVMODEW* devmode) const {
    if (!table_ || !devmode) return kMissing;
    // Collate and bin values pass through uint16_t and are stored back as SHORT. Media is mapped
    // at full width.
    devmode->dmCollate = static_cast<SHORT>(MapValue(kItemCollate, static_cast<uint16_t>(devmode->dmCollate)));
    devmode->dmDefaultSource =
        static_cast<SHORT>(MapValue(kItemBin, static_cast<uint16_t>(devmode->dmDefaultSource)));
    devmode->dmMediaType = MapValue(kItemMedia, devmode->dmMediaType);
    return kOk;
}

// Fields mappings with key 1 clear their mask and key 2 sets it. Merge 2 derives bit 0x8000 from
// the mapped collate value, and the initial 0xFFFF leaves it alone. Example with collate.merge=2
// and other defaults: dmFields 0x8200 with collate 1 gives 0x200. Resolution merge 1 then adds
// 0x2400, bin merge 1 keeps 0x200 and media merge 0 clears 0x2000000, for 0x2600.
int CDevmodeEmulationCfg::ComputeDmFields(DWORD dmFields, int collate, DWORD* out) const {
    if (!table_ || !out) return kMissing;
    DWORD f = dmFields;
    for (const auto& m : table_->items[kItemFields].mappings) {
        if (m.key == 1) f &= ~m.value;
        else if (m.key == 2) f |= m.value;
    }
    uint16_t merge = table_->items[kItemCollate].merge;
    uint32_t mapped = MapValue(kItemCollate, static_cast<uint32_t>(collate));
    if (merge == 2) f = mapped != 0 ? (f & ~0x8000u) : (f | 0x8000u);
    else if (merge == 1) f |= 0x8000u;
    else if (merge == 0) f &= ~0x8000u;
    const std::pair<int, DWORD> rest[] = {{kItemResolution, 0x2400u}, {kItemBin, 0x200u}, {kItemMedia, 0x2000000u}};
    for (auto [index, bits] : rest) {
        if (table_->items[index].merge == 1) f |= bits;
        else f &= ~bits;
    }
    *out = f;
    return kOk;
}

// Only collate, bin and media are allowed. The list holds flat value-then-key pairs for changed
// mappings, and count is the number of pairs. The caller owns the new[] array. With no changes the
// result is kOk, count 0 and a null list.
int CDevmodeEmulationCfg::GetWindowsValueList(int index, DWORD* count, uint32_t** list) const {
    if (!table_ || !count || !list) return kMissing;
    if (index != kItemCollate && index != kItemBin && index != kItemMedia) return kNotAllowed;
    *count = 0;
    *list = nullptr;
    std::vector<uint32_t> pairs;
    for (const auto& m : table_->items[index].mappings)
        if (m.changed) {
            pairs.push_back(m.value);
            pairs.push_back(m.key);
        }
    if (pairs.empty()) return kOk;
    uint32_t* out = new (std::nothrow) uint32_t[pairs.size()];
    if (!out) return kNoMemory;
    std::copy(pairs.begin(), pairs.end(), out);
    *list = out;
    *count = static_cast<DWORD>(pairs.size() / 2);
    return kOk;
}

}  // namespace Kwpf
