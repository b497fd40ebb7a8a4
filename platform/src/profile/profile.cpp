// The private-profile calls over INI files on the virtual drives.
#include "win/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/internal.h"
#include "common/paths.h"
#include "files/files_internal.h"
#include "profile/ini.h"
#include "win/files.h"

namespace prt::ini {
namespace {

// Readers hold this only while loading and writers for the whole load, change and save, so a read
// here never overlaps a write's temporary file and rename in this process; other processes are not
// held back by it.
std::mutex g_lock;  // one read-modify-write at a time in this process

// The native file a profile name stands for; a bare name lies in the Windows folder.
bool resolve(std::u16string_view name, std::string& native) {
    std::u16string full;
    // A null or empty file name means win.ini in the Windows folder.
    if (name.empty()) name = u"win.ini";
    // Any backslash, slash or colon makes the name a path that is used as given; "app.ini" becomes
    // the Windows folder, a backslash, then "app.ini".
    if (name.find_first_of(u"\\/:") == std::u16string_view::npos) {
        WCHAR dir[MAX_PATH];
        UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
        // A result of MAX_PATH or more is the size the folder name would need, so the buffer was
        // too small and the name cannot be used.
        if (n == 0 || n >= MAX_PATH) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        full = std::u16string(dir, n) + u"\\" + std::u16string(name);
    } else {
        full = name;
    }
    // files::map_for_call fills native from the Windows-style path, and its result is this
    // function's result.
    return files::map_for_call(full.c_str(), native);
}

// Reads the file; false when it is not there (or unreadable), leaving doc empty.
bool load(const std::string& native, Document& doc) {
    // The document is cleared first, so any failure below leaves callers reading a file with no
    // sections.
    doc = Document{};
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A directory at that path counts as a missing file.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried; end of file or another error ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // An empty file still returns true, as a document with no lines.
    doc = parse(bytes);
    return true;
}

// Writes through a temporary file and a rename, so a failed write leaves the old file.
bool save(const std::string& native, const Document& doc) {
    struct stat st {};
    bool existed = stat(native.c_str(), &st) == 0;
    // An existing directory or a file without the owner's write bit fails before anything is
    // written.
    if (existed && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The temporary file sits beside the target, so the rename stays in one directory, and the
    // process id keeps two processes from sharing one temporary file.
    std::string tmp = native + ".prt-" + std::to_string(getpid()) + ".tmp";
    // The new file takes the old file's permission bits, so the rename does not change them; a new
    // file asks for 0666.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, existed ? (st.st_mode & 07777) : 0666);
    if (fd < 0) {
        DWORD e = files::from_errno(errno, native);
        // Creating the temporary file fails with file-not-found only when a folder on the path is
        // missing, so that is reported as path-not-found.
        SetLastError(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
        return false;
    }
    std::string bytes = serialize(doc);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that stores nothing is reported as a full disk; the partial temporary file
            // is removed.
            DWORD e = n == 0 ? static_cast<DWORD>(ERROR_DISK_FULL) : files::from_errno(errno, native);
            close(fd);
            unlink(tmp.c_str());
            SetLastError(e);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The result of close is checked because a delayed write error can show up there; the rename
    // then replaces the old file in one step.
    if (close(fd) != 0 || rename(tmp.c_str(), native.c_str()) != 0) {
        DWORD e = files::from_errno(errno, native);
        unlink(tmp.c_str());
        SetLastError(e);
        return false;
    }
    return true;
}

template <class C>
DWORD copy_string(const std::basic_string<C>& s, C* buf, DWORD size) {
    // A null buffer or a zero size returns 0 and leaves the last error alone.
    if (!buf || size == 0) return 0;
    // The string and its NUL must fit: "abcdef" into size 4 gives "abc", a NUL, ERROR_MORE_DATA
    // and 3, while "abc" fits exactly and returns 3.
    if (s.size() >= size) {
        std::memcpy(buf, s.data(), (size - 1) * sizeof(C));
        buf[size - 1] = 0;
        SetLastError(ERROR_MORE_DATA);
        return size - 1;
    }
    std::memcpy(buf, s.data(), s.size() * sizeof(C));
    buf[s.size()] = 0;
    return static_cast<DWORD>(s.size());
}

// A list of strings, each NUL-terminated, closed by one more NUL. Cut short, the last
// string is truncated, the list still ends with two NULs and the result is size - 2.
template <class C>
DWORD copy_list(const std::vector<std::basic_string<C>>& items, C* buf, DWORD size) {
    if (!buf || size == 0) return 0;
    // With room for one character only, the result is a single NUL and 0.
    if (size == 1) {
        buf[0] = 0;
        return 0;
    }
    size_t pos = 0;
    for (const auto& item : items) {
        // Each item needs its characters, its own NUL and one spare place for the closing NUL. For
        // "ab" and "cd" with size 6: "ab" ends at pos 3; "cd" needs 7, so room is 1 and the buffer
        // holds a, b, NUL, c, NUL, NUL and 4 is returned.
        if (pos + item.size() + 2 > size) {
            size_t room = pos + 2 <= size ? size - 2 - pos : 0;
            std::memcpy(buf + pos, item.data(), room * sizeof(C));
            buf[size - 2] = 0;
            buf[size - 1] = 0;
            SetLastError(ERROR_MORE_DATA);
            return size - 2;
        }
        std::memcpy(buf + pos, item.data(), item.size() * sizeof(C));
        pos += item.size();
        buf[pos++] = 0;
    }
    // The closing NUL. An empty list gets two NULs, which the size check above leaves room for.
    buf[pos] = 0;
    if (items.empty()) buf[1] = 0;
    return static_cast<DWORD>(pos);
}

// Only the default value loses its trailing blanks; a value found in the file is returned as
// stored.
std::u16string strip_trailing_blanks(std::u16string s) {
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
    return s;
}

// What a string read gives, before it is copied out: a single value or a list.
struct ReadResult {
    // Picks whether copy_list or copy_string turns the result into the caller's buffer.
    bool is_list = false;
    std::u16string value;
    std::vector<std::u16string> list;
};

// The path is resolved and the file read under the lock; all later work uses the local copy, so
// the lock is held only for the file access.
ReadResult read_string(const char16_t* app, const char16_t* key, const char16_t* def, const char16_t* file) {
    ReadResult r;
    std::string native;
    Document doc;
    bool have_file = resolve(wview(file), native);
    {
        std::lock_guard<std::mutex> g(g_lock);
        have_file = have_file && load(native, doc);
    }
    // A null section lists section names and a null key lists the keys of the section; a missing
    // file gives an empty list, which the caller sees as two NULs.
    if (!app) {
        r.is_list = true;
        r.list = section_names(doc);
    } else if (!key) {
        r.is_list = true;
        r.list = keys(doc, wview(app));
    } else {
        std::u16string v;
        if (have_file && find_value(doc, wview(app), wview(key), v)) {
            // One pair of surrounding quotes goes.
            if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            r.value = v;
            SetLastError(ERROR_SUCCESS);
            return r;
        }
        // The default is used both when the file is missing and when the section or key is not
        // there.
        r.value = strip_trailing_blanks(std::u16string(wview(def)));
    }
    // The error code reflects only whether the file was there, so a missing key in an existing
    // file reports ERROR_SUCCESS.
    SetLastError(have_file ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return r;
}

std::u16string A2W(const char* s) { return files::ansi_to_wide(view(s)); }

UINT parse_int(const std::u16string& v, INT def) {
    // An empty value (a missing key, since the callers pass an empty default) gives the default; a
    // value with no leading digits gives 0.
    if (v.empty()) return static_cast<UINT>(def);
    size_t i = 0;
    bool neg = false;
    if (v[0] == u'-' || v[0] == u'+') {
        neg = v[0] == u'-';
        ++i;
    }
    uint32_t n = 0;
    // Decimal digits only, up to the first other character.
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) n = n * 10u + static_cast<uint32_t>(v[i] - u'0');
    return neg ? 0u - n : n;
}

bool write_string(const char16_t* app, const char16_t* key, const char16_t* value, const char16_t* file) {
    if (!app) {
        // All null only asks to flush the cache, which this implementation does not keep.
        if (!key && !value) return true;
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string native;
    if (!resolve(wview(file), native)) return false;
    std::lock_guard<std::mutex> g(g_lock);
    Document doc;
    // A missing file loads as an empty document, so set_value starts a new file with just this
    // section and key.
    bool existed = load(native, doc);
    if (!key) delete_section(doc, wview(app));
    else if (!value) delete_key(doc, wview(app), wview(key));
    else set_value(doc, wview(app), wview(key), wview(value));
    // Deleting from a file that does not exist succeeds without creating it.
    if (!existed && (!key || !value)) return true;  // nothing to delete, no file to make
    if (!save(native, doc)) return false;
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace
}  // namespace prt::ini

using namespace prt::ini;

PRT_EXTERN_C DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                            LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    // Nothing is read when there is no buffer to fill.
    if (!lpReturnedString || nSize == 0) return 0;
    ReadResult r = read_string(lpAppName, lpKeyName, lpDefault, lpFileName);
    return r.is_list ? copy_list(r.list, lpReturnedString, nSize) : copy_string(r.value, lpReturnedString, nSize);
}

PRT_EXTERN_C DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                            LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) return 0;
    std::u16string app = A2W(lpAppName), key = A2W(lpKeyName), def = A2W(lpDefault), file = A2W(lpFileName);
    // Whether an argument was null is taken from the original pointer, since the converted string
    // cannot show it.
    ReadResult r = read_string(lpAppName ? app.c_str() : nullptr, lpKeyName ? key.c_str() : nullptr,
                               lpDefault ? def.c_str() : nullptr, lpFileName ? file.c_str() : nullptr);
    // Saved because conversion and copying may set the last error; only the ERROR_MORE_DATA that
    // copy_list or copy_string sets on truncation replaces it.
    DWORD err = GetLastError();
    DWORD n;
    if (r.is_list) {
        std::vector<std::string> list;
        for (const auto& s : r.list) list.push_back(prt::files::wide_to_ansi(s));
        n = copy_list(list, lpReturnedString, nSize);
    } else {
        n = copy_string(prt::files::wide_to_ansi(r.value), lpReturnedString, nSize);
    }
    if (GetLastError() != ERROR_MORE_DATA) SetLastError(err);
    return n;
}

PRT_EXTERN_C UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    // Without both a section and a key there is no single value, so the default comes back without
    // reading the file.
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    // The empty default makes a missing key read as empty, which parse_int turns into nDefault.
    ReadResult r = read_string(lpAppName, lpKeyName, u"", lpFileName);
    return parse_int(r.value, nDefault);
}

PRT_EXTERN_C UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    std::u16string app = A2W(lpAppName), key = A2W(lpKeyName), file = A2W(lpFileName);
    return GetPrivateProfileIntW(app.c_str(), key.c_str(), nDefault, lpFileName ? file.c_str() : nullptr);
}

namespace {

// With a null section this returns the section names instead of the section's lines; a path that
// does not resolve gives an empty list with the error resolve set.
std::vector<std::u16string> read_section(LPCWSTR app, LPCWSTR file) {
    std::string native;
    Document doc;
    if (!resolve(prt::wview(file), native)) return {};
    std::lock_guard<std::mutex> g(g_lock);
    // A missing file gives an empty list, which copy_list writes as two NULs and 0.
    if (!load(native, doc)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    SetLastError(ERROR_SUCCESS);
    return app ? section_lines(doc, prt::wview(app)) : section_names(doc);
}

}  // namespace

PRT_EXTERN_C DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                             LPCWSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) return 0;
    if (!lpAppName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // The buffer is given an empty string before returning.
        lpReturnedString[0] = 0;
        return 0;
    }
    return copy_list(read_section(lpAppName, lpFileName), lpReturnedString, nSize);
}

PRT_EXTERN_C DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) return 0;
    if (!lpAppName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        lpReturnedString[0] = 0;
        return 0;
    }
    std::u16string app = A2W(lpAppName), file = A2W(lpFileName);
    std::vector<std::string> list;
    for (const auto& s : read_section(app.c_str(), lpFileName ? file.c_str() : nullptr))
        list.push_back(prt::files::wide_to_ansi(s));
    return copy_list(list, lpReturnedString, nSize);
}

PRT_EXTERN_C DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName) {
    if (!lpszReturnBuffer || nSize == 0) return 0;
    // A null section makes read_section return the names of all sections.
    return copy_list(read_section(nullptr, lpFileName), lpszReturnBuffer, nSize);
}

PRT_EXTERN_C BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                             LPCWSTR lpFileName) {
    return write_string(lpAppName, lpKeyName, lpString, lpFileName) ? TRUE : FALSE;
}

PRT_EXTERN_C BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    std::u16string app = A2W(lpAppName), key = A2W(lpKeyName), value = A2W(lpString), file = A2W(lpFileName);
    return write_string(lpAppName ? app.c_str() : nullptr, lpKeyName ? key.c_str() : nullptr,
                        lpString ? value.c_str() : nullptr, lpFileName ? file.c_str() : nullptr)
               ? TRUE
               : FALSE;
}

PRT_EXTERN_C BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
    if (!lpAppName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native;
    if (!resolve(prt::wview(lpFileName), native)) return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    Document doc;
    bool existed = load(native, doc);
    // A null string deletes the whole section; with no file there is nothing to delete, so this
    // succeeds without creating one.
    if (!lpString) {
        if (!existed) return TRUE;
        delete_section(doc, lpAppName);
    } else {
        std::vector<std::u16string> lines;
        // lpString is a list of NUL-terminated lines closed by an empty one: "a=1", NUL, "b=2",
        // NUL, NUL gives two lines. An empty line inside the list therefore ends it.
        for (const char16_t* p = lpString; *p; p += std::char_traits<char16_t>::length(p) + 1) lines.emplace_back(p);
        replace_section(doc, lpAppName, lines);
    }
    // Unlike a delete, replacing a section writes the file even when it did not exist, creating
    // it.
    return save(native, doc) ? TRUE : FALSE;
}

PRT_EXTERN_C BOOL GetPrivateProfileStructW(LPCWSTR lpszSection, LPCWSTR lpszKey, LPVOID lpStruct, UINT uSizeStruct,
                                           LPCWSTR szFile) {
    // A null struct pointer is accepted only with a zero size, where nothing is copied.
    if (!lpszSection || !lpszKey || (!lpStruct && uSizeStruct)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native;
    Document doc;
    if (!resolve(prt::wview(szFile), native)) return FALSE;
    std::u16string v;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // A missing file and a missing key both report ERROR_FILE_NOT_FOUND.
        if (!load(native, doc) || !find_value(doc, lpszSection, lpszKey, v)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
    }
    // Two hex digits per byte and two for the checksum.
    if (v.size() != 2ull * (static_cast<uint64_t>(uSizeStruct) + 1)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return -1;
    };
    std::vector<BYTE> bytes(uSizeStruct + 1u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int hi = digit(v[2 * i]), lo = digit(v[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        // Upper- and lower-case hex digits are both accepted.
        bytes[i] = static_cast<BYTE>(hi * 16 + lo);
    }
    BYTE sum = 0;
    // The checksum is the byte sum modulo 256. For the bytes 01 and FF it is 00, so the stored
    // text is "01FF00"; a zero-size struct must be stored as "00".
    for (UINT i = 0; i < uSizeStruct; ++i) sum = static_cast<BYTE>(sum + bytes[i]);
    if (sum != bytes[uSizeStruct]) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Skipped for size 0, where lpStruct may be null.
    if (uSizeStruct) std::memcpy(lpStruct, bytes.data(), uSizeStruct);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C BOOL WritePrivateProfileStructW(LPCWSTR lpszSection, LPCWSTR lpszKey, LPVOID lpStruct, UINT uSizeStruct,
                                             LPCWSTR szFile) {
    if (!lpszSection || !lpszKey) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null struct deletes the key, the same as writing a null string.
    if (!lpStruct) return WritePrivateProfileStringW(lpszSection, lpszKey, nullptr, szFile);
    static const char16_t hex[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(2ull * uSizeStruct + 2);
    const auto* p = static_cast<const BYTE*>(lpStruct);
    BYTE sum = 0;
    for (UINT i = 0; i < uSizeStruct; ++i) {
        // Each byte becomes two upper-case hex digits, high half first, and the checksum follows:
        // the bytes 12 and 34 are written as "123446".
        text += hex[p[i] >> 4];
        text += hex[p[i] & 15];
        sum = static_cast<BYTE>(sum + p[i]);
    }
    text += hex[sum >> 4];
    text += hex[sum & 15];
    return WritePrivateProfileStringW(lpszSection, lpszKey, text.c_str(), szFile);
}
