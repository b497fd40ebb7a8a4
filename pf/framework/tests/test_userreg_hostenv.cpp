/*
 * Tests the host environment helpers: OS version classes and their cache, the native architecture,
 * the printing-preferences title read from system string libraries, and the classification of the
 * window that hosts the driver's property sheet. The sandbox profile stands in for system facts,
 * so SetVersion writes the version and resets the cache the version helpers keep. Window queries
 * go through IHostWindowQuery, for which HostWindowTest installs a map-based fake holding a
 * three-level chain of windows. HostEnvTest's TearDown clears that query and resets the cache, so
 * no state reaches the next test. The file also covers CDataCache and two printer-data list
 * readers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rescomp.h"
#include "sandbox.h"
#include "userreg_fixture.h"
#include "util/hostenv.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/spooler.h"

using namespace Kwpf;

namespace {

class HostEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        ResetOsVersionCache();
    }
    void TearDown() override {
        SetHostWindowQuery(nullptr);
        ResetOsVersionCache();
        prt::sandbox::remove_temp(dir_);
    }
    // The version comes from the sandbox profile, and the cache is reset so the next query reads
    // it.
    void SetVersion(int major, int minor) {
        prt::sandbox::profile_set("system", "OsMajor", std::to_string(major));
        prt::sandbox::profile_set("system", "OsMinor", std::to_string(minor));
        ResetOsVersionCache();
    }
    // A string library at the Windows path, compiled from an rc script.
    void WriteStringLibrary(const std::string& windowsPath, UINT id, const std::string& text) {
        std::string rc = dir_ + "/strings.rc";
        std::ofstream(rc) << "STRINGTABLE\nBEGIN\n" << id << " \"" << text << "\"\nEND\n";
        // The Windows path is mapped into the sandbox tree: the drive and first backslash are
        // dropped and backslashes become slashes, so C:\Windows\x becomes fs/c/Windows/x.
        std::string native = windowsPath;
        for (char& c : native)
            if (c == '\\') c = '/';
        std::filesystem::path out = prt::sandbox::native_path("fs/c/" + native.substr(3));
        std::filesystem::create_directories(out.parent_path());
        std::string error;
        ASSERT_TRUE(prt::rescomp::compile(rc, out.string(), error)) << error;
    }
    std::string dir_;
};

TEST_F(HostEnvTest, VersionClasses) {
    struct Row {
        int major, minor, cls;
        bool xp, vista, win10;
    } rows[] = {
        {4, 0, 0, false, false, false}, {5, 0, 1, false, false, false}, {5, 1, 2, true, false, false},
        {5, 2, 3, true, false, false},  {5, 3, 0, true, false, false},  {6, 0, 4, true, true, false},
        {6, 1, 4, true, true, false},   {6, 3, 4, true, true, false},   {10, 0, 5, true, true, true},
    };
    // Each row sets the version and resets the cache first, so every class is computed afresh. 5.1
    // and 5.2 get their own classes, all 6.x rows share class 4, and 10.0 is class 5.
    for (const auto& r : rows) {
        SetVersion(r.major, r.minor);
        SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor));
        EXPECT_EQ(GetOsVersionClass(), r.cls);
        EXPECT_EQ(IsWindowsXPOrLater(), r.xp);
        EXPECT_EQ(IsWindowsVistaOrLater(), r.vista);
        EXPECT_EQ(IsWindows10OrLater(), r.win10);
    }
    // Answers stay until the cache is reset.
    SetVersion(5, 0);
    EXPECT_FALSE(IsWindowsXPOrLater());
    // Changing the profile without a reset keeps the cached XP answer, while IsOsVersionAtLeast
    // does see the new major version.
    prt::sandbox::profile_set("system", "OsMajor", "10");
    EXPECT_FALSE(IsWindowsXPOrLater());
    EXPECT_TRUE(IsOsVersionAtLeast(5, 1));
}

TEST_F(HostEnvTest, NativeArchitecture) {
    const std::pair<const char*, int> rows[] = {{"x64", 2}, {"x86", 1}, {"arm64", 0}};
    for (const auto& [arch, cls] : rows) {
        prt::sandbox::profile_set("system", "Architecture", arch);
        // The process is x86 in every row, so only the system architecture varies. With
        // kernel32.dll hidden, the class falls back to 0.
        prt::sandbox::profile_set("system", "ProcessArchitecture", "x86");
        EXPECT_EQ(GetNativeArchitectureClass(), cls) << arch;
    }
    prt::sandbox::profile_set("modules", "Hide", "kernel32.dll");
    EXPECT_EQ(GetNativeArchitectureClass(), 0);
}

TEST_F(HostEnvTest, TitleContainsNeedleBeyondTheDriverName) {
    struct Row {
        const char16_t* title;
        const char16_t* driver;
        bool contains;
    } rows[] = {
        {u"Demo - Printing Defaults", u"Demo", true},
        {u"Printing Defaults Model", u"Printing Defaults Model", false},
        {u"Printing Defaults Model - Printing Defaults", u"Printing Defaults Model", true},
        {u"Printing DefaultsPrinting Defaults", u"Printing Defaults", true},
        {u"Printing Default", u"", false},
    };
    // The needle counts only where it lies outside the driver name. A title equal to the driver
    // name gives false, while the driver name followed by more text containing the needle gives
    // true; an empty needle does not match.
    for (const auto& r : rows)
        EXPECT_EQ(ContainsTitleText(u"Printing Defaults", r.title, r.driver), r.contains) << WideToUtf8(r.title);
    EXPECT_FALSE(ContainsTitleText(u"", u"anything", u""));
}

// Windows as a small tree: handle -> {parent, text, module}.
class FakeWindows : public IHostWindowQuery {
public:
    struct Window {
        HWND parent;
        std::u16string text;
        HINSTANCE instance;
    };
    // Handles not in the map have no parent, an empty text and no module.
    HWND GetParent(HWND w) override { return windows.count(w) ? windows[w].parent : nullptr; }
    std::u16string GetText(HWND w) override { return windows.count(w) ? windows[w].text : u""; }
    HINSTANCE GetInstance(HWND w) override { return windows.count(w) ? windows[w].instance : nullptr; }
    std::map<HWND, Window> windows;
};

HWND H(uintptr_t v) { return reinterpret_cast<HWND>(v); }

class HostWindowTest : public HostEnvTest {
protected:
    void SetUp() override {
        HostEnvTest::SetUp();
        SetHostWindowQuery(&windows_);
    }
    // top (owned by module) -> dialog (title) -> page.
    HWND Chain(const std::u16string& title, HINSTANCE owner = nullptr) {
        // Only the top window carries the owning module and only the middle window the title, so
        // both are reached by walking up from the page.
        windows_.windows[H(0x10)] = {nullptr, u"Application", owner};
        windows_.windows[H(0x20)] = {H(0x10), title, nullptr};
        windows_.windows[H(0x30)] = {H(0x20), u"page", nullptr};
        return H(0x30);
    }
    FakeWindows windows_;
};

TEST_F(HostWindowTest, PreferencesTitleFromTheSystemLibrary) {
    WCHAR title[64] = {};
    // Windows 10: the en-US language resources of the sandbox, "%s Printing Preferences".
    ASSERT_TRUE(GetPrintPreferencesTitle(title, 64));
    // The leading insertion mark and its space are removed, leaving the rest of the format.
    EXPECT_EQ(std::u16string(title), u"Printing Preferences");
    // The insertion mark at the end: the last three characters go.
    prt::sandbox::profile_set("printui", "PreferencesFormat", "Druckeinstellungen f\xc3\xbcr %s");
    prt::sandbox::use(dir_);
    ASSERT_TRUE(GetPrintPreferencesTitle(title, 64));
    EXPECT_EQ(std::u16string(title), u"Druckeinstellungen f\u00fcr");
    // The first preferred UI language names the folder.
    prt::sandbox::profile_set("locale", "UILanguages", "ja-JP");
    // A ja-JP folder without the library makes the lookup fail rather than fall back to the
    // default resources.
    EXPECT_FALSE(GetPrintPreferencesTitle(title, 64));
    WriteStringLibrary("C:\\Windows\\System32\\ja-JP\\printui.dll.mui", 15382, "%s \xe5\x8d\xb0\xe5\x88\xb7\xe8\xa8\xad\xe5\xae\x9a");
    ASSERT_TRUE(GetPrintPreferencesTitle(title, 64));
    EXPECT_EQ(std::u16string(title), u"\u5370\u5237\u8a2d\u5b9a");
    // Windows XP: string 18026 of the system folder's library, whole.
    SetVersion(5, 1);
    ASSERT_TRUE(GetPrintPreferencesTitle(title, 64));
    EXPECT_EQ(std::u16string(title), u"Printing Preferences");
    WCHAR small[5] = {};
    ASSERT_TRUE(GetPrintPreferencesTitle(small, 5));
    // A five-unit buffer holds four characters and the terminator.
    EXPECT_EQ(std::u16string(small), u"Prin");
    SetVersion(4, 0);
    // Versions before 5.1 have no source here and fail.
    EXPECT_FALSE(GetPrintPreferencesTitle(title, 64));
    // A per-user UI language takes the fallback folder first, whatever the version.
    userregtest::PutValue(u"Control Panel\\Desktop", u"MultiUILanguageID", REG_SZ, u"00000411", 18);
    // While that folder lacks the library, the lookup fails.
    EXPECT_FALSE(GetPrintPreferencesTitle(title, 64));
    WriteStringLibrary("C:\\Windows\\MUI\\Fallback\\0411\\printui.dll.mui", 18026, "Fallback Title");
    ASSERT_TRUE(GetPrintPreferencesTitle(title, 64));
    EXPECT_EQ(std::u16string(title), u"Fallback Title");
}

TEST_F(HostWindowTest, ClassifyByKindAndTitle) {
    struct Row {
        const char16_t* title;
        const char16_t* driver;
        int kind, code, match;
    } rows[] = {
        {u"Demo Printing Preferences", u"Demo", 1, 1, 3},
        {u"Printing Defaults", u"Demo", 1, 1, 2},
        {u"\u6a19\u6e96\u306e\u8a2d\u5b9a", u"Demo", 1, 1, 2},
        {u"Printing Defaults", u"Printing Defaults", 1, 2, 1},  // only the driver's own name
        {u"Printing Defaults - Printing Defaults", u"Printing Defaults", 1, 1, 2},
        {u"Properties", u"Demo", 1, 2, 1},
        {u"Properties", u"Demo", 0, 0, 0},
        {u"Properties", u"Demo", 2, 3, 0},
        {u"Properties", u"Demo", 3, 4, 0},
        {u"Properties", u"Demo", 4, 5, 0},
        {u"Properties", u"Demo", 7, 8, 0},
    };
    // For kind 1 the title decides. The preferences title gives code 1 and match 3, a defaults
    // title code 1 and match 2, and anything else code 2 and match 1. A title that is only the
    // driver's name counts as no title. Other kinds give code kind + 1 and match 0 in these rows.
    for (const auto& r : rows) {
        HWND w = Chain(r.title);
        int match = -1;
        EXPECT_EQ(ClassifyHostWindow(w, r.driver, r.kind, &match), r.code) << WideToUtf8(r.title) << " " << r.kind;
        EXPECT_EQ(match, r.match);
    }
    // A window without a parent has no title to compare.
    windows_.windows.clear();
    int match = -1;
    // With no parent there is no title, which gives the same answer as an unrecognised title.
    EXPECT_EQ(ClassifyHostWindow(H(0x99), u"Demo", 1, &match), 2);
    EXPECT_EQ(match, 1);
    EXPECT_FALSE(IsShellOwnedWindow(nullptr));
}

TEST_F(HostWindowTest, BeforeXpTheShellDecides) {
    std::string rc = dir_ + "/s.rc";
    std::ofstream(rc) << "STRINGTABLE\nBEGIN\n1 \"x\"\nEND\n";
    // Two data-file libraries share the same string table, one named like the shell library and
    // one with a longer name, so only the module name differs.
    for (const char* name : {"SHELL32.dll", "shell32x.dll"}) {
        std::string error;
        std::filesystem::create_directories(prt::sandbox::native_path("fs/c/lib"));
        ASSERT_TRUE(prt::rescomp::compile(rc, prt::sandbox::native_path(std::string("fs/c/lib/") + name), error));
    }
    HMODULE shell = LoadLibraryExW(u"C:\\lib\\SHELL32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HMODULE other = LoadLibraryExW(u"C:\\lib\\shell32x.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(other, nullptr);
    SetVersion(5, 0);
    int match = -1;
    HWND w = Chain(u"Printing Defaults", shell);
    EXPECT_TRUE(IsShellOwnedWindow(w));
    // On 5.0 a shell-owned window turns kind 2 into 1 and then matches the defaults title, while
    // kind 3 gives 4.
    EXPECT_EQ(ClassifyHostWindow(w, u"Demo", 2, &match), 1);  // kind 2 becomes 1
    EXPECT_EQ(match, 2);
    EXPECT_EQ(ClassifyHostWindow(w, u"Demo", 3, &match), 4);
    w = Chain(u"Printing Defaults", other);
    EXPECT_FALSE(IsShellOwnedWindow(w));
    // A window owned by another module is classified as kind 2 whatever kind is passed, with match
    // 0, so its title is ignored.
    EXPECT_EQ(ClassifyHostWindow(w, u"Demo", 1, &match), 3);  // any kind becomes 2
    EXPECT_EQ(match, 0);
    // From XP on the owner does not count.
    SetVersion(5, 1);
    // From 5.1 on, the same window is classified by its title again.
    EXPECT_EQ(ClassifyHostWindow(w, u"Demo", 1, &match), 1);
    FreeLibrary(shell);
    FreeLibrary(other);
}

TEST(DataCacheTest, OwnsAndReplacesValues) {
    CDataCache cache;
    auto make = [](BYTE v) {
        // Each value is a fresh new[] array that the test does not free after handing it to Set.
        BYTE* p = new BYTE[4]{v, v, v, v};
        return p;
    };
    cache.Set("a", 4, make(1), 4);
    cache.Set("a", 4, nullptr, 0);  // a null value leaves the record alone
    DWORD type = 0, size = 0;
    void* value = nullptr;
    ASSERT_TRUE(cache.Get("a", &type, &value, &size));
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(static_cast<BYTE*>(value)[0], 1);
    // A new value with its own type and size replaces the record.
    cache.Set("a", 7, make(2), 3);
    ASSERT_TRUE(cache.Get("a", &type, &value, &size));
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(static_cast<BYTE*>(value)[0], 2);
    EXPECT_FALSE(cache.Get("b", &type, &value, &size));
    cache.Set("b", 1, make(3), 1);
    // The output pointers may be null when only presence is asked.
    EXPECT_TRUE(cache.Get("b", nullptr, nullptr, nullptr));
}

class PrinterDataListTest : public userregtest::PrinterTest {};

TEST_F(PrinterDataListTest, ReadsOnlyNonEmptyValuesOfTheirType) {
    auto put = [&](const char16_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataExW(printer_, u"PrinterDriverData\\Sub", name, type,
                                    static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  ERROR_SUCCESS);
    };
    const BYTE bytes[] = {1, 2, 3};
    // multi holds two strings and the double terminator; unterminated ends with b and no
    // terminator at all.
    const char16_t multi[] = u"one\0two\0\0";
    const char16_t unterminated[] = {u'a', 0, u'b'};
    put(u"bin", REG_BINARY, bytes, 3);
    put(u"emptybin", REG_BINARY, bytes, 0);
    put(u"multi", REG_MULTI_SZ, multi, sizeof multi);
    put(u"open", REG_MULTI_SZ, unterminated, sizeof unterminated);
    // Four bytes hold x and its terminator.
    put(u"sz", REG_SZ, u"x", 4);
    std::vector<BYTE> b{9};
    EXPECT_TRUE(GetPrinterDataBinaryVector(printer_, u"Sub", u"bin", &b));
    EXPECT_EQ(b, std::vector<BYTE>(bytes, bytes + 3));
    for (const char16_t* name : {u"emptybin", u"multi", u"sz", u"missing"}) {
        EXPECT_FALSE(GetPrinterDataBinaryVector(printer_, u"Sub", name, &b)) << WideToUtf8(name);
        // A failing read leaves the vector empty rather than keeping its previous contents.
        EXPECT_TRUE(b.empty());
    }
    std::vector<std::u16string> list{u"stale"};
    EXPECT_TRUE(GetPrinterDataMultiString(printer_, u"Sub", u"multi", &list));
    EXPECT_EQ(list, (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_TRUE(GetPrinterDataMultiString(printer_, u"Sub", u"open", &list));
    // A missing final terminator still yields the last string.
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_FALSE(GetPrinterDataMultiString(printer_, u"Sub", u"bin", &list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(GetPrinterDataMultiString(nullptr, u"Sub", u"multi", &list));
}

}  // namespace
