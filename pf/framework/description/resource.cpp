/*
 * Finds and loads the resource libraries a device description names, and reads strings from them.
 * One process-wide CResourceAccess, made by Get and deleted by Reset (also run at exit), holds the
 * load folder and a module cache behind one lock. Handlers split comma lists, load each plain name
 * from that folder and use the first module holding the resource. Default lists come from the
 * description's RESDLL feature and are cached per folder and content hash.
 */
#include "description/resource.h"

#include <memory>
#include <mutex>
#include <vector>

#include "description/dxddescription.h"
#include "util/kwfile.h"
#include "win/module.h"

namespace Kwpf {

namespace {

CCriticalSection2& ResourceLock() {
    // Never destroyed: the release at exit still takes it.
    static CCriticalSection2* lock = new CCriticalSection2();
    return *lock;
}

CResourceAccess* gAccess = nullptr;

// Default library lists, kept per description (its folder and file-set hash) so that a
// second model gets its own.
using DefaultLists = std::map<std::pair<std::u16string, uint32_t>, std::u16string>;
DefaultLists& StringLists() {
    static auto* lists = new DefaultLists();
    return *lists;
}
DefaultLists& LayoutLists() {
    static auto* lists = new DefaultLists();
    return *lists;
}

struct AccessCleanup {
    ~AccessCleanup() { CResourceAccess::Reset(); }
} gCleanup;

// Strips only spaces, not tabs; a string of nothing but spaces gives an empty string.
std::u16string Trim(const std::u16string& s) {
    size_t a = s.find_first_not_of(u' ');
    if (a == std::u16string::npos) return {};
    size_t b = s.find_last_not_of(u' ');
    return s.substr(a, b - a + 1);
}

// Trims each piece and drops empty ones: u" a.dll, ,b.dll" gives {"a.dll", "b.dll"}. Letting start
// equal the size still examines the empty piece after a trailing comma, and the missing comma then
// ends the loop.
std::vector<std::u16string> SplitLibraries(const std::u16string& list) {
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(u',', start);
        std::u16string name = Trim(list.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
        if (!name.empty()) names.push_back(name);
        if (comma == std::u16string::npos) break;
        start = comma + 1;
    }
    return names;
}

// A library name must stay inside the driver's folder.
bool IsPlainName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == u'\\' || c == u'/' || c == u':') return false;
    return true;
}

}  // namespace

// Null entries left by failed loads are skipped.
CResourceAccess::~CResourceAccess() {
    for (auto& [name, module] : modules_)
        if (module) FreeLibrary(module);
    modules_.clear();
}

CResourceAccess* CResourceAccess::Get() {
    CLock2 hold(ResourceLock());
    if (!gAccess) gAccess = new CResourceAccess();
    return gAccess;
}

void CResourceAccess::Reset() {
    CLock2 hold(ResourceLock());
    delete gAccess;
    gAccess = nullptr;
    StringLists().clear();
    LayoutLists().clear();
}

void CResourceAccess::SetFolder(const std::u16string& folder) {
    CLock2 hold(ResourceLock());
    folder_ = folder;
}

std::u16string CResourceAccess::GetFolder() {
    CLock2 hold(ResourceLock());
    return folder_;
}

// Caches by the full path built from the current folder, so one name under two folders loads
// twice. A failed load is cached as null and never retried. The flags map the file without running
// its entry point or loading its imports.
HMODULE CResourceAccess::LoadModule(const std::u16string& name) {
    CLock2 hold(ResourceLock());
    if (!IsPlainName(name)) return nullptr;
    std::u16string path = folder_;
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    path += name;
    auto it = modules_.find(path);
    if (it != modules_.end()) return it->second;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES | LOAD_WITH_ALTERED_SEARCH_PATH);
    modules_[path] = module;
    return module;
}

// All handlers share one access object, so this sets the single folder they all load from; the
// last call wins.
CResourceHandler::CResourceHandler(const std::u16string& folder) : access_(CResourceAccess::Get()) {
    CResourceHandler::SetFolder(folder);
}

void CResourceHandler::SetFolder(const std::u16string& folder) { access_->SetFolder(folder); }

// Returns the first listed library that loads and, unless id is 0, holds that id of the given
// type; the last argument is ignored.
HMODULE CResourceHandler::FindResourceModule(const std::u16string& libraries, UINT id, LPCWSTR type, DWORD) {
    for (const auto& name : SplitLibraries(libraries)) {
        HMODULE module = access_->LoadModule(name);
        if (!module) continue;
        if (id == 0 || FindResourceW(module, MAKEINTRESOURCEW(id), type)) return module;
    }
    return nullptr;
}

// Each name passed alone with id 0 just loads that library. A zero length from LoadStringW, for a
// missing or empty string, moves on to the next library; out may be null to only test for the
// string.
bool CResourceHandler::LoadStringFromDlls(const std::u16string& libraries, UINT id, std::u16string* out) {
    constexpr int kBufferChars = 8192;
    std::unique_ptr<WCHAR[]> buffer(new WCHAR[kBufferChars]);
    for (const auto& name : SplitLibraries(libraries)) {
        HMODULE module = FindResourceModule(name, 0, nullptr, 0);
        if (!module) continue;
        int length = LoadStringW(module, id, buffer.get(), kBufferChars);
        if (length > 0) {
            if (out) out->assign(buffer.get(), static_cast<size_t>(length));
            return true;
        }
    }
    return false;
}

bool CResourceHandler::LoadString(CDeviceDescription_PlugIn* description, UINT id, std::u16string* out) {
    // The default list is looked up again on each call until one is found, then kept in
    // stringLibraries_ for later calls.
    if (stringLibraries_.empty() && !GetDefaultResourceDll(description, u"String", &stringLibraries_)) return false;
    return LoadStringFromDlls(stringLibraries_, id, out);
}

CDescResourceHandler::CDescResourceHandler(CDeviceDescription_PlugIn* description, UINT subFolderId)
    : CResourceHandler([description] {
          std::u16string folder;
          if (description) description->GetSourceFolder(&folder);
          return folder;
      }()),
      description_(description),
      subFolderId_(subFolderId) {}

// Follows the option named by keyword to the *Option: entry of that name under the top-level
// *Feature: RESDLL entry, and returns its *Name: text converted from UTF-8. Any missing step fails
// without touching out.
bool ResolveResDll(CDXDAccess* access, const std::string& keyword, std::u16string* out) {
    std::string option, names;
    DxdNodeRef feature{}, entry{};
    if (!access->GetKeywordText(nullptr, keyword, 0, &option)) return false;
    if (!access->FindEntry(nullptr, "*Feature:", "RESDLL", &feature)) return false;
    if (!access->FindEntry(&feature, "*Option:", option, &entry)) return false;
    if (!access->GetKeywordText(&entry, "*Name:", 0, &names)) return false;
    *out = Utf8ToWide(names);
    return true;
}

// Keyed by source folder and content hash. The map entry is created under the lock even if
// resolving fails; an empty entry is resolved again on the next call, and an empty result counts
// as failure.
bool LookupDefaultResourceDll(CDXDAccess* access, const std::u16string& kind, std::u16string* out) {
    if (!access || !out) return false;
    DefaultLists* lists;
    const char* keyword;
    if (kind == u"String") {
        lists = &StringLists();
        keyword = "*DefaultStringDLL:";
    } else if (kind == u"Layout") {
        lists = &LayoutLists();
        keyword = "*DefaultLayoutDLL:";
    } else {
        return false;
    }
    CDeviceDescription_PlugIn* description = access->GetDescription();
    if (!description) return false;
    std::u16string folder;
    description->GetSourceFolder(&folder);
    CLock2 hold(ResourceLock());
    std::u16string& text = (*lists)[{folder, description->GetContentHash()}];
    if (text.empty() && !ResolveResDll(access, keyword, &text)) return false;
    if (text.empty()) return false;
    *out = text;
    return true;
}

bool GetDefaultResourceDll(CDeviceDescription_PlugIn* description, const std::u16string& kind, std::u16string* out) {
    if (!description) return false;
    CDXDAccess access(description);
    return LookupDefaultResourceDll(&access, kind, out);
}

}  // namespace Kwpf
