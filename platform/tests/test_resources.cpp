/*
 * Compiles resource scripts into containers on the sandbox's C: drive, loads them with
 * LoadLibraryW and checks the Win32-style lookups built on them: string tables, raw data, names,
 * languages and version information. ResourceTest gives each test a fresh sandbox, and load_script
 * joins the compile and load steps. Later groups build containers byte by byte with
 * prt::res::Writer, damage them or attach resources beside a shared object, and check that loading
 * refuses bad data with ERROR_BAD_EXE_FORMAT. The last groups check the script compiler's error
 * messages, its preprocessor and the tool's exit codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/internal.h"
#include "module/container.h"
#include "module/pseudo.h"
#include "module_test_util.h"
#include "sandbox.h"
#include "win/module.h"

namespace {

// The raw literal closes right after caf, a normal literal adds two UTF-8 bytes, and a new raw
// literal reopens with the closing quote, so the script reads IDS_NEXT followed by a quoted UTF-8
// word that id 101 loads as the four characters expected below. Ids 100 to 102 share one string
// block while 32 and 18 lie in others, and MYDATA mixes a string with WORD, long and negative
// items.
const char* kStrings = R"(#define IDS_BASE 100
#define IDS_NEXT (IDS_BASE + 1)
// a comment
STRINGTABLE LANGUAGE 9, 1
BEGIN
  IDS_BASE "Hello\tWorld ""q"" \x41\\"
  IDS_NEXT, "caf)" "\xC3\xA9" R"("
  0x20 "Thirty-two" /* inline */
  18 "x"
END
MYDATA RCDATA BEGIN "ab", 0x12, 7L, -1 END
)";

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }

    HMODULE load_script(const std::string& script, const char* rel = "res/strings.dll") {
        std::string err = prt::test::compile_rc(script, prt::test::drive_c_file(rel));
        EXPECT_EQ(err, "");
        std::u16string path = u"C:\\" + prt::to_utf16(rel);
        for (auto& c : path)
            if (c == u'/') c = u'\\';
        HMODULE h = LoadLibraryW(path.c_str());
        EXPECT_NE(h, nullptr) << GetLastError();
        return h;
    }
    std::string dir_;
};

// One LoadStringW call: the id, the buffer size in characters, the expected return and the
// buffer's text afterwards.
struct StringCase {
    UINT id;
    int size;
    int result;
    std::u16string text;  // buffer afterwards
};

TEST_F(ResourceTest, LoadStringCopiesAndTruncates) {
    HMODULE h = load_script(kStrings);
    ASSERT_NE(h, nullptr);
    const std::u16string hello = u"Hello\tWorld \"q\" A\\";
    // hello is 18 characters: the doubled quotes became one quote, \x41 became A and the doubled
    // backslash one backslash. Size 6 copies 5 characters and a terminator; size 1 leaves room
    // only for the terminator.
    for (const StringCase& c : {StringCase{100, 64, static_cast<int>(hello.size()), hello},
                                StringCase{100, static_cast<int>(hello.size()) + 1, static_cast<int>(hello.size()), hello},
                                StringCase{100, 6, 5, u"Hello"}, StringCase{100, 1, 0, u""},
                                StringCase{101, 64, 4, u"caf\u00e9"}, StringCase{32, 64, 10, u"Thirty-two"},
                                StringCase{18, 64, 1, u"x"},
                                StringCase{102, 64, 0, u""},     // empty slot of an existing block
                                StringCase{5000, 64, 0, u"###"}}) {  // no such block: buffer untouched
        // The buffer is filled with '#' and cut at index 3, so a call that writes nothing leaves
        // it reading "###", while one that writes even an empty string makes it read "".
        WCHAR buf[64];
        std::fill(std::begin(buf), std::end(buf), u'#');
        buf[3] = 0;
        EXPECT_EQ(LoadStringW(h, c.id, buf, c.size), c.result) << c.id << "/" << c.size;
        EXPECT_EQ(std::u16string(buf), c.text) << c.id << "/" << c.size;
    }
}

TEST_F(ResourceTest, LoadStringZeroSizeGivesPointerIntoTheTable) {
    HMODULE h = load_script(kStrings);
    ASSERT_NE(h, nullptr);
    const WCHAR* p = nullptr;
    // With size 0 the buffer argument receives a pointer to the text in the loaded table and the
    // length is returned; the text need not be terminated, so it is read with its length.
    int n = LoadStringW(h, 32, reinterpret_cast<LPWSTR>(&p), 0);
    ASSERT_EQ(n, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p, n), u"Thirty-two");
    // The text lies inside the string-table block that FindResource gives.
    HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(32 / 16 + 1), RT_STRING);
    ASSERT_NE(r, nullptr);
    auto* block = static_cast<const BYTE*>(LockResource(LoadResource(h, r)));
    EXPECT_GE(reinterpret_cast<const BYTE*>(p), block);
    EXPECT_LE(reinterpret_cast<const BYTE*>(p + n), block + SizeofResource(h, r));
    // An id whose block is absent returns 0.
    EXPECT_EQ(LoadStringW(h, 5000, reinterpret_cast<LPWSTR>(&p), 0), 0);
}

TEST_F(ResourceTest, ContainersAreCountedLikeLibraries) {
    HMODULE h = load_script(kStrings);
    ASSERT_NE(h, nullptr);
    // The same path in another case, a data-file load and a lookup by base name all give back the
    // same module; the two loads each add a reference.
    EXPECT_EQ(LoadLibraryW(u"C:\\res\\STRINGS.DLL"), h);
    EXPECT_EQ(LoadLibraryExW(u"C:\\res\\strings.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), h);
    EXPECT_EQ(GetModuleHandleW(u"strings.dll"), h);
    EXPECT_EQ(GetProcAddress(h, "DllMain"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Three references were taken, by load_script and the two loads above, with GetModuleHandleW
    // adding none, so exactly three FreeLibrary calls succeed and the third unloads.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(h));
    WCHAR buf[8];
    EXPECT_EQ(LoadStringW(h, 18, buf, 8), 0);  // unloaded: the handle no longer names it
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // A fourth free finds no module.
    EXPECT_FALSE(FreeLibrary(h));
}

TEST_F(ResourceTest, LoadStringANarrows) {
    HMODULE h = load_script(kStrings);
    ASSERT_NE(h, nullptr);
    char buf[8];
    // An 8-byte buffer holds 7 characters of "Thirty-two" and the terminator.
    EXPECT_EQ(LoadStringA(h, 32, buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "Thirty-");
    EXPECT_EQ(LoadStringA(h, 18, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "x");
}

TEST_F(ResourceTest, FindResourceByIdNameAndLanguage) {
    HMODULE h = load_script(kStrings);
    ASSERT_NE(h, nullptr);
    // Names compare without case, and FindResourceW with no language finds the same entry as
    // FindResourceExW with the English (US) language id.
    HRSRC r = FindResourceW(h, u"mydata", RT_RCDATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(FindResourceExW(h, RT_RCDATA, u"MyData", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), r);
    // "ab" is stored without a terminator, 0x12 as a little-endian WORD, 7L as 4 bytes and -1 as
    // the WORD 0xFFFF: 2 + 2 + 4 + 2 = 10 bytes.
    const std::vector<BYTE> want{'a', 'b', 0x12, 0, 7, 0, 0, 0, 0xFF, 0xFF};
    ASSERT_EQ(SizeofResource(h, r), want.size());
    auto* p = static_cast<const BYTE*>(LockResource(LoadResource(h, r)));
    EXPECT_EQ(std::vector<BYTE>(p, p + want.size()), want);
    // String block 7 holds ids 96 to 111, so it exists because of ids 100 to 102.
    EXPECT_NE(FindResourceW(h, u"#7", RT_STRING), nullptr);  // "#7" is id 7

    // A lookup that must fail: name, type, language (-1 to call FindResourceW without one) and the
    // last error expected.
    struct Miss {
        LPCWSTR name;
        LPCWSTR type;
        int lang;
        DWORD error;
    };
    // Each miss reports the level that failed: type, then name, then language.
    for (const Miss& m : {Miss{u"MYDATA", RT_BITMAP, -1, ERROR_RESOURCE_TYPE_NOT_FOUND},
                          Miss{u"OTHER", RT_RCDATA, -1, ERROR_RESOURCE_NAME_NOT_FOUND},
                          Miss{MAKEINTRESOURCEW(99), RT_STRING, -1, ERROR_RESOURCE_NAME_NOT_FOUND},
                          Miss{u"MYDATA", RT_RCDATA, 0x0407, ERROR_RESOURCE_LANG_NOT_FOUND}}) {
        SetLastError(0);
        HRSRC got = m.lang < 0 ? FindResourceW(h, m.name, m.type)
                               : FindResourceExW(h, m.type, m.name, static_cast<WORD>(m.lang));
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
    // A handle from another module is refused rather than read.
    HMODULE k = LoadLibraryW(u"kernel32.dll");
    // r belongs to h, so pairing it with another module is refused.
    EXPECT_EQ(LoadResource(k, r), nullptr);
    // A pointer that FindResourceW never returned has no size.
    EXPECT_EQ(SizeofResource(h, reinterpret_cast<HRSRC>(const_cast<std::vector<BYTE>*>(&want))), 0u);
    EXPECT_EQ(FindResourceW(k, u"MYDATA", RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // FreeResource reports FALSE even for a resource that loaded.
    EXPECT_FALSE(FreeResource(LoadResource(h, r)));
}

// Records each name, ids as "#n", and returns FALSE after the fourth so the enumeration stops
// early.
BOOL CALLBACK collect(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* out = reinterpret_cast<std::vector<std::u16string>*>(param);
    out->push_back(IS_INTRESOURCE(name) ? u"#" + prt::to_utf16(std::to_string(reinterpret_cast<uintptr_t>(name)))
                                        : std::u16string(name));
    return out->size() < 4;
}

TEST_F(ResourceTest, EnumResourceNamesListsNamesThenIds) {
    // The script gives ids 20, 3 and 1 and names zeta and Alpha, plus id 3 again in language 7.
    HMODULE h = load_script("20 RCDATA BEGIN 1 END\nzeta RCDATA BEGIN 1 END\n3 RCDATA BEGIN 1 END\n"
                            "Alpha RCDATA BEGIN 1 END\nLANGUAGE 7, 1\n3 RCDATA BEGIN 2 END\n1 RCDATA BEGIN 1 END\n");
    ASSERT_NE(h, nullptr);
    std::vector<std::u16string> names;
    SetLastError(0);
    // The callback's stop makes the call fail with ERROR_RESOURCE_ENUM_USER_STOP; the four
    // collected are the names upper-cased and sorted, then ids ascending, so 20 is never reached
    // and id 3 is listed once despite its two languages.
    EXPECT_FALSE(EnumResourceNamesW(h, RT_RCDATA, collect, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"ALPHA", u"ZETA", u"#1", u"#3"}));
    // A type with no resources fails without any callback.
    EXPECT_FALSE(EnumResourceNamesW(h, RT_BITMAP, collect, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

const char* kVersion = R"(1 VERSIONINFO
FILEVERSION 6,4,4,2
PRODUCTVERSION 6,4,0,0
FILEFLAGSMASK 0x3fL
FILEFLAGS 0x0L
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_DRV
FILESUBTYPE VFT2_DRV_PRINTER
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "CompanyName", "Demo Printing"
      VALUE "FileVersion", "6.4.4.2"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
)";

TEST_F(ResourceTest, VersionInfoQueries) {
    ASSERT_EQ(prt::test::compile_rc(kVersion, prt::test::drive_c_file("res/ver.dll")), "");
    DWORD handle = 7;
    // handle starts at 7 to show that the call writes 0 to it.
    DWORD size = GetFileVersionInfoSizeW(u"C:\\res\\ver.dll", &handle);
    ASSERT_GT(size, 52u);
    EXPECT_EQ(handle, 0u);
    // uint32_t storage keeps the block 4-byte aligned, and (size + 3) / 4 rounds the byte count up
    // to whole words.
    std::vector<uint32_t> storage((size + 3) / 4);
    void* block = storage.data();
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\res\\ver.dll", 0, size, block));

    void* p = nullptr;
    UINT len = 0;
    // The root path gives the fixed part, whose version words pack the script's four numbers two
    // to a DWORD: 6,4,4,2 becomes 0x00060004 and 0x00040002.
    ASSERT_TRUE(VerQueryValueW(block, u"\\", &p, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    auto* ffi = static_cast<VS_FIXEDFILEINFO*>(p);
    EXPECT_EQ(ffi->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(ffi->dwStrucVersion, VS_FFI_STRUCVERSION);
    EXPECT_EQ(ffi->dwFileVersionMS, 0x00060004u);
    EXPECT_EQ(ffi->dwFileVersionLS, 0x00040002u);
    EXPECT_EQ(ffi->dwProductVersionMS, 0x00060004u);
    EXPECT_EQ(ffi->dwProductVersionLS, 0u);
    EXPECT_EQ(ffi->dwFileFlagsMask, 0x3Fu);
    // The symbolic FILEOS, FILETYPE and FILESUBTYPE names in the script must resolve to these
    // numbers.
    EXPECT_EQ(ffi->dwFileOS, 0x40004u);
    EXPECT_EQ(ffi->dwFileType, 3u);
    EXPECT_EQ(ffi->dwFileSubtype, 1u);

    ASSERT_TRUE(VerQueryValueW(block, u"\\VarFileInfo\\Translation", &p, &len));
    ASSERT_EQ(len, 4u);
    WORD tr[2];
    // memcpy reads the two WORDs without relying on p's alignment.
    std::memcpy(tr, p, 4);
    EXPECT_EQ(tr[0], 0x0409);
    EXPECT_EQ(tr[1], 1200);

    struct Text {
        const char16_t* path;
        const char16_t* value;
    };
    // Paths and block names match without case, and len counts characters including the
    // terminator.
    for (const Text& t : {Text{u"\\StringFileInfo\\040904B0\\FileVersion", u"6.4.4.2"},
                          Text{u"\\stringfileinfo\\040904b0\\companyname", u"Demo Printing"}}) {
        ASSERT_TRUE(VerQueryValueW(block, t.path, &p, &len)) << prt::to_utf8(t.path);
        EXPECT_EQ(len, std::u16string(t.value).size() + 1);
        EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(p)), t.value);
    }
    // An unknown value, an unknown top block and a language block the file lacks all fail.
    for (const char16_t* missing : {u"\\StringFileInfo\\040904B0\\Missing", u"\\Nope", u"\\StringFileInfo\\041104B0"})
        EXPECT_FALSE(VerQueryValueW(block, missing, &p, &len)) << prt::to_utf8(missing);

    // A short copy is cut consistently: what lies past it is not found, and nothing is read beyond.
    std::vector<uint32_t> shorter(20);
    // Only 80 bytes are copied; the call succeeds, but queries must stay inside the copy and
    // report the cut-off string as absent.
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\res\\ver.dll", 0, 80, shorter.data()));
    EXPECT_FALSE(VerQueryValueW(shorter.data(), u"\\StringFileInfo\\040904B0\\FileVersion", &p, &len));
}

TEST_F(ResourceTest, VersionInfoErrors) {
    SetLastError(0);
    // A missing file and a container without any version resource fail with different last errors.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\res\\none.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(prt::test::compile_rc("1 RCDATA BEGIN 1 END\n", prt::test::drive_c_file("res/nover.dll")), "");
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\res\\nover.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// ---- damaged containers ----

std::vector<uint8_t> sample_container() {
    // Builds a small valid container: one resource of a named type with four data bytes and one
    // string table, both in language 0x409.
    prt::res::Writer w;
    w.add(prt::res::ResId::from_name(u"NAMED"), prt::res::ResId::from_id(1), 0x409, {1, 2, 3, 4});
    prt::res::add_string_table(w, 0x409, {{1, u"one"}});
    return w.build();
}

// Writes x little-endian at byte offset at; the caller must keep at + 4 within v.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A label for failure messages and a change that damages one part of a container.
struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
};

// Each entry makes one change to a copy of the sample container, either cutting it short or
// writing an out-of-range value at a fixed offset, as its label names.
const Damage kDamages[] = {
    {"truncated", [](std::vector<uint8_t>& v) { v.resize(v.size() - 1); }},
    {"short header", [](std::vector<uint8_t>& v) { v.resize(20); }},
    {"bad version", [](std::vector<uint8_t>& v) { put32(v, 8, 2); }},
    {"huge count", [](std::vector<uint8_t>& v) { put32(v, 12, 0xFFFFFFF0u); }},
    {"table past end", [](std::vector<uint8_t>& v) { put32(v, 16, static_cast<uint32_t>(v.size() - 8)); }},
    {"data past end", [](std::vector<uint8_t>& v) { put32(v, 32 + 12, static_cast<uint32_t>(v.size())); }},
    {"size past end", [](std::vector<uint8_t>& v) { put32(v, 32 + 16, 0xFFFFFFFFu); }},
    {"misaligned data", [](std::vector<uint8_t>& v) { put32(v, 32 + 12, 34); }},
    {"name past end", [](std::vector<uint8_t>& v) { put32(v, 32, static_cast<uint32_t>(v.size() - 1)); }},
    {"bad flags", [](std::vector<uint8_t>& v) { v[32 + 10] = 0x80; }},
    {"id zero", [](std::vector<uint8_t>& v) { put32(v, 32 + 4, 0); }},
};

TEST_F(ResourceTest, DamagedContainersAreRefused) {
    std::vector<uint8_t> good = sample_container();
    DWORD err = 0;
    ASSERT_NE(prt::res::Container::open_memory(good.data(), good.size(), err), nullptr);
    int n = 0;
    for (const Damage& d : kDamages) {
        // Every damage starts from the same valid bytes, so each case carries exactly one fault.
        std::vector<uint8_t> bad = good;
        d.apply(bad);
        err = 0;
        // The in-memory parser and LoadLibraryW must both refuse with ERROR_BAD_EXE_FORMAT.
        EXPECT_EQ(prt::res::Container::open_memory(bad.data(), bad.size(), err), nullptr) << d.what;
        EXPECT_EQ(err, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << d.what;
        std::string rel = "res/bad" + std::to_string(n++) + ".dll";
        prt::test::write_file(prt::test::drive_c_file(rel), std::string(bad.begin(), bad.end()));
        // n was already advanced when rel was built, so n - 1 names the file just written.
        std::u16string path = u"C:\\res\\bad" + prt::to_utf16(std::to_string(n - 1)) + u".dll";
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr) << d.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << d.what;
    }
}

TEST_F(ResourceTest, LyingStringBlockIsNotReadPastItsEnd) {
    prt::res::Writer w;
    // Slot 0 claims 1000 characters in a 6-byte block.
    w.add(prt::res::ResId::from_id(6), prt::res::ResId::from_id(1), 0x409, {0xE8, 0x03, 'a', 0, 'b', 0});
    std::vector<uint8_t> bytes = w.build();
    prt::test::write_file(prt::test::drive_c_file("res/lying.dll"), std::string(bytes.begin(), bytes.end()));
    HMODULE h = LoadLibraryW(u"C:\\res\\lying.dll");
    ASSERT_NE(h, nullptr);
    WCHAR buf[16] = u"untouched";
    // Slot 0's claimed length runs past the block, so id 0 yields 0; id 3 lies after slot 0 and
    // cannot be reached without walking past the end either, and the error is
    // ERROR_RESOURCE_DATA_NOT_FOUND.
    EXPECT_EQ(LoadStringW(h, 0, buf, 16), 0);
    EXPECT_EQ(LoadStringW(h, 3, buf, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST_F(ResourceTest, SharedObjectCarriesResourcesBesideIt) {
    std::string so = prt::test::copy_testmod("mods/withres.dll");
    // The resources are compiled to a file named after the shared object with .res appended, which
    // the loader reads beside it.
    ASSERT_EQ(prt::test::compile_rc("STRINGTABLE BEGIN 1 \"from the side\" END\n", so + ".res"), "");
    HMODULE h = LoadLibraryW(u"C:\\mods\\withres.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    WCHAR buf[32];
    // "from the side" is 13 characters.
    EXPECT_EQ(LoadStringW(h, 1, buf, 32), 13);
    EXPECT_EQ(std::u16string(buf), u"from the side");
    // The module's own exports stay reachable alongside the resources.
    EXPECT_NE(GetProcAddress(h, "testmod_add"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));

    // A side file that is not a valid container makes the whole load fail, not just its resource
    // part.
    prt::test::write_file(so + ".res", "PRTRES1");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"C:\\mods\\withres.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST_F(ResourceTest, PseudoModuleStrings) {
    // register_pseudo_strings makes a module named prttestres.dll loadable whose string table
    // holds ids 5 and 40, loaded as 4 and 5 characters.
    ASSERT_TRUE(prt::register_pseudo_strings("prttestres.dll", 0x409, {{5, u"Five"}, {40, u"Forty"}}));
    HMODULE h = LoadLibraryW(u"prttestres.dll");
    ASSERT_NE(h, nullptr);
    WCHAR buf[16];
    EXPECT_EQ(LoadStringW(h, 5, buf, 16), 4);
    EXPECT_EQ(std::u16string(buf), u"Five");
    EXPECT_EQ(LoadStringW(h, 40, buf, 16), 5);
}

TEST_F(ResourceTest, BitmapsDropTheirFileHeaderAndIconsKeepTheFile) {
    // "BM" and 12 zero bytes form a 14-byte file header, which a BITMAP resource drops, leaving
    // "DIBDATA".
    std::string bmp = "BM" + std::string(12, '\0') + "DIBDATA";
    // The icon file is stored whole, header included.
    std::string ico = std::string("\0\0\1\0\1\0", 6) + "ICONBYTES";
    prt::test::write_file(prt::test::drive_c_file("res/pic.bmp"), bmp);
    prt::test::write_file(prt::test::drive_c_file("res/pic.ico"), ico);
    prt::test::write_file(prt::test::drive_c_file("res/app.manifest"), "<assembly/>");
    // Type 24 is RT_MANIFEST, whose file is stored as is.
    HMODULE h = load_script("1 BITMAP \"pic.bmp\"\n2 ICON \"pic.ico\"\n1 24 \"app.manifest\"\n", "res/pics.dll");
    ASSERT_NE(h, nullptr);
    // Returns a resource's bytes, or "<missing>" so an absent entry fails the comparison instead
    // of being dereferenced.
    auto bytes = [&](LPCWSTR type, WORD id) {
        HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(id), type);
        if (!r) return std::string("<missing>");
        auto* p = static_cast<const char*>(LockResource(LoadResource(h, r)));
        return std::string(p, SizeofResource(h, r));
    };
    EXPECT_EQ(bytes(RT_BITMAP, 1), "DIBDATA");
    EXPECT_EQ(bytes(RT_ICON, 2), ico);
    EXPECT_EQ(bytes(RT_MANIFEST, 1), "<assembly/>");
}

// ---- the compiler's errors ----

struct ScriptError {
    // A script the compiler must reject, the 1-based line it must report and a substring of the
    // message.
    const char* script;
    int line;
    const char* message;
};

// Runs NamesFileAndLine once per ScriptError inside the ResourceTest sandbox.
class RescompErrorTest : public ResourceTest, public ::testing::WithParamInterface<ScriptError> {};

TEST_P(RescompErrorTest, NamesFileAndLine) {
    const ScriptError& c = GetParam();
    std::string out = prt::test::drive_c_file("res/err.dll");
    std::string err = prt::test::compile_rc(c.script, out);
    // The error must begin with the script's path, out plus ".rc", then the line and ": "; rfind
    // at position 0 tests for that prefix.
    EXPECT_EQ(err.rfind(out + ".rc:" + std::to_string(c.line) + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // A failed compile leaves no output container behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Lines follow where each problem is found: an unterminated string or comment at the line it
// opens, a missing END at the last line read, a duplicate id or resource at its second occurrence,
// a self-referring macro where it is used. 0x1 duplicates 1 as a number, and 0x12345 exceeds a
// WORD's 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, RescompErrorTest,
    ::testing::Values(ScriptError{"STRINGTABLE\nBEGIN\n1 \"a\"\nEND\n\n1 DIALOG 0, 0, 100, 50\n", 6, "DIALOG"},
                      ScriptError{"STRINGTABLE BEGIN\n  1 \"open\nEND\n", 2, "unterminated string"},
                      ScriptError{"STRINGTABLE BEGIN\n  1 \"a\"\n", 2, "missing END"},
                      ScriptError{"STRINGTABLE BEGIN\n 1 \"a\"\n 0x1 \"b\"\nEND\n", 3, "duplicate string id 1"},
                      ScriptError{"STRINGTABLE BEGIN\n IDS_NOPE \"a\"\nEND\n", 2, "undefined name 'IDS_NOPE'"},
                      ScriptError{"\n#include \"missing.h\"\n", 2, "cannot open include file"},
                      ScriptError{"1 RCDATA \"nofile.bin\"\n", 1, "cannot open 'nofile.bin'"},
                      ScriptError{"1 RCDATA BEGIN 1 END\n1 RCDATA BEGIN 2 END\n", 2, "duplicate resource"},
                      ScriptError{"/* open\n comment\n", 1, "unterminated comment"},
                      ScriptError{"#define A B\n#define B A\nSTRINGTABLE BEGIN A \"x\" END\n", 3, "refers to itself"},
                      ScriptError{"1 RCDATA BEGIN 0x12345 END\n", 1, "does not fit a WORD"}));

TEST_F(ResourceTest, IncludesAndConditionals) {
    std::string base = prt::test::drive_c_file("res/inc/ids.h");
    // The header guards itself both ways, holds a C declaration the compiler must skip, and keeps
    // a second IDS_A inside #if 0, so only 7 counts.
    prt::test::write_file(base, "#pragma once\n#ifndef IDS_H\n#define IDS_H\nint ignored_c_code;\n#define IDS_A 7\n"
                                "#if 0\n#define IDS_A 8\n#endif\n#endif\n");
    // Including twice must not redefine anything, and the stray word in the #else branch is never
    // parsed.
    HMODULE h = load_script("#include \"inc/ids.h\"\n#include \"inc/ids.h\"\n#ifdef IDS_A\n"
                            "STRINGTABLE BEGIN IDS_A \"seven\" END\n#else\nbroken\n#endif\n",
                            "res/inc.dll");
    ASSERT_NE(h, nullptr);
    WCHAR buf[16];
    // "seven" is 5 characters.
    EXPECT_EQ(LoadStringW(h, 7, buf, 16), 5);

    // A header that includes itself must be reported as an include loop rather than recursing.
    prt::test::write_file(prt::test::drive_c_file("res/loop.h"), "#include \"loop.h\"\n");
    std::string err = prt::test::compile_rc("#include \"loop.h\"\n", prt::test::drive_c_file("res/loop.dll"));
    EXPECT_NE(err.find("#include loop"), std::string::npos) << err;
}

TEST_F(ResourceTest, RescompToolExitCodes) {
    std::string tool = std::string(PRT_BINARY_DIR) + "/bin/rescomp";
    std::string good = prt::test::drive_c_file("res/tool.rc");
    prt::test::write_file(good, "STRINGTABLE BEGIN 1 \"x\" END\n");
    std::string bad = prt::test::drive_c_file("res/toolbad.rc");
    prt::test::write_file(bad, "1 MENU BEGIN END\n");
    std::string out = prt::test::drive_c_file("res/tool.res");
    std::string log = prt::test::drive_c_file("res/tool.log");
    // Runs the tool with its output sent to log and returns the exit code, or -1 if it did not
    // exit normally.
    auto run = [&](const std::string& args) {
        int rc = std::system((tool + " " + args + " > " + log + " 2>&1").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    // 0 on success, 1 on a script error reported with file and line, 2 when no -o output is given.
    EXPECT_EQ(run(good + " -o " + out), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(run(bad + " -o " + out), 1);
    EXPECT_NE(prt::test::read_file(log).find("toolbad.rc:1: unsupported resource statement 'MENU'"), std::string::npos)
        << prt::test::read_file(log);
    EXPECT_EQ(run(good), 2);
}

}  // namespace
