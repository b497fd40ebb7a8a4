/*
 * Exercises the Windows file API layer, which maps drive paths onto folders inside a per-test
 * sandbox. Drive X lives under dir_/fs/x, Z: is the host root, and existing path components match
 * without regard to case. The FilesTest fixture makes a fresh sandbox in SetUp and removes it in
 * TearDown; its c() and touch() helpers build native paths so results can be checked with
 * std::filesystem. Tests cover path mapping both ways, CreateFile dispositions and errors, file
 * I/O, times, temporary names, wildcard search, directory operations, profile-driven system
 * folders, environment expansion, the current directory and path-string helpers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/internal.h"
#include "common/paths.h"
#include "sandbox.h"
#include "win/files.h"
#include "win/system.h"
#include "win/sync.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    // Native path of an entry on drive C inside the sandbox; rel uses forward slashes and exact
    // case.
    std::string c(const std::string& rel) { return dir_ + "/fs/c/" + rel; }
    // Creates the parent folders and writes text as the whole file, bypassing the emulated API.
    void touch(const std::string& native, const std::string& text = "x") {
        fs::create_directories(fs::path(native).parent_path());
        std::ofstream(native, std::ios::binary) << text;
    }
    std::string dir_;
};

struct MapCase {
    const char16_t* win;
    const char* native;  // relative to the sandbox when it does not start with '/'; empty: refused
};

TEST_F(FilesTest, MapPathTable) {
    fs::create_directories(c("Program Files/Vendor"));
    touch(c("Program Files/Vendor/MixedCase.Ini"));
    const MapCase cases[] = {
        {u"C:\\", "fs/c/"},
        {u"c:/", "fs/c/"},
        {u"D:\\data\\x.txt", "fs/d/data/x.txt"},
        {u"C:\\program files\\VENDOR\\mixedcase.ini", "fs/c/Program Files/Vendor/MixedCase.Ini"},
        {u"C:/PROGRAM FILES/vendor/missing/Deeper.TXT", "fs/c/Program Files/Vendor/missing/Deeper.TXT"},
        {u"C:\\a\\.\\b\\..\\c", "fs/c/a/c"},
        {u"C:\\..\\..\\etc\\passwd", "fs/c/etc/passwd"},
        {u"C:\\a\\..\\..\\..\\b", "fs/c/b"},
        {u"C:\\a\\\\b\\", "fs/c/a/b"},
        {u"Z:\\", "/"},
        {u"Z:\\tmp\\..\\..\\usr", "/usr"},
        {u"Z:/etc/hostname", "/etc/hostname"},
        {u"\\windows", "fs/c/Windows"},
        {u"windows\\system32", "fs/c/Windows/System32"},
        {u"\\\\server\\share\\file", ""},
        {u"\\\\?\\C:\\x", ""},
        {u"//server/share", ""},
        {u"C:\\dir\\NUL", ""},
        {u"C:\\com1.txt", ""},
        {u"C:\\lpt9", ""},
        {u"C:\\a<b", ""},
        {u"C:\\a\\b:stream", ""},
        {u"1:\\x", ""},
        {u"", ""},
    };
    for (const auto& tc : cases) {
        std::string expect = tc.native;
        // Relative expectations get the sandbox prefix; an empty expectation stays empty, meaning
        // refused.
        if (!expect.empty() && expect[0] != '/') expect = dir_ + "/" + expect;
        EXPECT_EQ(prt::map_path(tc.win), expect) << prt::to_utf8(tc.win);
    }
}

TEST_F(FilesTest, UnmapPathTable) {
    // A one-letter folder directly under fs/ maps back to that drive. fs/cc is not one, so it is
    // treated as a host path under Z:.
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/c/Windows/System32"), u"C:\\Windows\\System32");
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/d"), u"D:\\");
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/c/"), u"C:\\");
    EXPECT_EQ(prt::unmap_path("/usr/share/x"), u"Z:\\usr\\share\\x");
    EXPECT_EQ(prt::unmap_path("/"), u"Z:\\");
    EXPECT_EQ(prt::unmap_path(dir_ + "/fs/cc/x").substr(0, 3), u"Z:\\");  // not a drive folder
    // Round trip of an existing file.
    touch(c("Dir/File.txt"));
    // Mapping the unmapped name must reach the same native file, case included.
    EXPECT_EQ(prt::map_path(prt::unmap_path(c("Dir/File.txt"))), c("Dir/File.txt"));
}

// Converts a UTF-8 literal to the UTF-16 string the W functions take.
std::u16string W(const std::string& s) { return prt::to_utf16(s); }

// Reads a whole native file. A missing file yields an empty string, the same as an empty file.
std::string slurp(const std::string& native) {
    std::ifstream in(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct DispositionCase {
    DWORD disposition;
    bool exists;       // the file is there before the call (with "old" in it)
    bool ok;
    DWORD error;       // last error after the call
    const char* after; // content afterwards ("" when it was emptied), null when there is no file
};

// CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file yet set ERROR_ALREADY_EXISTS;
// otherwise a successful call leaves ERROR_SUCCESS. Dispositions 0 and 6 lie outside 1..5 and are
// refused without touching an existing file.
TEST_F(FilesTest, CreateFileDispositions) {
    const DispositionCase cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {0, true, false, ERROR_INVALID_PARAMETER, "old"},
        {6, false, false, ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const auto& tc : cases) {
        // Data is wiped and recreated each row, so every case starts with only the file that row
        // asks for.
        std::string native = c("Data/File.bin");
        fs::remove_all(c("Data"));
        fs::create_directories(c("Data"));
        if (tc.exists) touch(native, "old");
        // A stale value shows whether the call set the error itself, ERROR_SUCCESS included.
        SetLastError(12345);
        // The Windows name differs in case from the native Data/File.bin, so opening an existing
        // file depends on case-insensitive matching.
        HANDLE h = CreateFileW(u"C:\\data\\file.BIN", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               tc.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD err = GetLastError();
        SCOPED_TRACE("disposition " + std::to_string(tc.disposition) + (tc.exists ? " existing" : " missing"));
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, tc.ok);
        EXPECT_EQ(err, static_cast<DWORD>(tc.error));
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        if (tc.after) {
            EXPECT_EQ(slurp(native), tc.after);
        } else {
            EXPECT_FALSE(fs::exists(native));
        }
    }
}

TEST_F(FilesTest, CreateFilePathErrorsAndReadOnly) {
    // A missing folder gives ERROR_PATH_NOT_FOUND for every disposition, while a missing file in
    // an existing folder gives ERROR_FILE_NOT_FOUND. A directory opened without
    // FILE_FLAG_BACKUP_SEMANTICS is refused with access denied. UNC paths fail with
    // ERROR_BAD_PATHNAME and device names with ERROR_INVALID_NAME.
    const struct { const char16_t* path; DWORD disposition; DWORD error; } cases[] = {
        {u"C:\\nodir\\f.txt", CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {u"C:\\nodir\\f.txt", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"C:\\nodir\\f.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {u"C:\\Windows\\f.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"C:\\Windows", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"\\\\srv\\share\\f.txt", OPEN_EXISTING, ERROR_BAD_PATHNAME},
        {u"C:\\con", OPEN_EXISTING, ERROR_INVALID_NAME},
    };
    for (const auto& tc : cases) {
        HANDLE h = CreateFileW(tc.path, GENERIC_READ, 0, nullptr, tc.disposition, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << prt::to_utf8(tc.path);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(tc.error)) << prt::to_utf8(tc.path);
    }
    // A read-only file opens for reading only, and cannot be deleted.
    HANDLE h = CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // The handle that created the file may still write, even though the file is read-only.
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    CloseHandle(h);
    // The attributes are read back through a differently cased name.
    EXPECT_EQ(GetFileAttributesW(u"C:\\RO.TXT") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    // Setting FILE_ATTRIBUTE_NORMAL clears read-only, and the file then reports
    // FILE_ATTRIBUTE_ARCHIVE.
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));
    // After deletion the lookup returns INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
    // FILE_FLAG_DELETE_ON_CLOSE keeps the file while the handle is open and removes it at
    // CloseHandle, which the end of the test checks.
    HANDLE h = CreateFileW(u"C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    // high starts at 7 to show that GetFileSize overwrites it with 0 for a 10-byte file.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 10u);
    EXPECT_EQ(high, 0u);
    // Four back from the end of 10 bytes is offset 6, so the next read returns "6789".
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "6789");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    // Before the start: refused and the position stays.
    EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // The high word moves past 4 GiB and comes back.
    LONG hi = 1;
    EXPECT_EQ(SetFilePointer(h, 5, &hi, FILE_BEGIN), 5u);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    LARGE_INTEGER d{}, pos{};
    d.QuadPart = 4;
    // Moving back to 4 and calling SetEndOfFile truncates the file to "0123".
    ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_BEGIN));
    EXPECT_EQ(pos.QuadPart, 4);
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 4);
    EXPECT_TRUE(FlushFileBuffers(h));
    OVERLAPPED ov{};
    // An OVERLAPPED offset reads at that position, so bytes 1 and 2 of "0123" give "12".
    ov.Offset = 1;
    ASSERT_TRUE(ReadFile(h, buf, 2, &n, &ov));
    EXPECT_EQ(std::string(buf, n), "12");
    ov.Offset = 100;
    // A read at offset 100, past the 4-byte end, fails with ERROR_HANDLE_EOF. A plain read at the
    // end instead succeeds with 0 bytes.
    EXPECT_FALSE(ReadFile(h, buf, 2, &n, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_TRUE(fs::exists(c("rw.bin")));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(fs::exists(c("rw.bin")));  // deleted on close
    // The closed handle is no longer valid.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // A handle opened for reading refuses writes.
    touch(c("r.txt"), "r");
    // ANSI names go through the ANSI code page (1252 here).
    h = CreateFileA("C:\\caf\xE9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Byte 0xE9 becomes the UTF-8 pair C3 A9 in the native file name.
    EXPECT_TRUE(fs::exists(c("caf\xC3\xA9.txt")));
    // R.txt finds r.txt written by touch. The share flags allow others in, but this handle itself
    // has only GENERIC_READ.
    h = CreateFileA("C:\\R.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
}

TEST_F(FilesTest, FileTimeRoundTrip) {
    HANDLE h = CreateFileW(u"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2020-01-02 03:04:05.1234567 UTC and 1999-12-31 23:59:59 UTC in 100 ns since 1601.
    const uint64_t write_time = 132224258451234567ULL, access_time = 125911583990000000ULL;
    // FILETIME keeps the low 32 bits in its first field and the high 32 bits in its second.
    FILETIME w{static_cast<DWORD>(write_time), static_cast<DWORD>(write_time >> 32)};
    FILETIME a{static_cast<DWORD>(access_time), static_cast<DWORD>(access_time >> 32)};
    const uint64_t create_time = 116444736000000000ULL + 123;  // 1970-01-01 plus 12.3 microseconds
    FILETIME cr{static_cast<DWORD>(create_time), static_cast<DWORD>(create_time >> 32)};
    ASSERT_TRUE(SetFileTime(h, &cr, &a, &w));
    FILETIME c1{}, a1{}, w1{};
    ASSERT_TRUE(GetFileTime(h, &c1, &a1, &w1));
    // Kept in a user attribute; without them the creation time is the last-write time.
    bool attrs = setxattr(c("t.txt").c_str(), "user.prt.probe", "1", 1, 0) == 0;
    const FILETIME& created = attrs ? cr : w;
    EXPECT_EQ(c1.dwLowDateTime, created.dwLowDateTime);
    EXPECT_EQ(c1.dwHighDateTime, created.dwHighDateTime);
    EXPECT_EQ(w1.dwLowDateTime, w.dwLowDateTime);
    EXPECT_EQ(w1.dwHighDateTime, w.dwHighDateTime);
    EXPECT_EQ(a1.dwLowDateTime, a.dwLowDateTime);
    EXPECT_EQ(a1.dwHighDateTime, a.dwHighDateTime);
    // A null time leaves that time as it was.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &a));
    ASSERT_TRUE(GetFileTime(h, nullptr, &a1, &w1));
    EXPECT_EQ(w1.dwLowDateTime, a.dwLowDateTime);
    EXPECT_EQ(a1.dwLowDateTime, a.dwLowDateTime);
    CloseHandle(h);
    struct stat st {};
    ASSERT_EQ(stat(c("t.txt").c_str(), &st), 0);
    // Native mtime in seconds: (125911583990000000 - 116444736000000000) / 10000000 = 946684799.
    EXPECT_EQ(st.st_mtim.tv_sec, 946684799);  // 1999-12-31 23:59:59 as Unix time
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\T.TXT", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, a.dwLowDateTime);
    if (attrs) {
        EXPECT_EQ(data.ftCreationTime.dwLowDateTime, cr.dwLowDateTime);
    }
    // Setting times takes a handle that may write attributes.
    h = CreateFileW(u"C:\\t.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A handle with only GENERIC_READ may not set times.
    EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &w));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
    // Directories open only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_WRITE_ATTRIBUTES alone is
    // enough to set their times.
    h = CreateFileW(u"C:\\Windows", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
    CloseHandle(h);
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\windows", GetFileExInfoStandard, &data));
    // The directory reports FILE_ATTRIBUTE_DIRECTORY and nothing else.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, w.dwLowDateTime);
}

TEST_F(FilesTest, TempFileNames) {
    WCHAR name[MAX_PATH];
    // A number given: only the name, upper-case hex in four digits and the first three prefix letters.
    EXPECT_EQ(GetTempFileNameW(u"C:\\Windows\\Temp", u"prtx", 0xab, name), 0xabu);
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\Temp\\prt00AB.tmp");
    // With a number given, no file is created.
    EXPECT_FALSE(fs::exists(c("Windows/Temp/prt00AB.tmp")));
    // Only the low 16 bits of the number appear in the name (0x1F2E3 gives F2E3), yet the full
    // number is returned. An empty prefix adds nothing, and the folder's trailing backslash is not
    // doubled.
    EXPECT_EQ(GetTempFileNameW(u"C:\\Windows\\Temp\\", u"", 0x1F2E3, name), 0x1F2E3u);
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\Temp\\F2E3.tmp");
    // Number 0: a new file each time, its number returned.
    std::set<std::u16string> seen;
    // Twenty calls must create twenty distinct files, each name's four hex digits equal to the
    // returned number.
    for (int i = 0; i < 20; ++i) {
        UINT n = GetTempFileNameW(u"C:\\Windows\\Temp", u"job", 0, name);
        ASSERT_NE(n, 0u);
        std::u16string s(name);
        ASSERT_EQ(s.size(), std::u16string(u"C:\\Windows\\Temp\\job0000.tmp").size());
        // C:\Windows\Temp\job is 19 characters long, so the digits start at index 19.
        EXPECT_EQ(s.substr(0, 19), u"C:\\Windows\\Temp\\job");
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", n);
        EXPECT_EQ(s.substr(19, 4), W(hex));
        EXPECT_TRUE(fs::exists(prt::map_path(s)));
        EXPECT_TRUE(seen.insert(s).second);
    }
    // A missing folder makes the call return 0 with ERROR_DIRECTORY.
    EXPECT_EQ(GetTempFileNameW(u"C:\\missing", u"job", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(FilesTest, FindWildcards) {
    fs::create_directories(c("Find/Sub"));
    for (const char* n : {"Alpha.TXT", "beta.txt", "gamma.ini", "a1.txt", "ab.txt", "noext"}) touch(c("Find/") + n);
    // Lists every match as its name, adding '/' for directories, each followed by a space. When
    // nothing matches it returns "error N" with the last error. After the last entry the error
    // must be ERROR_NO_MORE_FILES.
    auto list = [](const char16_t* pattern) {
        std::string out;
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW(pattern, &d);
        if (h == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
        do {
            out += prt::to_utf8(d.cFileName);
            if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) out += "/";
            out += " ";
        } while (FindNextFileW(h, &d));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return out;
    };
    // Expected lists are in case-insensitive name order with . and .. first. *.* also matches
    // names without a dot, and noext.* matches noext. A name without wildcards returns that entry
    // itself. Error 2 is a missing file in an existing folder and 3 a missing folder.
    const struct { const char16_t* pattern; const char* expect; } cases[] = {
        {u"C:\\find\\*", "./ ../ a1.txt ab.txt Alpha.TXT beta.txt gamma.ini noext Sub/ "},
        {u"C:\\find\\*.*", "./ ../ a1.txt ab.txt Alpha.TXT beta.txt gamma.ini noext Sub/ "},
        {u"C:\\FIND\\*.txt", "a1.txt ab.txt Alpha.TXT beta.txt "},
        {u"C:/find/A?.TXT", "a1.txt ab.txt "},
        {u"C:\\find\\*A*", "a1.txt ab.txt Alpha.TXT beta.txt gamma.ini "},
        {u"C:\\find\\noext.*", "noext "},
        {u"C:\\find\\GAMMA.INI", "gamma.ini "},
        {u"C:\\find\\sub", "Sub/ "},
        {u"C:\\find\\sub\\*", "./ ../ "},
        {u"C:\\find\\*.doc", "error 2"},
        {u"C:\\nothere\\*", "error 3"},
    };
    for (const auto& tc : cases) EXPECT_EQ(list(tc.pattern), tc.expect) << prt::to_utf8(tc.pattern);
    // The drive root lists no "." or "..".
    EXPECT_EQ(list(u"C:\\*").substr(0, 5), "Find/");
    // Closing INVALID_HANDLE_VALUE fails.
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST_F(FilesTest, DirectoriesMoveAndCopy) {
    // CreateDirectoryW makes one level only. Names compare without case, and a missing parent
    // gives ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(CreateDirectoryW(u"C:\\New", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\new", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // SHCreateDirectoryExW returns an error code, not a BOOL. It builds every missing level,
    // reports ERROR_ALREADY_EXISTS when the last level exists, and gives ERROR_BAD_PATHNAME for a
    // relative path.
    const struct { const char16_t* path; int result; } chains[] = {
        {u"C:\\a\\b\\c", ERROR_SUCCESS},
        {u"C:\\A\\B", ERROR_ALREADY_EXISTS},
        {u"C:\\Windows\\System32\\x\\y", ERROR_SUCCESS},
        {u"rel\\dir", ERROR_BAD_PATHNAME},
    };
    for (const auto& tc : chains) EXPECT_EQ(SHCreateDirectoryExW(nullptr, tc.path, nullptr), tc.result) << prt::to_utf8(tc.path);
    EXPECT_TRUE(fs::is_directory(c("a/b/c")));
    touch(c("a/file"), "data");
    // A file in the way gives ERROR_FILE_EXISTS.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\a\\FILE", nullptr), ERROR_FILE_EXISTS);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\a"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    // RemoveDirectoryW on a file fails with ERROR_DIRECTORY.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\a\\file"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\a\\B\\C"));

    // With fail-if-exists TRUE, the second copy to the same target is refused.
    EXPECT_TRUE(CopyFileW(u"C:\\a\\file", u"C:\\a\\copy", TRUE));
    EXPECT_EQ(slurp(c("a/copy")), "data");
    EXPECT_FALSE(CopyFileW(u"C:\\a\\file", u"C:\\a\\copy", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(CopyFileW(u"C:\\a\\none", u"C:\\a\\copy2", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // MoveFileW does not replace a target. MoveFileExW with MOVEFILE_REPLACE_EXISTING does, and
    // the source is gone afterwards.
    EXPECT_FALSE(MoveFileW(u"C:\\a\\file", u"C:\\a\\copy"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(u"C:\\a\\file", u"C:\\a\\copy", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(fs::exists(c("a/file")));
    // A name differing only in case must be renamed, not reported as an existing target.
    EXPECT_TRUE(MoveFileW(u"C:\\a\\copy", u"C:\\a\\Copy"));  // a change of case only
    EXPECT_TRUE(fs::exists(c("a/Copy")));
    EXPECT_FALSE(fs::exists(c("a/copy")));
    fs::create_directories(dir_ + "/fs/d");  // a drive exists when its folder does
    // Moving across drives works once D's folder exists.
    EXPECT_TRUE(MoveFileW(u"C:\\a\\copy", u"D:\\moved"));
    EXPECT_EQ(slurp(dir_ + "/fs/d/moved"), "data");
}

TEST_F(FilesTest, SystemFoldersAndSizeProtocol) {
    WCHAR buf[MAX_PATH];
    // Success returns the length without the NUL, 10 for C:\Windows; a buffer that is too small
    // gets the size needed including the NUL.
    EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows");
    EXPECT_EQ(GetWindowsDirectoryW(buf, 10), 11u);  // too small: the size with the NUL
    EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\System32");
    // The profile value overrides the folder reported by GetSystemWindowsDirectoryW, and D:\WinNT
    // has 8 characters; CSIDL_SYSTEM below follows it too.
    prt::sandbox::profile_set("drives", "Windows", "D:\\WinNT");
    EXPECT_EQ(GetSystemWindowsDirectoryW(buf, MAX_PATH), 8u);
    EXPECT_EQ(std::u16string(buf), u"D:\\WinNT");

    // Without CSIDL_FLAG_CREATE a missing folder gives E_FAIL; with the flag the folder is made
    // and S_OK returned. The default user name is "user".
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buf), E_FAIL);  // not there yet
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
    EXPECT_EQ(std::u16string(buf), u"C:\\Users\\user\\Documents");
    EXPECT_TRUE(fs::is_directory(c("Users/user/Documents")));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, buf), E_FAIL);  // D:\WinNT\System32 missing
    // 0x7F is not accepted as a folder id.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);
    prt::sandbox::profile_set("system", "UserName", "Anna");
    fs::create_directories(dir_ + "/fs/e");
    // The shellfolders key is the decimal CSIDL value, 46 being CSIDL_COMMON_DOCUMENTS. The
    // override points at drive E, whose folder was just created.
    prt::sandbox::profile_set("shellfolders", "46", "E:\\Shared\\Docs");
    // The UserName value changes the per-user paths built after it.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
    EXPECT_EQ(std::u16string(buf), u"C:\\Users\\Anna\\AppData\\Roaming");
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
    EXPECT_EQ(std::u16string(buf), u"E:\\Shared\\Docs");
    EXPECT_TRUE(fs::is_directory(dir_ + "/fs/e/Shared/Docs"));

    // The temporary folder ends with a backslash and exists afterwards.
    DWORD need = GetTempPathW(0, nullptr);
    std::u16string expect = u"C:\\Users\\Anna\\AppData\\Local\\Temp\\";
    // A size query returns the length plus the NUL; a filled buffer returns the length alone.
    EXPECT_EQ(need, expect.size() + 1);
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), expect.size());
    EXPECT_EQ(std::u16string(buf), expect);
    EXPECT_TRUE(fs::is_directory(c("Users/Anna/AppData/Local/Temp")));
    // The native form keeps the trailing separator.
    EXPECT_EQ(prt::native_temp_dir(), c("Users/Anna/AppData/Local/Temp/"));
}

TEST_F(FilesTest, ExpandEnvironmentStrings) {
    // TEMP comes from the sandbox profile and PRT_SET from the process environment; both must
    // expand.
    prt::sandbox::profile_set("environment", "TEMP", "C:\\T");
    SetEnvironmentVariableW(u"PRT_SET", u"set here");
    // Names match without case. An unknown name stays as written, and its closing % does not
    // swallow the next one, so %NOSUCH%%TEMP% still expands TEMP. A lone % and %% stay literal,
    // and UserProfile follows the default user.
    const struct { const char16_t* in; const char16_t* out; } cases[] = {
        {u"%TEMP%\\x", u"C:\\T\\x"},
        {u"%temp%%TEMP%", u"C:\\TC:\\T"},
        {u"%NOSUCH%\\%TEMP%", u"%NOSUCH%\\C:\\T"},
        {u"%NOSUCH%%TEMP%", u"%NOSUCH%C:\\T"},
        {u"%UserProfile%\\Documents", u"C:\\Users\\user\\Documents"},
        {u"%PRT_SET%", u"set here"},
        {u"50%", u"50%"},
        {u"%%", u"%%"},
        {u"", u""},
    };
    WCHAR buf[64];
    for (const auto& tc : cases) {
        std::u16string expect = tc.out;
        // The return value counts the terminating NUL.
        EXPECT_EQ(ExpandEnvironmentStringsW(tc.in, buf, 64), expect.size() + 1) << prt::to_utf8(tc.in);
        EXPECT_EQ(std::u16string(buf), expect) << prt::to_utf8(tc.in);
    }
    // The buffer is too small: 5 is returned, the 4 characters of C:\T plus the NUL.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%TEMP%", buf, 3), 5u);
    // The ForUser variant returns a BOOL instead, failing with ERROR_INSUFFICIENT_BUFFER until the
    // buffer holds 5 characters.
    EXPECT_FALSE(ExpandEnvironmentStringsForUserW(nullptr, u"%TEMP%", buf, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(ExpandEnvironmentStringsForUserW(nullptr, u"%TEMP%", buf, 5));
    EXPECT_EQ(std::u16string(buf), u"C:\\T");
}

TEST_F(FilesTest, CurrentDirectoryAndFullPath) {
    WCHAR buf[MAX_PATH];
    // The current directory starts at the drive root, 3 characters.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 3u);
    EXPECT_EQ(std::u16string(buf), u"C:\\");
    EXPECT_TRUE(SetCurrentDirectoryW(u"c:\\windows\\system32"));
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nowhere"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The set accepted a lower-case name. The 19 characters of C:\Windows\System32 plus the NUL
    // make the 20 returned for a too small buffer.
    EXPECT_EQ(GetCurrentDirectoryW(5, buf), 20u);
    touch(c("Windows/System32/drv.dll"));
    // Relative names resolve against the current directory.
    EXPECT_TRUE(PathFileExistsW(u"DRV.DLL"));
    // Relative path mapping also starts from the current directory.
    EXPECT_EQ(prt::map_path(u"..\\win.ini"), c("Windows/win.ini"));
    LPWSTR part = nullptr;
    // part points into buf at the last component and is null when the result ends in a backslash
    // or is a drive root. c:sub is relative to the current directory because that lies on C.
    // Results are compared without case.
    const struct { const char16_t* in; const char16_t* out; const char16_t* part; } cases[] = {
        {u"a.txt", u"c:\\windows\\system32\\a.txt", u"a.txt"},
        {u"..\\..\\..\\x", u"c:\\x", u"x"},
        {u"\\top\\", u"c:\\top\\", nullptr},
        {u"D:", u"D:\\", nullptr},
        {u"c:sub", u"c:\\windows\\system32\\sub", u"sub"},
        {u"Z:/usr/./lib", u"Z:\\usr\\lib", u"lib"},
    };
    for (const auto& tc : cases) {
        std::u16string expect = tc.out;
        DWORD n = GetFullPathNameW(tc.in, MAX_PATH, buf, &part);
        EXPECT_EQ(n, expect.size()) << prt::to_utf8(tc.in);
        EXPECT_TRUE(prt::iequals(buf, expect)) << prt::to_utf8(tc.in) << " -> " << prt::to_utf8(buf);
        if (tc.part) {
            EXPECT_TRUE(part && std::u16string(part) == tc.part) << prt::to_utf8(tc.in);
        } else {
            EXPECT_EQ(part, nullptr) << prt::to_utf8(tc.in);
        }
    }
    // A 4-character buffer is too small; 26 is C:\Windows\System32\a.txt (25 characters) plus the
    // NUL.
    EXPECT_EQ(GetFullPathNameW(u"a.txt", 4, buf, nullptr), 26u);
}

TEST(PathStrings, Table) {
    // PathFindFileNameW keeps a trailing backslash and returns a root whole. PathRemoveFileSpecW
    // returns FALSE and leaves a root unchanged, empties a bare name, and keeps the drive of
    // C:file.
    const struct { const char16_t* in; const char16_t* file; const char16_t* removed; BOOL removed_ok; } cases[] = {
        {u"C:\\dir\\file.txt", u"file.txt", u"C:\\dir", TRUE},
        {u"C:\\file.txt", u"file.txt", u"C:\\", TRUE},
        {u"C:\\", u"C:\\", u"C:\\", FALSE},
        {u"C:\\dir\\", u"dir\\", u"C:\\dir", TRUE},
        {u"file", u"file", u"", TRUE},
        {u"\\file", u"file", u"\\", TRUE},
        {u"C:file", u"file", u"C:", TRUE},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(std::u16string(PathFindFileNameW(tc.in)), tc.file) << prt::to_utf8(tc.in);
        WCHAR buf[MAX_PATH];
        // copy() writes no terminator, so one is stored by hand.
        std::u16string(tc.in).copy(buf, MAX_PATH);
        buf[std::u16string(tc.in).size()] = 0;
        EXPECT_EQ(PathRemoveFileSpecW(buf), tc.removed_ok) << prt::to_utf8(tc.in);
        EXPECT_EQ(std::u16string(buf), tc.removed) << prt::to_utf8(tc.in);
    }
    // PathCombineW returns buf and resolves . and .. away. An absolute second part replaces the
    // first, while a rooted one keeps only the first part's drive.
    const struct { const char16_t* dir; const char16_t* file; const char16_t* out; } combos[] = {
        {u"C:\\dir", u"file", u"C:\\dir\\file"},
        {u"C:\\dir\\", u"sub\\file", u"C:\\dir\\sub\\file"},
        {u"C:\\dir", u"..\\..\\up", u"C:\\up"},
        {u"C:\\dir", u"D:\\abs", u"D:\\abs"},
        {u"C:\\dir\\x", u"\\root", u"C:\\root"},
        {u"C:\\dir", u".\\a\\.\\b", u"C:\\dir\\a\\b"},
    };
    for (const auto& tc : combos) {
        WCHAR buf[MAX_PATH];
        EXPECT_EQ(PathCombineW(buf, tc.dir, tc.file), buf);
        EXPECT_EQ(std::u16string(buf), tc.out) << prt::to_utf8(tc.dir) << " + " << prt::to_utf8(tc.file);
    }
    WCHAR buf[MAX_PATH] = u"C:\\dir";
    // The leading backslash of the appended part is not doubled.
    EXPECT_TRUE(PathAppendW(buf, u"\\more\\name.ini"));
    EXPECT_EQ(std::u16string(buf), u"C:\\dir\\more\\name.ini");
    std::u16string longname(300, u'x');
    // A 300-character part would exceed MAX_PATH, so the append is refused.
    EXPECT_FALSE(PathAppendW(buf, longname.c_str()));
}

}  // namespace
