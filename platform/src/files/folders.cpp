// Folders the system names, the environment in paths, the current directory and path strings.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/internal.h"
#include "common/paths.h"
#include "files/files_internal.h"
#include "sandbox.h"
#include "win/files.h"
#include "win/sync.h"

#ifndef ERROR_BUFFER_OVERFLOW
// Gives the buffer-overflow code used by GetTempFileNameW when the headers do not define it.
#define ERROR_BUFFER_OVERFLOW 111L
#endif
// Bit tested in SHGetFolderPathW to skip the existence check.
#define CSIDL_FLAG_DONT_VERIFY_ 0x4000

namespace prt::files {
namespace {

// The original's size protocol: the length without the NUL when it fits, else the size needed.
template <class N>
N put(const std::u16string& s, LPWSTR buf, N size) {
    // The buffer must be strictly longer than the text so the NUL fits. With "C:\Windows" (10
    // characters), size 10 writes nothing and returns 11, while size 11 writes it and returns 10.
    // A null buffer always gets the required size.
    if (buf && size > s.size()) {
        std::memcpy(buf, s.data(), s.size() * sizeof(char16_t));
        buf[s.size()] = 0;
        return static_cast<N>(s.size());
    }
    return static_cast<N>(s.size() + 1);
}

std::u16string windows_dir() {
    // Trailing separators are trimmed, but never below three characters, so "C:\" keeps its
    // backslash.
    std::u16string w = to_utf16(sandbox::profile_get("drives", "Windows", "C:\\Windows"));
    while (w.size() > 3 && is_sep(w.back())) w.pop_back();
    return w;
}

std::u16string system_dir() { return windows_dir() + u"\\System32"; }

bool is_absolute_drive_path(std::u16string_view p) {
    // OR-ing with 0x20 lower-cases an ASCII letter for the range test. Both "X:\" and "X:/" are
    // accepted.
    return p.size() >= 3 && ((p[0] | 0x20) >= u'a' && (p[0] | 0x20) <= u'z') && p[1] == u':' && is_sep(p[2]);
}

std::u16string expand(std::u16string_view src) {
    std::u16string out;
    size_t i = 0;
    while (i < src.size()) {
        if (src[i] == u'%') {
            size_t end = src.find(u'%', i + 1);
            // A '%' with no closing partner copies the rest of the text verbatim.
            if (end == std::u16string_view::npos) {
                out.append(src.substr(i));
                break;
            }
            std::u16string value;
            std::u16string_view name = src.substr(i + 1, end - i - 1);
            if (!name.empty() && env_get(name, value)) {
                out += value;
                i = end + 1;
            } else {
                // Unknown names stay as written; the closing '%' may open the next one.
                out.append(src.substr(i, end - i));
                i = end;
            }
        } else {
            out += src[i++];
        }
    }
    return out;
}

std::u16string temp_path() {
    std::u16string t;
    // When TEMP is unset or empty, a per-user folder built from user_name is used.
    if (!env_get(u"TEMP", t) || t.empty()) t = u"C:\\Users\\" + user_name() + u"\\AppData\\Local\\Temp";
    WinPath p;
    // If the value cannot be parsed, for instance a UNC path, the fixed Windows temp folder is
    // used instead.
    if (!parse(t, p)) parse(u"C:\\Windows\\Temp", p);
    std::u16string s = format(p);
    if (s.back() != u'\\') s += u'\\';
    // The folder chain is created, but its result is ignored, so the path is returned even when
    // creation fails.
    create_chain(p);
    return s;
}

// Splits off the root of a path string: "X:\", "X:", "\\server\share", "\" or nothing.
size_t root_length(std::u16string_view p) {
    // "C:\x" gives 3 and "C:x" gives 2.
    if (p.size() >= 2 && p[1] == u':') return (p.size() >= 3 && p[2] == u'\\') ? 3 : 2;
    if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
        size_t server = p.find(u'\\', 2);
        // For "\\server\share\dir" the root runs through "share\". A bare "\\server" or
        // "\\server\share" is all root.
        if (server == std::u16string_view::npos) return p.size();
        size_t share = p.find(u'\\', server + 1);
        return share == std::u16string_view::npos ? p.size() : share + 1;
    }
    if (!p.empty() && p[0] == u'\\') return 1;
    return 0;
}

// Drops "." and ".." (never above the root) without touching the disk.
std::u16string canonicalize(std::u16string_view p) {
    size_t root = root_length(p);
    std::u16string out(p.substr(0, root));
    std::vector<std::u16string_view> parts;
    size_t i = root;
    // A trailing backslash past the root is remembered, so "C:\a\" keeps it. A path that collapses
    // to its root gets no extra backslash.
    bool trailing = !p.empty() && p.back() == u'\\' && p.size() > root;
    while (i < p.size()) {
        size_t j = p.find(u'\\', i);
        if (j == std::u16string_view::npos) j = p.size();
        std::u16string_view c = p.substr(i, j - i);
        // A ".." at the root is dropped, so "C:\..\a" becomes "C:\a". Empty components from
        // doubled backslashes vanish too.
        if (c == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != u".") {
            parts.push_back(c);
        }
        i = j + 1;
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += u'\\';
        out.append(parts[k]);
    }
    if (trailing && !parts.empty()) out += u'\\';
    // A bare "C:" result becomes "C:\".
    if (out.size() == 2 && out[1] == u':') out += u'\\';
    return out;
}

// The caller must provide room for s plus its NUL; nothing is checked here.
void copy_out(LPWSTR dst, const std::u16string& s) {
    std::memcpy(dst, s.data(), s.size() * sizeof(char16_t));
    dst[s.size()] = 0;
}

// Advances on each search for a free temp name, so back-to-back calls start at different numbers.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

// Walks the prefixes from the drive root down, creating each missing folder. A file in the way
// gives ERROR_PATH_NOT_FOUND. EEXIST is tolerated, so a folder another creator made in the
// meantime counts as success.
DWORD create_chain(const WinPath& p) {
    WinPath prefix;
    prefix.drive = p.drive;
    for (const auto& part : p.parts) {
        prefix.parts.push_back(part);
        // Each prefix is mapped again, so a folder that already exists with different case is
        // matched case-insensitively.
        std::string native = to_native(prefix);
        struct stat st {};
        if (stat(native.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
            continue;
        }
        if (mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) return from_errno(errno, native);
    }
    return ERROR_SUCCESS;
}

}  // namespace prt::files

using namespace prt::files;

PRT_EXTERN_C int SHCreateDirectoryExW(HWND /*hwnd*/, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* /*psa*/) {
    // The last error is set to the same code that is returned.
    auto done = [](int r) {
        SetLastError(static_cast<DWORD>(r));
        return r;
    };
    // Only absolute drive paths get this far. Relative, rooted and UNC forms are refused before
    // parsing.
    if (!pszPath || !is_absolute_drive_path(pszPath)) return done(ERROR_BAD_PATHNAME);
    if (std::u16string_view(pszPath).size() >= MAX_PATH) return done(ERROR_FILENAME_EXCED_RANGE);
    WinPath p;
    DWORD err = ERROR_BAD_PATHNAME;
    if (!parse(pszPath, p, &err)) return done(static_cast<int>(err));
    std::string native = to_native(p);
    struct stat st {};
    // An existing target creates nothing: a folder gives ERROR_ALREADY_EXISTS and a file gives
    // ERROR_FILE_EXISTS.
    if (stat(native.c_str(), &st) == 0) return done(S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
    return done(static_cast<int>(create_chain(p)));
}

PRT_EXTERN_C UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return put(windows_dir(), lpBuffer, uSize); }
PRT_EXTERN_C UINT GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return put(windows_dir(), lpBuffer, uSize); }
PRT_EXTERN_C UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) { return put(system_dir(), lpBuffer, uSize); }

PRT_EXTERN_C DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) { return put(temp_path(), lpBuffer, nBufferLength); }

namespace prt {
std::string native_temp_dir() {
    // map_path can return an empty string, so the result is at least "/".
    std::string n = map_path(files::temp_path());
    if (n.empty() || n.back() != '/') n += '/';
    return n;
}
}  // namespace prt

PRT_EXTERN_C UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base(lpPathName);
    if (!base.empty() && !is_sep(base.back())) base += u'\\';
    std::u16string_view prefix = prt::wview(lpPrefixString);
    base.append(prefix.substr(0, 3));
    // The 8 covers four hex digits plus ".tmp". For example, a base of 252 characters reaches 260,
    // which fails.
    if (base.size() + 8 >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    auto name_for = [&](unsigned n) {
        char hex[8];
        // Only the low 16 bits are used, so 0x12345 gives "2345".
        std::snprintf(hex, sizeof hex, "%04X", n & 0xFFFFu);
        return base + prt::to_utf16(hex) + u".tmp";
    };
    // With a caller-chosen number, no file is created and the folder is not checked. The value is
    // returned as given, even above 0xFFFF, although the name only uses its low 16 bits.
    if (uUnique != 0) {
        // The caller picked the number: only the name is made.
        copy_out(lpTempFileName, name_for(uUnique));
        return uUnique;
    }
    std::string folder;
    if (!map_for_call(lpPathName, folder)) return 0;
    if (!is_dir(folder)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // The counter, pid and time are mixed so separate calls and processes start at different
    // points. The loop then wraps through all 16-bit values, skipping 0 because a return of 0
    // means failure.
    unsigned start = g_temp_counter.fetch_add(1) + static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr));
    for (unsigned k = 0; k < 0x10000u; ++k) {
        unsigned n = (start + k) & 0xFFFFu;
        if (n == 0) continue;
        std::u16string name = name_for(n);
        // CREATE_NEW fails on a name already taken, so opening the file both tests the name and
        // reserves it.
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            copy_out(lpTempFileName, name);
            SetLastError(ERROR_SUCCESS);
            return n;
        }
        DWORD e = GetLastError();
        // A taken or denied name moves on to the next number. Any other error stops the search,
        // with the last error left as CreateFileW set it.
        if (e != ERROR_FILE_EXISTS && e != ERROR_ACCESS_DENIED) return 0;
    }
    // Reached only when every nonzero number was tried and none could be created.
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

PRT_EXTERN_C HRESULT SHGetFolderPathW(HWND /*hwnd*/, int csidl, HANDLE /*hToken*/, DWORD /*dwFlags*/, LPWSTR pszPath) {
    if (!pszPath) return E_INVALIDARG;
    pszPath[0] = 0;
    // Flag bits such as create or don't-verify are removed, leaving only the folder id.
    int folder = csidl & ~CSIDL_FLAG_MASK;
    std::u16string user = user_name();
    std::u16string path;
    switch (folder) {
    case CSIDL_PERSONAL: path = u"C:\\Users\\" + user + u"\\Documents"; break;
    case CSIDL_COMMON_DOCUMENTS: path = u"C:\\Users\\Public\\Documents"; break;
    case CSIDL_APPDATA: path = u"C:\\Users\\" + user + u"\\AppData\\Roaming"; break;
    case CSIDL_LOCAL_APPDATA: path = u"C:\\Users\\" + user + u"\\AppData\\Local"; break;
    case CSIDL_WINDOWS: path = windows_dir(); break;
    case CSIDL_SYSTEM: path = system_dir(); break;
    case CSIDL_PROGRAM_FILES: path = u"C:\\Program Files"; break;
    default: return E_INVALIDARG;
    }
    // A non-empty profile entry under "shellfolders", keyed by the folder id in decimal, replaces
    // the built-in path.
    std::string over = prt::sandbox::profile_get("shellfolders", std::to_string(folder), {});
    if (!over.empty()) path = prt::to_utf16(over);
    WinPath p;
    if (!parse(path, p)) return E_FAIL;
    // Parsing resolves "." and ".." and relative overrides against the current directory. format
    // then gives the "X:\a\b" form.
    path = format(p);
    if (path.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (!is_dir(to_native(p))) {
        // CSIDL_FLAG_CREATE builds a missing chain. Otherwise the don't-verify bit allows a
        // missing folder to be returned.
        if (csidl & CSIDL_FLAG_CREATE) {
            DWORD e = create_chain(p);
            if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
        } else if (!(csidl & CSIDL_FLAG_DONT_VERIFY_)) {
            return E_FAIL;  // a known folder that does not exist
        }
    }
    copy_out(pszPath, path);
    return S_OK;
}

PRT_EXTERN_C DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string out = expand(lpSrc);
    // Unlike put, this returns the length including the NUL, both when the text fits and when it
    // does not.
    if (lpDst && nSize > out.size()) copy_out(lpDst, out);
    return static_cast<DWORD>(out.size() + 1);
}

PRT_EXTERN_C BOOL ExpandEnvironmentStringsForUserW(HANDLE /*hToken*/, LPCWSTR lpSrc, LPWSTR lpDest, DWORD dwSize) {
    if (!lpSrc || !lpDest) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string out = expand(lpSrc);
    // The buffer needs room for the NUL. If it is too small, the call fails without writing.
    if (dwSize <= out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    copy_out(lpDest, out);
    return TRUE;
}

PRT_EXTERN_C DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    return put(current_directory(), lpBuffer, nBufferLength);
}

PRT_EXTERN_C BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WinPath p;
    DWORD err = ERROR_PATH_NOT_FOUND;
    if (!parse(lpPathName, p, &err)) {
        SetLastError(err);
        return FALSE;
    }
    std::string native = to_native(p);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        SetLastError(not_found(native));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // The stored form comes from format, so the drive letter is upper case and there is no
    // trailing backslash except at a drive root.
    set_current_directory(format(p));
    return TRUE;
}

PRT_EXTERN_C DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    WinPath p;
    DWORD err = ERROR_INVALID_NAME;
    if (!parse(lpFileName, p, &err)) {
        SetLastError(err);
        return 0;
    }
    std::u16string full = format(p);
    std::u16string_view in(lpFileName);
    // A trailing separator in the input is kept, except at the root, which already ends in one.
    if (is_sep(in.back()) && !p.parts.empty()) full += u'\\';
    DWORD r = put(full, lpBuffer, nBufferLength);
    // The file part is set only when the whole path was written, the path does not end in a
    // backslash and it is not a drive root. It points into the caller's buffer just past the last
    // backslash.
    if (r == full.size() && lpFilePart && full.back() != u'\\' && !p.parts.empty())
        *lpFilePart = lpBuffer + full.rfind(u'\\') + 1;
    return r;
}

PRT_EXTERN_C BOOL PathFileExistsW(LPCWSTR pszPath) {
    if (!pszPath) return FALSE;
    // An empty mapping means the path failed to parse.
    std::string native = prt::map_path(pszPath);
    return !native.empty() && exists(native);
}

PRT_EXTERN_C LPWSTR PathFindFileNameW(LPCWSTR pszPath) {
    if (!pszPath) return nullptr;
    const WCHAR* last = pszPath;
    for (const WCHAR* p = pszPath; *p; ++p) {
        // A separator or colon followed by a non-separator character marks where the name starts.
        // Trailing separators do not move it, so "C:\dir\" gives "dir\".
        if ((*p == u'\\' || *p == u'/' || *p == u':') && p[1] && p[1] != u'\\' && p[1] != u'/') last = p + 1;
    }
    return const_cast<LPWSTR>(last);
}

PRT_EXTERN_C BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
    if (!pszPath) return FALSE;
    std::u16string_view p(pszPath);
    size_t root = root_length(p);
    size_t last = p.rfind(u'\\');
    size_t cut;
    // "C:\dir\f.txt" is cut at its last backslash to give "C:\dir". "C:\dir" has its last
    // backslash inside the root, so it becomes "C:\". "C:\" cannot be cut and returns FALSE
    // unchanged.
    if (last == std::u16string_view::npos || last < root) cut = root;
    else cut = last;
    if (cut >= p.size()) return FALSE;
    pszPath[cut] = 0;
    return TRUE;
}

PRT_EXTERN_C LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile) {
    if (!pszDest) return nullptr;
    // With both inputs null, the destination is emptied and null is returned.
    if (!pszDir && !pszFile) {
        pszDest[0] = 0;
        return nullptr;
    }
    std::u16string_view dir = prt::wview(pszDir), file = prt::wview(pszFile);
    std::u16string joined;
    if (file.empty()) {
        joined = dir;
    } else if (dir.empty() || (file.size() >= 2 && file[1] == u':') || (file.size() >= 2 && file[0] == u'\\' && file[1] == u'\\')) {
        joined = file;
    } else if (file[0] == u'\\') {
        size_t root = root_length(dir);
        std::u16string_view r = dir.substr(0, root);
        while (!r.empty() && r.back() == u'\\') r.remove_suffix(1);
        joined = std::u16string(r) + std::u16string(file);
    } else {
        joined = dir;
        if (joined.back() != u'\\') joined += u'\\';
        joined += file;
    }
    std::u16string out = canonicalize(joined);
    // A result of MAX_PATH or more leaves the destination empty and returns null.
    if (out.size() >= MAX_PATH) {
        pszDest[0] = 0;
        return nullptr;
    }
    copy_out(pszDest, out);
    return pszDest;
}

PRT_EXTERN_C BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
    if (!pszPath || !pszMore) return FALSE;
    std::u16string_view more(pszMore);
    // Leading backslashes are stripped so the appended part goes under pszPath instead of
    // replacing it, e.g. "C:\a" plus "\b" gives "C:\a\b". A UNC start keeps them and so still
    // replaces the path.
    if (!(more.size() >= 2 && more[0] == u'\\' && more[1] == u'\\'))
        while (!more.empty() && more[0] == u'\\') more.remove_prefix(1);
    std::u16string m(more), dir(pszPath);
    return PathCombineW(pszPath, dir.c_str(), m.c_str()) ? TRUE : FALSE;
}
