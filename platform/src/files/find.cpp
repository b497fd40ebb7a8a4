// Directory searches with the original's wildcards.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/handles.h"
#include "common/internal.h"
#include "files/files_internal.h"
#include "win/files.h"

namespace prt::files {

// '*' matches any run, '?' one character, compared case-insensitively; "*.*" matches
// every name and "name.*" also matches "name" without an extension.
bool wildcard_match(std::u16string_view pattern, std::u16string_view name) {
    // "*.*" is accepted before any matching, so it takes every name, even one without a dot such
    // as "README".
    if (pattern == u"*.*") return true;
    // Dropping ".*" and retrying lets "name.*" match a bare "name", e.g. "log.*" matches "log". If
    // the retry fails, the full pattern is still tried below, so "log.*" also matches "log.txt".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
        wildcard_match(pattern.substr(0, pattern.size() - 2), name))
        return true;
    // Greedy matching with one backtrack point: star holds the index of the last '*' seen, and
    // mark holds the name position that star has absorbed up to.
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || fold_char(pattern[p]) == fold_char(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

namespace {

// Search state behind one find handle. Every matching entry is collected when the search opens,
// and next indexes the entry FindNextFileW hands out. The lock serialises concurrent FindNextFileW
// calls on the same handle.
struct FindObject : HandleObject {
    std::mutex lock;
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// Returns false, and the caller skips the entry, when stat fails or the name would not fit in
// cFileName together with its NUL.
bool fill(const std::string& native, const std::u16string& name, WIN32_FIND_DATAW& d) {
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) return false;
    if (name.size() >= MAX_PATH) return false;
    // The zeroed record ends the copied name with a NUL, because its size is below MAX_PATH.
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = attributes_of(st);
    d.ftCreationTime = creation_time(-1, native, st);
    d.ftLastAccessTime = to_filetime(st.st_atim);
    d.ftLastWriteTime = to_filetime(st.st_mtim);
    // Folders report size zero. The 64-bit size is split into two halves, e.g. 5 GiB = 0x140000000
    // gives high 1 and low 0x40000000.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    std::copy(name.begin(), name.end(), d.cFileName);
    return true;
}

}  // namespace
}  // namespace prt::files

using namespace prt::files;

PRT_EXTERN_C HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view spec(lpFileName);
    // The spec is split at its last separator. "C:*.txt" has none, so it is cut after the colon
    // and the folder "C:" stays drive-relative. A spec with no separator at all searches ".".
    size_t cut = spec.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos && spec.size() >= 2 && spec[1] == u':') cut = 1;
    std::u16string folder = cut == std::u16string_view::npos ? std::u16string(u".") : std::u16string(spec.substr(0, cut + 1));
    std::u16string pattern(cut == std::u16string_view::npos ? spec : spec.substr(cut + 1));
    // A spec that ends in a separator leaves an empty pattern.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // '?' and '*' pass here, although parse rejects them in the folder part.
    for (char16_t c : pattern) {
        if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|') {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
    }
    WinPath wp;
    DWORD err = ERROR_PATH_NOT_FOUND;
    if (!parse(folder, wp, &err)) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    std::string dir = to_native(wp);
    if (!is_dir(dir)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (dir.back() != '/') dir += '/';

    auto obj = std::make_shared<FindObject>();
    std::vector<std::pair<std::u16string, std::string>> names;  // (name, native name)
    // A folder that cannot be opened gives an empty list, which ends in ERROR_FILE_NOT_FOUND
    // below.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            names.emplace_back(prt::to_utf16(n), n);
        }
        closedir(d);
    }
    // Listed in folded-name order, as the original's file system keeps them.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        // Names that fold alike are ordered by their native bytes, so the order does not depend on
        // readdir.
        std::u16string fa = prt::fold(a.first), fb = prt::fold(b.first);
        return fa != fb ? fa < fb : a.second < b.second;
    });
    // A folder other than a drive root lists itself and its parent first.
    if (!wp.parts.empty()) {
        // "." and ".." carry full native paths rather than names under dir. They are inserted
        // after sorting so they stay first, and they still have to match the pattern.
        std::string self = dir.substr(0, dir.size() - 1);
        names.insert(names.begin(), {{u".", self}, {u"..", parent_of(self)}});
    }
    for (auto& [name, native] : names) {
        if (!wildcard_match(pattern, name)) continue;
        std::string full = (name == u"." || name == u"..") ? native : dir + native;
        WIN32_FIND_DATAW fd;
        if (fill(full, name, fd)) obj->entries.push_back(fd);
    }
    if (obj->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = obj->entries[0];
    obj->next = 1;
    HANDLE h = prt::handle_new(prt::kFind, obj);
    // If handle_new fails, INVALID_HANDLE_VALUE is returned without setting a last error here.
    if (!h) return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return h;
}

PRT_EXTERN_C BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    auto f = prt::handle_get_as<FindObject>(hFindFile, prt::kFind);
    if (!f) return FALSE;
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(f->lock);
    if (f->next >= f->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = f->entries[f->next++];
    return TRUE;
}

PRT_EXTERN_C BOOL FindClose(HANDLE hFindFile) {
    // The handle must be of the find kind, so a handle of another kind is refused and left open.
    if (!prt::handle_get(hFindFile, prt::kFind)) return FALSE;
    return prt::handle_close(hFindFile) ? TRUE : FALSE;
}
