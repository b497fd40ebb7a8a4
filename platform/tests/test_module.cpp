/*
 * Exercises the module loader with three kinds of module: a pseudo module registered in this
 * process, the built-in system modules, and a real library copied into the sandbox's C: drive.
 * ModuleTest gives each test a fresh sandbox folder in SetUp and removes it in TearDown, so files
 * placed by copy_testmod or write_file never carry over to the next test. The checks use only the
 * Win32 entry points (LoadLibrary, GetProcAddress, GetModuleHandle, GetModuleFileName,
 * FreeLibrary). They compare handles, last-error codes and the sandbox's call log, which records
 * each DllMain call of the real library.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "module/pseudo.h"
#include "common/internal.h"
#include "module_test_util.h"
#include "sandbox.h"
#include "win/module.h"

namespace {

// Exported by the pseudo module below, yet its code lives in the test program, so an address
// lookup on it finds the main module (see MainModuleAndAddressesInsideIt).
int pseudo_add(int a, int b) { return a + b; }
int pseudo_seven() { return 7; }

const bool g_registered = prt::register_pseudo_module(
    "prttestsys.dll", {{"Add", 5, reinterpret_cast<void*>(&pseudo_add)}, {"", 7, reinterpret_cast<void*>(&pseudo_seven)}});

// Turns a FARPROC into the export's real function type by way of void*, the reverse of the casts
// in the registration table.
template <typename F>
F as(FARPROC p) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

TEST_F(ModuleTest, PseudoModuleExportsByNameAndOrdinal) {
    ASSERT_TRUE(g_registered);
    // Base name, no extension, upper case: lookup ignores case and appends .dll, so this spelling,
    // the lower-case file name, the full System32 path and GetModuleHandleW must all give the same
    // handle.
    HMODULE h = LoadLibraryW(u"PRTTESTSYS");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadLibraryW(u"prttestsys.dll"), h);
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\PrtTestSys.dll"), h);
    EXPECT_EQ(GetModuleHandleW(u"prttestsys.dll"), h);

    FARPROC by_name = GetProcAddress(h, "Add");
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(as<int (*)(int, int)>(by_name)(2, 3), 5);
    // Ordinal 5 is the one registered with "Add", so both lookups must land on the same address.
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(5)), by_name);
    FARPROC seven = GetProcAddress(h, MAKEINTRESOURCEA(7));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(as<int (*)()>(seven)(), 7);

    // Cleared first, so the code read afterwards can only come from the failing lookup.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, "add"), nullptr);  // export names are case-sensitive
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // No export of the pseudo module has ordinal 9.
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(9)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_NE(GetProcAddress(h, "Add"), nullptr);  // system modules stay loaded
}

TEST_F(ModuleTest, SystemModulesAreThere) {
    HMODULE k = LoadLibraryW(u"kernel32.dll");
    ASSERT_NE(k, nullptr);
    // Takes LoadLibraryW from kernel32's own exports and calls it, which checks both that the
    // export is the working loader and that "KERNEL32" maps to the same handle.
    auto load = as<HMODULE (*)(LPCWSTR)>(GetProcAddress(k, "LoadLibraryW"));
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load(u"KERNEL32"), k);
    // None of these has a file in the fresh sandbox, yet each must load; the streamed name tells
    // which one failed.
    for (const char16_t* name : {u"shlwapi.dll", u"comctl32.dll", u"ws2_32.dll", u"wsock32.dll", u"iphlpapi.dll",
                                 u"inetmib1.dll", u"setupapi.dll", u"printui.dll"})
        EXPECT_NE(LoadLibraryW(name), nullptr) << prt::to_utf8(name);
}

// One row of the hide table: the value written to the Hide key of the [modules] profile section,
// the name to load, and what the load and an optional export lookup must give.
struct HideCase {
    const char* hide;
    const char16_t* module;
    const char* proc;  // nullptr: only the load is checked; "#n": ordinal n
    DWORD load_error;  // 0: the load succeeds
    DWORD proc_error;  // 0: the export is found
};

class ModuleHideTest : public ModuleTest, public ::testing::WithParamInterface<HideCase> {};

// Copies testmod for the rows that load it by path and writes the Hide value before loading; a
// hidden module must also stay invisible to GetModuleHandleW, not just to LoadLibraryW.
TEST_P(ModuleHideTest, ProfileHidesModulesAndExports) {
    const HideCase& c = GetParam();
    prt::test::copy_testmod("mods/testmod.dll");
    ASSERT_TRUE(prt::sandbox::profile_set("modules", "Hide", c.hide));
    SetLastError(0);
    HMODULE h = LoadLibraryW(c.module);
    if (c.load_error) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(GetLastError(), c.load_error);
        EXPECT_EQ(GetModuleHandleW(c.module), nullptr);
        return;
    }
    ASSERT_NE(h, nullptr) << GetLastError();
    if (c.proc) {
        // A leading '#' turns the rest into an ordinal, so "#7" becomes MAKEINTRESOURCEA(7).
        LPCSTR proc = c.proc[0] == '#' ? MAKEINTRESOURCEA(std::atoi(c.proc + 1)) : c.proc;
        SetLastError(0);
        FARPROC p = GetProcAddress(h, proc);
        if (c.proc_error) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(GetLastError(), c.proc_error);
        } else {
            EXPECT_NE(p, nullptr);
        }
    }
    FreeLibrary(h);
}

// Hide is a comma-separated list whose entries are trimmed and matched without case (row 2);
// "module!export" hides one export, by name or by "#ordinal", and leaves the module and its other
// exports usable, so hiding Add still finds ordinal 7; a real library matches by base name though
// loaded by full path.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleHideTest,
    ::testing::Values(HideCase{"prttestsys.dll", u"prttestsys.dll", nullptr, ERROR_MOD_NOT_FOUND, 0},
                      HideCase{" other.dll , PRTTESTSYS.DLL ", u"prttestsys", nullptr, ERROR_MOD_NOT_FOUND, 0},
                      HideCase{"prttestsys.dll!Add", u"prttestsys.dll", "Add", 0, ERROR_PROC_NOT_FOUND},
                      HideCase{"prttestsys.dll!Add", u"prttestsys.dll", "#7", 0, 0},
                      HideCase{"prttestsys.dll!#7", u"prttestsys.dll", "#7", 0, ERROR_PROC_NOT_FOUND},
                      HideCase{"prttestsys.dll!Other", u"prttestsys.dll", "Add", 0, 0},
                      HideCase{"testmod.dll", u"C:\\mods\\testmod.dll", nullptr, ERROR_MOD_NOT_FOUND, 0},
                      HideCase{"testmod.dll!testmod_add", u"C:\\mods\\testmod.dll", "testmod_add", 0,
                               ERROR_PROC_NOT_FOUND},
                      HideCase{"testmod.dll!testmod_add", u"C:\\mods\\testmod.dll", "DllGetClassObject", 0, 0}));

TEST_F(ModuleTest, RealModuleRunsDllMainAndCountsReferences) {
    prt::test::copy_testmod("mods/testmod.dll");
    // Drive, folder and file name differ in case from the copy; GetModuleFileNameW below must
    // still report "C:\mods\testmod.dll".
    HMODULE h = LoadLibraryW(u"c:\\MODS\\TestMod.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    // Reason 1 is DLL_PROCESS_ATTACH and 0, in the later log line, DLL_PROCESS_DETACH; attach must
    // be logged exactly once per real load.
    EXPECT_EQ(prt::sandbox::calls_log(), "testmod DllMain 1 named\n");

    auto add = as<int (*)(int, int)>(GetProcAddress(h, "testmod_add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(20, 22), 42);
    // Symbols of the libraries it depends on are not its exports.
    EXPECT_EQ(GetProcAddress(h, "GetLastError"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // testmod has no export at ordinal 1, so this lookup must fail as well.
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(1)), nullptr);

    WCHAR name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(h, name, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(name), u"C:\\mods\\testmod.dll");
    EXPECT_EQ(GetModuleHandleW(u"testmod.dll"), h);
    EXPECT_EQ(GetModuleHandleW(u"C:\\mods\\testmod.dll"), h);

    HMODULE from_addr = nullptr;
    // UNCHANGED_REFCOUNT keeps the count at one, so the two FreeLibrary calls below exactly
    // balance the two loads.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(add), &from_addr));
    EXPECT_EQ(from_addr, h);
    EXPECT_TRUE(DisableThreadLibraryCalls(h));

    EXPECT_EQ(LoadLibraryW(u"C:\\mods\\testmod.dll"), h);  // second reference
    // The first free only drops the count from two to one, so no detach may appear in the log yet.
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(prt::sandbox::calls_log(), "testmod DllMain 1 named\n");
    // Dropping the last reference runs DllMain with reason 0 and unloads the module.
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(prt::sandbox::calls_log(), "testmod DllMain 1 named\ntestmod DllMain 0 named\n");

    // The handle is stale now.
    EXPECT_EQ(GetModuleFileNameW(h, name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A free on the unloaded handle fails instead of counting below zero.
    EXPECT_FALSE(FreeLibrary(h));
    EXPECT_EQ(GetModuleHandleW(u"C:\\mods\\testmod.dll"), nullptr);
}

// With PRT_TESTMOD_FAIL_ATTACH set, the library's attach fails; the loader still sends a detach,
// reports ERROR_DLL_INIT_FAILED and leaves no module registered under the path.
TEST_F(ModuleTest, FailedDllMainFailsTheLoad) {
    prt::test::copy_testmod("mods/testmod.dll");
    setenv("PRT_TESTMOD_FAIL_ATTACH", "1", 1);
    HMODULE h = LoadLibraryW(u"C:\\mods\\testmod.dll");
    // Read straight after the load, before the environment is touched again.
    DWORD err = GetLastError();
    unsetenv("PRT_TESTMOD_FAIL_ATTACH");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(prt::sandbox::calls_log(), "testmod DllMain 1 named\ntestmod DllMain 0 named\n");
    EXPECT_EQ(GetModuleHandleW(u"C:\\mods\\testmod.dll"), nullptr);
}

// A datafile load resolves no exports and registers no module; DONT_RESOLVE_DLL_REFERENCES
// resolves exports, yet neither load may run DllMain, which the empty log at the end proves.
TEST_F(ModuleTest, DatafileAndNoInitLoadsSkipDllMain) {
    prt::test::copy_testmod("mods/testmod.dll");
    HMODULE d = LoadLibraryExW(u"C:\\mods\\testmod.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(GetProcAddress(d, "testmod_add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetModuleHandleW(u"testmod.dll"), nullptr);  // a datafile is no loaded module
    EXPECT_TRUE(FreeLibrary(d));

    HMODULE n = LoadLibraryExW(u"C:\\mods\\testmod.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(GetProcAddress(n, "testmod_add"), nullptr);
    EXPECT_TRUE(FreeLibrary(n));
    EXPECT_EQ(prt::sandbox::calls_log(), "");
}

TEST_F(ModuleTest, BareNameFindsSharedObjectInModulePath) {
    // The build's bin folder holds testmod.so: "testmod.dll" finds it through the .so name.
    const char* saved = std::getenv("PRT_MODULE_PATH");
    std::string keep = saved ? saved : "";
    // The first search entry does not exist, so the search must go on to the build's bin folder.
    setenv("PRT_MODULE_PATH", (std::string("/nonexistent:") + PRT_BINARY_DIR + "/bin").c_str(), 1);
    HMODULE h = LoadLibraryW(u"TESTMOD.DLL");
    DWORD err = GetLastError();
    // Restored before any ASSERT can return early, so a failure cannot leave the variable changed
    // for later tests.
    if (saved) setenv("PRT_MODULE_PATH", keep.c_str(), 1);
    else unsetenv("PRT_MODULE_PATH");
    ASSERT_NE(h, nullptr) << err;
    WCHAR name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(h, name, MAX_PATH), 0u);
    std::u16string path(name);
    // 11 is the length of "\testmod.so"; a file found through the host search path is reported
    // under drive Z:.
    EXPECT_EQ(path.substr(path.size() - 11), u"\\testmod.so");
    EXPECT_EQ(path.substr(0, 3), u"Z:\\");
    EXPECT_NE(GetProcAddress(h, "testmod_add"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(ModuleTest, SystemFolderOfTheSandboxIsSearched) {
    prt::test::copy_testmod("Windows/System32/sysmod.dll");
    // No folder and no extension: .dll is appended and the sandbox's C:\Windows\System32 is
    // searched.
    HMODULE h = LoadLibraryW(u"sysmod");
    ASSERT_NE(h, nullptr) << GetLastError();
    WCHAR name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(h, name, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\System32\\sysmod.dll");
    EXPECT_TRUE(FreeLibrary(h));
}

// One refused load: an optional file to write under C:\mods, the request, and the last-error code
// it must produce.
struct LoadErrorCase {
    const char* file;      // written to C:\mods\<file> when contents is set
    const char* contents;  // nullptr: no file
    const char16_t* request;
    DWORD error;
};

class ModuleLoadErrorTest : public ModuleTest, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(ModuleLoadErrorTest, RefusesWithTheOriginalsCodes) {
    const LoadErrorCase& c = GetParam();
    // drive_c_file maps the relative name into the sandbox's C: drive.
    if (c.contents) prt::test::write_file(prt::test::drive_c_file(std::string("mods/") + c.file), c.contents);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.request), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
}

// Missing paths, an unknown bare name and the empty name give ERROR_MOD_NOT_FOUND; a file that
// exists but does not parse as a library, even an empty one, gives ERROR_BAD_EXE_FORMAT.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleLoadErrorTest,
    ::testing::Values(LoadErrorCase{"", nullptr, u"C:\\mods\\missing.dll", ERROR_MOD_NOT_FOUND},
                      LoadErrorCase{"", nullptr, u"nosuchmodule_xyz.dll", ERROR_MOD_NOT_FOUND},
                      LoadErrorCase{"", nullptr, u"", ERROR_MOD_NOT_FOUND},
                      LoadErrorCase{"garbage.dll", "this is no library", u"C:\\mods\\garbage.dll", ERROR_BAD_EXE_FORMAT},
                      LoadErrorCase{"empty.dll", "", u"C:\\mods\\empty.dll", ERROR_BAD_EXE_FORMAT},
                      LoadErrorCase{"elfish.dll", "\x7f" "ELF\x02\x01\x01", u"C:\\mods\\elfish.dll", ERROR_BAD_EXE_FORMAT},
                      LoadErrorCase{"broken.dll", "PRTRES1\0garbage", u"C:\\mods\\broken.dll", ERROR_BAD_EXE_FORMAT}));

TEST_F(ModuleTest, NullNameIsAnInvalidParameter) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The reserved file handle must be null: INVALID_HANDLE_VALUE is refused even for a system
    // module.
    EXPECT_EQ(LoadLibraryExW(u"kernel32.dll", INVALID_HANDLE_VALUE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ModuleTest, ModuleFileNameFollowsTheSizeProtocol) {
    HMODULE h = LoadLibraryW(u"prttestsys.dll");
    ASSERT_NE(h, nullptr);
    const std::u16string full = u"C:\\Windows\\System32\\prttestsys.dll";
    struct Case {
        DWORD size;
        DWORD result;
        DWORD error;  // 0: unchanged
        std::u16string text;
    };
    // len is 34. A size above len copies everything and returns len; a size of exactly len leaves
    // room for len - 1 characters and a NUL, returns the size and sets ERROR_INSUFFICIENT_BUFFER;
    // size 4 gives "C:\" and 4, size 1 only the NUL.
    const DWORD len = static_cast<DWORD>(full.size());
    for (const Case& c : {Case{len + 5, len, 0, full}, Case{len + 1, len, 0, full},
                          Case{len, len, ERROR_INSUFFICIENT_BUFFER, full.substr(0, len - 1)},
                          Case{4, 4, ERROR_INSUFFICIENT_BUFFER, u"C:\\"}, Case{1, 1, ERROR_INSUFFICIENT_BUFFER, u""}}) {
        WCHAR buf[64];
        // Prefilled with '#', so the comparison below only matches if the call itself wrote the
        // terminating NUL.
        std::fill(std::begin(buf), std::end(buf), u'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(h, buf, c.size), c.result) << c.size;
        EXPECT_EQ(GetLastError(), c.error) << c.size;
        EXPECT_EQ(std::u16string(buf), c.text) << c.size;
    }
    char narrow[8];
    SetLastError(0);
    // The narrow form keeps the same rule: 8 bytes hold 7 characters and a NUL, and the result is
    // 8.
    EXPECT_EQ(GetModuleFileNameA(h, narrow, sizeof(narrow)), sizeof(narrow));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_STREQ(narrow, "C:\\Wind");
    char wide_enough[64];
    EXPECT_EQ(GetModuleFileNameA(h, wide_enough, sizeof(wide_enough)), len);
    EXPECT_EQ(std::string(wide_enough), prt::to_utf8(full));
}

TEST_F(ModuleTest, MainModuleAndAddressesInsideIt) {
    // A null name gives the test program's own module, whose file name contains platform_tests.
    HMODULE self = GetModuleHandleW(nullptr);
    ASSERT_NE(self, nullptr);
    WCHAR name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, name, MAX_PATH), 0u);
    std::u16string path(name);
    EXPECT_NE(path.find(u"platform_tests"), std::u16string::npos);
    HMODULE from_addr = nullptr;
    // pseudo_add is also registered as a prttestsys.dll export, but its address lies in the test
    // program, so the lookup by address must name the main module.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&pseudo_add), &from_addr));
    EXPECT_EQ(from_addr, self);
    // A null output pointer is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetModuleHandleExW(0, u"prttestsys.dll", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A handle value belonging to no loaded module; lookups through it fail with
    // ERROR_MOD_NOT_FOUND.
    HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x12345678));
    EXPECT_EQ(GetProcAddress(bogus, "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
