/*
 * Answers keyword queries over a compiled description image. Nodes sit in a flat array, and index
 * 0 means "none". A node's children form a consecutive run that starts at its firstChild and ends
 * at the array end or at the first node whose keyword index is 0; the top level starts at 1. The
 * bin class scans such runs, compares the stored 16-bit hashes before the strings, and caches
 * value lists per run plus an index of top-level "*Feature:" entries. CDXDAccess wraps these calls
 * with std::string types. CDDAttribute is a cursor on one node that can also turn
 * "RESDLL.<option>.<id>" values into strings loaded from the libraries that option names.
 */
#include "description/dxddescription.h"

#include <atomic>
#include <cstring>

#include "description/dxdimage.h"
#include "description/resource.h"
#include "util/kwfile.h"
#include "util/utilities.h"

namespace Kwpf {

namespace {

// The answer for a keyword without entries; never written through.
const char* gEmptyList[1] = {nullptr};

constexpr char kFeatureKeyword[] = "*Feature:";

}  // namespace

// ---- base --------------------------------------------------------------------------------

HRESULT CDeviceDescription_PlugIn::FindNodes(const DxdNodeRef*, const char*, std::vector<DxdNodeRef>*) { return 0; }
// Base defaults return null; the compiled description overrides them.
const char* CDeviceDescription_PlugIn::GetTextByIndex(uint32_t) { return nullptr; }
const char* CDeviceDescription_PlugIn::GetNodeValue(const DxdNodeRef*) { return nullptr; }

// Splits on '(' ',' ')' and trims spaces and newlines from each piece, appending to the list
// without clearing it. For example "A, B": the first pass finds ',' at 1 and keeps "A"; the next
// starts at 2, skips the blank, finds no delimiter and keeps "B". Returns false only for null
// text.
bool CDeviceDescription_PlugIn::SplitValueList(const char* text, std::vector<std::string>* list) {
    if (!text) return false;
    const std::string s = text;
    constexpr auto npos = std::string::npos;
    const char* blanks = " \n";
    const char* delimiters = "(,)";
    size_t i = 0;
    while (i < s.size()) {
        size_t a = s.find_first_not_of(blanks, i);
        if (a == npos) a = i;
        size_t j = s.find_first_of(delimiters, a);
        size_t e = (j == 0 || j == npos) ? s.find_last_not_of(blanks) : s.find_last_not_of(blanks, j - 1);
        if (e != npos && e < a) e = j;
        size_t count = e - a + 1;  // wraps to "the rest" when e is npos
        list->push_back(s.substr(a, count));
        if (j != npos) ++j;
        // The next scan starts after the delimiter; npos ends the loop because it is never below
        // the size.
        i = j;
    }
    return true;
}

// Keeps everything up to and including the last backslash; a path with none leaves the previous
// folder in place.
void CDeviceDescription_PlugIn::SetSourceFolder(const std::u16string& path) {
    size_t slash = path.rfind(u'\\');
    if (slash != std::u16string::npos) sourceFolder_ = path.substr(0, slash + 1);
}

// ---- compiled description ---------------------------------------------------------------

CDeviceDescription_PlugIn_bin::CDeviceDescription_PlugIn_bin(DxdImage* image) : image_(image) {
    // Node count stays 0 for a missing or empty image, so every lookup finds nothing. The image is
    // owned and deleted in the destructor.
    if (image_ && !image_->IsEmpty()) nodeCount_ = image_->header->nodeCount;
}

CDeviceDescription_PlugIn_bin::~CDeviceDescription_PlugIn_bin() {
    // Frees only the arrays CountEntries built and EnumKeywordValues cached; the shared empty list
    // is never stored.
    for (auto& [key, entry] : listCache_) delete[] entry.first;
    delete image_;
}

const char* CDeviceDescription_PlugIn_bin::GetNodeKeyword(uint32_t index) const {
    // Index 0 and indexes out of range give "" rather than null.
    if (index == 0 || index >= nodeCount_) return "";
    return image_->GetString(image_->nodes[index].keywordIndex);
}

// A null parent starts the top-level run at node 1; otherwise the run starts at the parent's
// firstChild. 0 means the run is empty, which also covers images with fewer than two nodes.
uint32_t CDeviceDescription_PlugIn_bin::RunStart(const DxdNodeRef* parent) const {
    if (nodeCount_ < 2) return 0;
    uint32_t start = 1;
    if (parent) {
        if (parent->index == 0 || parent->index >= nodeCount_) return 0;
        start = image_->nodes[parent->index].firstChild;
    }
    if (start == 0 || start >= nodeCount_ || image_->nodes[start].keywordIndex == 0) return 0;
    return start;
}

// For nodes 5, 6, 7 followed by a node with keyword index 0, the walk goes 5, 6, 7, then 0.
uint32_t CDeviceDescription_PlugIn_bin::RunNext(uint32_t index) const {
    uint32_t next = index + 1;
    if (next >= nodeCount_ || image_->nodes[next].keywordIndex == 0) return 0;
    return next;
}

// Prefix mode compares only the first length characters and ignores the hash, so "*Opt" matches
// "*Option:". Exact mode checks the hash first to skip most strcmp calls.
bool CDeviceDescription_PlugIn_bin::KeywordMatches(uint32_t index, const char* keyword, size_t length, uint16_t hash,
                                                   bool prefix) const {
    const DxdNode& n = image_->nodes[index];
    const char* text = image_->GetString(n.keywordIndex);
    if (prefix) return std::strncmp(text, keyword, length) == 0;
    return n.keywordHash == hash && std::strcmp(text, keyword) == 0;
}

// Appends every exact match in the run and always returns 0, even when nothing matched.
HRESULT CDeviceDescription_PlugIn_bin::FindNodes(const DxdNodeRef* parent, const char* keyword,
                                                 std::vector<DxdNodeRef>* list) {
    if (!keyword || !list) return 0;
    CLock2 hold(lock_);
    size_t length = std::strlen(keyword);
    uint16_t hash = DxdTextHash(keyword, length);
    for (uint32_t i = RunStart(parent); i; i = RunNext(i))
        if (KeywordMatches(i, keyword, length, hash, false)) list->push_back(DxdNodeRef{0, i});
    return 0;
}

// Appends the matching nodes' values, not their keywords; an empty keyword yields nothing.
HRESULT CDeviceDescription_PlugIn_bin::EnumChildNames(const DxdNodeRef* parent, std::vector<std::string>* list,
                                                      const char* keyword, bool prefix) {
    if (!keyword || !list) return 0;
    CLock2 hold(lock_);
    size_t length = std::strlen(keyword);
    if (length == 0) return 0;
    uint16_t hash = DxdTextHash(keyword, length);
    for (uint32_t i = RunStart(parent); i; i = RunNext(i))
        if (KeywordMatches(i, keyword, length, hash, prefix))
            list->push_back(image_->GetString(image_->nodes[i].valueIndex));
    return 0;
}

// Takes no lock itself; its shown caller EnumKeywordValues holds lock_. When list is set and
// matches exist, it returns a new null-terminated array of pointers into the image, which the
// caller must free. Otherwise list gets the shared empty list.
DWORD CDeviceDescription_PlugIn_bin::CountEntries(const DxdNodeRef* parent, const char*** list, const char* keyword,
                                                  bool prefix) {
    if (list) *list = gEmptyList;
    if (!keyword) return 0;
    size_t length = std::strlen(keyword);
    if (length == 0) return 0;
    uint16_t hash = DxdTextHash(keyword, length);
    std::vector<const char*> found;
    for (uint32_t i = RunStart(parent); i; i = RunNext(i))
        if (KeywordMatches(i, keyword, length, hash, prefix)) found.push_back(image_->GetString(image_->nodes[i].valueIndex));
    if (list && !found.empty()) {
        const char** out = new const char*[found.size() + 1];
        for (size_t k = 0; k < found.size(); ++k) out[k] = found[k];
        out[found.size()] = nullptr;
        *list = out;
    }
    return static_cast<DWORD>(found.size());
}

HRESULT CDeviceDescription_PlugIn_bin::EnumKeywordValues(const DxdNodeRef* parent, const char* const** list,
                                                         DWORD* count, const char* keyword, bool prefix) {
    if (!keyword) return E_FAIL;
    CLock2 hold(lock_);
    uint32_t start = RunStart(parent);
    if (start == 0) {
        if (list) *list = gEmptyList;
        if (count) *count = 0;
        return 0;
    }
    // For example run start 12 with "*Option:" gives "12%%*Option:", or "12%%*Option:%%true" in
    // prefix mode; the key uses the run start, not the parent reference.
    std::string key = std::to_string(start) + "%%" + keyword + (prefix ? "%%true" : "");
    auto it = listCache_.find(key);
    if (it != listCache_.end()) {
        if (list) *list = it->second.first;
        if (count) *count = it->second.second;
        return 0;
    }
    const char** values = nullptr;
    // Without list, CountEntries allocates nothing and no entry is cached; only the count is
    // produced.
    DWORD n = CountEntries(parent, list ? &values : nullptr, keyword, prefix);
    if (list) {
        // Only non-empty lists are cached, so empty answers are recomputed each time. Cached
        // arrays live until the description is destroyed, and returned pointers stay valid that
        // long.
        if (n != 0) listCache_[key] = {values, n};
        *list = n != 0 ? values : gEmptyList;
    }
    if (count) *count = n;
    return 0;
}

HRESULT CDeviceDescription_PlugIn_bin::FindEntry(const DxdNodeRef* parent, DxdNodeRef* out, const char* keyword,
                                                 const char* value) {
    if (!out || !keyword || !value) return E_FAIL;
    if (!*keyword) return E_INVALIDARG;
    CLock2 hold(lock_);
    // "*Feature:" lookups ignore parent and use a top-level index built on first use; emplace
    // keeps the first node when two features share a name.
    if (std::strcmp(keyword, kFeatureKeyword) == 0) {
        if (!featureIndexBuilt_) {
            featureIndexBuilt_ = true;
            size_t length = sizeof kFeatureKeyword - 1;
            uint16_t hash = DxdTextHash(kFeatureKeyword, length);
            for (uint32_t i = RunStart(nullptr); i; i = RunNext(i))
                if (KeywordMatches(i, kFeatureKeyword, length, hash, false))
                    featureIndex_.emplace(image_->GetString(image_->nodes[i].valueIndex), i);
        }
        auto it = featureIndex_.find(value);
        if (it == featureIndex_.end()) return E_FAIL;
        out->index = it->second;
        return 0;
    }
    // Other keywords scan the run and compare the value hash first, then the keyword, then the
    // value text. A miss returns E_INVALIDARG, while a missing feature above returns E_FAIL.
    size_t length = std::strlen(keyword);
    uint16_t hash = DxdTextHash(keyword, length);
    uint16_t valueHash = DxdTextHash(value, std::strlen(value));
    for (uint32_t i = RunStart(parent); i; i = RunNext(i)) {
        const DxdNode& n = image_->nodes[i];
        if (n.valueHash == valueHash && KeywordMatches(i, keyword, length, hash, false) &&
            std::strcmp(image_->GetString(n.valueIndex), value) == 0) {
            out->index = i;
            return 0;
        }
    }
    return E_INVALIDARG;
}

// occurrence counts exact matches from zero, so 1 returns the second match; a null parent means
// the top level, while a parent with index 0 is rejected.
HRESULT CDeviceDescription_PlugIn_bin::FindKeyword(const DxdNodeRef* parent, DxdNodeRef* out, const char* keyword,
                                                   DWORD occurrence) {
    if (!out || !keyword) return E_FAIL;
    if (!*keyword || (parent && parent->index == 0)) return E_INVALIDARG;
    CLock2 hold(lock_);
    size_t length = std::strlen(keyword);
    uint16_t hash = DxdTextHash(keyword, length);
    DWORD seen = 0;
    for (uint32_t i = RunStart(parent); i; i = RunNext(i)) {
        if (!KeywordMatches(i, keyword, length, hash, false)) continue;
        if (seen++ == occurrence) {
            out->index = i;
            return 0;
        }
    }
    return E_INVALIDARG;
}

const char* CDeviceDescription_PlugIn_bin::GetTextByIndex(uint32_t index) {
    if (index == 0 || index >= nodeCount_) return nullptr;
    return image_->GetString(image_->nodes[index].valueIndex);
}

const char* CDeviceDescription_PlugIn_bin::GetNodeValue(const DxdNodeRef* node) {
    return node ? GetTextByIndex(node->index) : nullptr;
}

// Returns 0 even when the node has no text and leaves *text untouched, so callers must start it at
// null and check it, as CDXDAccess does. size counts the terminator: "A4" gives 3.
HRESULT CDeviceDescription_PlugIn_bin::GetNodeValueSize(const DxdNodeRef* node, const char** text, DWORD* size) {
    if (!node || !text) return 0;
    CLock2 hold(lock_);
    const char* value = GetTextByIndex(node->index);
    if (!value) return 0;
    *text = value;
    if (size) *size = static_cast<DWORD>(std::strlen(value) + 1);
    return 0;
}

HRESULT CDeviceDescription_PlugIn_bin::GetKeywordValue(const DxdNodeRef* parent, const char** text, DWORD* size,
                                                       const char* keyword, DWORD occurrence) {
    if (!text || !keyword || !*keyword) return E_INVALIDARG;
    CLock2 hold(lock_);
    DxdNodeRef found{};
    HRESULT hr = FindKeyword(parent, &found, keyword, occurrence);
    if (hr != 0) return hr;
    return GetNodeValueSize(&found, text, size);
}

// Always reports node 1 even for an empty image; GetFirstChild checks the count instead.
void CDeviceDescription_PlugIn_bin::GetRoot(DxdNodeRef* out) {
    if (out) *out = DxdNodeRef{0, 1};
}

bool CDeviceDescription_PlugIn_bin::GetFirstChild(const DxdNodeRef* parent, DxdNodeRef* out) {
    if (!out) return false;
    if (!parent) {
        if (nodeCount_ < 2) return false;
        *out = DxdNodeRef{0, 1};
        return true;
    }
    if (parent->index == 0 || parent->index >= nodeCount_) return false;
    uint32_t child = image_->nodes[parent->index].firstChild;
    if (child == 0) return false;
    *out = DxdNodeRef{0, child};
    return true;
}

// ---- typed access -----------------------------------------------------------------------

bool CDXDAccess::GetValues(const DxdNodeRef* parent, const std::string& keyword, std::vector<std::string>* list,
                           bool prefix) {
    // Appends values in order and stops at count or at the first null entry.
    const char* const* values = nullptr;
    DWORD count = 0;
    if (description_->EnumKeywordValues(parent, &values, &count, keyword.c_str(), prefix) != 0) return false;
    for (DWORD i = 0; i < count && values[i]; ++i) list->push_back(values[i]);
    return true;
}

bool CDXDAccess::GetValuesList(const DxdNodeRef* parent, const std::string& keyword, std::list<std::string>* list,
                               bool prefix) {
    std::vector<std::string> values;
    if (!GetValues(parent, keyword, &values, prefix)) return false;
    list->insert(list->end(), values.begin(), values.end());
    return true;
}

// Emits one reference per value, with a default reference where FindEntry fails, so results stay
// aligned with values. Duplicate values map to the same first matching node.
int CDXDAccess::FindAllEntries(const DxdNodeRef* parent, const std::string& keyword, std::vector<DxdNodeRef>* list) {
    std::vector<std::string> values;
    GetValues(parent, keyword, &values, false);
    for (const auto& v : values) {
        DxdNodeRef ref{};
        if (!FindEntry(parent, keyword, v, &ref)) ref = DxdNodeRef{};
        list->push_back(ref);
    }
    return static_cast<int>(values.size());
}

int CDXDAccess::FindAllEntriesList(const DxdNodeRef* parent, const std::string& keyword,
                                   std::list<DxdNodeRef>* list) {
    std::vector<DxdNodeRef> refs;
    int n = FindAllEntries(parent, keyword, &refs);
    list->insert(list->end(), refs.begin(), refs.end());
    return n;
}

bool CDXDAccess::FindEntry(const DxdNodeRef* parent, const std::string& keyword, const std::string& value,
                           DxdNodeRef* out) {
    return description_->FindEntry(parent, out, keyword.c_str(), value.c_str()) == 0;
}

bool CDXDAccess::FindKeyword(const DxdNodeRef* parent, const std::string& keyword, DWORD occurrence,
                             DxdNodeRef* out) {
    return description_->FindKeyword(parent, out, keyword.c_str(), occurrence) == 0;
}

bool CDXDAccess::GetNodeText(const DxdNodeRef* node, std::string* out) {
    const char* text = nullptr;
    DWORD size = 0;
    if (description_->GetNodeValueSize(node, &text, &size) != 0 || !text) return false;
    out->assign(text);
    return true;
}

bool CDXDAccess::GetKeywordText(const DxdNodeRef* parent, const std::string& keyword, DWORD occurrence,
                                std::string* out) {
    const char* text = nullptr;
    DWORD size = 0;
    if (description_->GetKeywordValue(parent, &text, &size, keyword.c_str(), occurrence) != 0 || !text) return false;
    out->assign(text);
    return true;
}

// ---- resource references ----------------------------------------------------------------

namespace {
// Optional override set through SetResourceReferenceParser; null selects PlainReferenceParser.
std::atomic<ResourceReferenceParser> gReferenceParser{nullptr};

// "RESDLL.Main.120" gives option "Main" and id 120, and "RESDLL.A.B.5" gives "A.B" and 5.
// "RESDLL.120" is rejected because nothing lies between prefix and id, and ids above 65535 are
// rejected.
bool PlainReferenceParser(const std::string& value, std::string* option, UINT* id) {
    static const std::string kPrefix = "RESDLL.";
    if (value.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    size_t dot = value.rfind('.');
    if (dot <= kPrefix.size() || dot + 1 >= value.size()) return false;
    uint32_t number = 0;
    if (!ParseUnsignedDecimal(value.c_str() + dot + 1, &number) || number > 0xFFFF) return false;
    *option = value.substr(kPrefix.size(), dot - kPrefix.size());
    *id = number;
    return true;
}

// The "*Name:" list of an option of the feature "RESDLL".
bool LibrariesOfOption(CDeviceDescription_PlugIn* description, const std::string& option, std::u16string* out) {
    // Follows top-level feature "RESDLL", then its matching "*Option:" child, then that child's
    // first "*Name:" text, converted to UTF-16.
    CDXDAccess access(description);
    DxdNodeRef feature{}, entry{};
    std::string names;
    if (!access.FindEntry(nullptr, "*Feature:", "RESDLL", &feature)) return false;
    if (!access.FindEntry(&feature, "*Option:", option, &entry)) return false;
    if (!access.GetKeywordText(&entry, "*Name:", 0, &names)) return false;
    *out = Utf8ToWide(names);
    return true;
}
}  // namespace

void SetResourceReferenceParser(ResourceReferenceParser parser) { gReferenceParser = parser; }

bool ParseResourceReference(const std::string& value, std::string* option, UINT* id) {
    ResourceReferenceParser p = gReferenceParser.load();
    return p ? p(value, option, id) : PlainReferenceParser(value, option, id);
}

// ---- entry cursor -----------------------------------------------------------------------

CDDAttribute::CDDAttribute(CDeviceDescription_PlugIn* description, const DxdNodeRef& node)
    : description_(description), node_(node) {}

// resources_ is owned by this cursor.
CDDAttribute::~CDDAttribute() { delete resources_; }

// The resource handler is kept only while the description stays the same, since its folder comes
// from that description.
void CDDAttribute::Assign(CDeviceDescription_PlugIn* description, const DxdNodeRef& node) {
    if (description != description_) {
        delete resources_;
        resources_ = nullptr;
    }
    description_ = description;
    node_ = node;
}

// Moves child to the first matching node below this one and gives it a fresh handler for the
// description's source folder, replacing any it had.
HRESULT CDDAttribute::GetChild(const char* keyword, CDDAttribute* child) {
    if (!keyword || !description_ || !child) return E_FAIL;
    DxdNodeRef found{};
    HRESULT hr = description_->FindKeyword(&node_, &found, keyword, 0);
    if (hr != 0) return hr;
    std::u16string folder;
    description_->GetSourceFolder(&folder);
    delete child->resources_;
    child->resources_ = new CResourceHandler(folder);
    child->description_ = description_;
    child->node_ = found;
    return 0;
}

HRESULT CDDAttribute::GetValue(const char* keyword, std::string* out) {
    if (!keyword || !description_) return E_FAIL;
    const char* text = nullptr;
    DWORD size = 0;
    HRESULT hr = description_->GetKeywordValue(&node_, &text, &size, keyword, 0);
    if (hr == 0 && text && out) out->assign(text);
    return hr;
}

// Values that do not parse, whose option names no libraries, or whose string fails to load are
// skipped, so the list can be shorter than count while the result is still 0. The handler is
// created on first use.
HRESULT CDDAttribute::GetResolvedWideValues(const char* keyword, std::vector<std::u16string>* list) {
    if (!keyword || !description_) return E_FAIL;
    const char* const* values = nullptr;
    DWORD count = 0;
    HRESULT hr = description_->EnumKeywordValues(&node_, &values, &count, keyword, false);
    if (hr != 0) return hr;
    if (!resources_) {
        std::u16string folder;
        description_->GetSourceFolder(&folder);
        resources_ = new CResourceHandler(folder);
    }
    for (DWORD i = 0; i < count && values[i]; ++i) {
        std::string option;
        UINT id = 0;
        std::u16string libraries, text;
        if (!ParseResourceReference(values[i], &option, &id)) continue;
        if (!LibrariesOfOption(description_, option, &libraries)) continue;
        if (resources_->LoadStringFromDlls(libraries, id, &text)) list->push_back(text);
    }
    return 0;
}

// Returns the wide call's result even after converting its partial output.
HRESULT CDDAttribute::GetResolvedValues(const char* keyword, std::vector<std::string>* list) {
    std::vector<std::u16string> wide;
    HRESULT hr = GetResolvedWideValues(keyword, &wide);
    for (const auto& w : wide) list->push_back(WideToUtf8(w));
    return hr;
}

// Orders entries by value text, treating null text as empty.
bool EntryNameLess(CDeviceDescription_PlugIn* description, const DxdNodeRef& a, const DxdNodeRef& b) {
    const char* ta = description->GetNodeValue(&a);
    const char* tb = description->GetNodeValue(&b);
    return std::strcmp(ta ? ta : "", tb ? tb : "") < 0;
}

}  // namespace Kwpf
