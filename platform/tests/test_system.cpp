/*
 * Exercises the emulated Windows system queries: user and computer names, locale data, UI language
 * lists, version checks, processor architecture, UUIDs and environment variables. Each fixture
 * test gets a temporary sandbox directory from make_temp in SetUp and releases it in TearDown.
 * Values written with profile_set change what later API calls report within the same test. Most
 * checks follow the Windows size protocols, where a too-small buffer fails with a specific
 * last-error code and reports the size it needs. So a typical test first queries the size, then
 * fills a buffer, then probes the failure paths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sandbox.h"
#include "win/system.h"

namespace {

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    // Path of this test's sandbox directory, kept so TearDown removes the same one SetUp created.
    std::string dir_;
};

TEST_F(SystemTest, UserAndComputerNameSizeProtocols) {
    // A null buffer with size 0 is the query form: the call fails and stores the length it needs.
    DWORD size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 5u);  // "user" and its NUL
    WCHAR w[32];
    size = 32;
    ASSERT_TRUE(GetUserNameW(w, &size));
    EXPECT_EQ(std::u16string(w), u"user");
    EXPECT_EQ(size, 5u);

    // A buffer of 3 is too short for the seven-character default name. The call fails with
    // ERROR_BUFFER_OVERFLOW rather than ERROR_INSUFFICIENT_BUFFER and asks for 8, which counts the
    // NUL.
    size = 3;
    EXPECT_FALSE(GetComputerNameW(w, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 8u);
    size = 8;
    ASSERT_TRUE(GetComputerNameW(w, &size));
    EXPECT_EQ(std::u16string(w), u"PRTHOST");
    EXPECT_EQ(size, 7u);  // without the NUL on success

    prt::sandbox::profile_set("system", "UserName", "J\xC3\xBCrgen");  // UTF-8 in the profile
    char a[16];
    size = sizeof a;
    // The two-byte UTF-8 sequence becomes a single ANSI byte. The six-character name therefore
    // reports 7, counting its NUL as GetUserNameW did above.
    ASSERT_TRUE(GetUserNameA(a, &size));
    EXPECT_STREQ(a, "J\xFCrgen");  // in the ANSI code page
    EXPECT_EQ(size, 7u);
    // A null size pointer makes the call fail with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetComputerNameA(a, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SystemTest, LocaleValues) {
    // These keys set the user-default answers. The rows with explicit LCIDs check that the
    // overrides do not leak into other locales.
    prt::sandbox::profile_set("locale", "Country", "49");
    prt::sandbox::profile_set("locale", "Measure", "0");
    prt::sandbox::profile_set("locale", "PaperSize", "9");
    prt::sandbox::profile_set("locale", "Decimal", ",");
    prt::sandbox::profile_set("locale", "LangId", "0x0407");
    // One row per query. number is only compared for numeric types, and text is the expected
    // string form for every row.
    struct Case {
        LCID lcid;
        LCTYPE type;
        DWORD number;      // with LOCALE_RETURN_NUMBER, when text is numeric
        const char16_t* text;
    };
    const Case cases[] = {
        {LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, 49, u"49"},
        {LOCALE_USER_DEFAULT, LOCALE_IMEASURE, 0, u"0"},
        {LOCALE_SYSTEM_DEFAULT, LOCALE_IPAPERSIZE, 9, u"9"},
        {LOCALE_USER_DEFAULT, LOCALE_IDATE, 0, u"0"},
        {LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, 0x0407, u"0407"},
        {LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, 0, u","},
        {LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, 0, u","},
        {LOCALE_USER_DEFAULT, LOCALE_SLIST, 0, u","},
        {LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, 0, u"de"},
        {LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, 0, u"DE"},
        {0x0409, LOCALE_IMEASURE, 1, u"1"},           // another locale keeps its own values
        {0x0411, LOCALE_SISO3166CTRYNAME, 0, u"JP"},
        {0x0809, LOCALE_IPAPERSIZE, 9, u"9"},
    };
    for (const auto& c : cases) {
        // Hex output makes a failing row traceable to its LCID and LCTYPE constants.
        SCOPED_TRACE(testing::Message() << std::hex << c.lcid << " " << c.type);
        WCHAR buf[16];
        // A null buffer returns the size including the NUL; for example, u"0407" needs 5.
        int need = GetLocaleInfoW(c.lcid, c.type, nullptr, 0);
        EXPECT_EQ(need, static_cast<int>(std::char_traits<char16_t>::length(c.text) + 1));
        ASSERT_EQ(GetLocaleInfoW(c.lcid, c.type, buf, 16), need);
        EXPECT_EQ(std::u16string(buf), c.text);
        // String-valued types: asking for these with LOCALE_RETURN_NUMBER must fail with
        // ERROR_INVALID_FLAGS.
        bool numeric = c.type != LOCALE_SDECIMAL && c.type != LOCALE_STHOUSAND && c.type != LOCALE_SLIST &&
                       c.type != LOCALE_SISO639LANGNAME && c.type != LOCALE_SISO3166CTRYNAME;
        // The sentinel shows whether the numeric form really overwrote the DWORD. SetLastError(0)
        // keeps the later error check from seeing a stale code.
        DWORD value = 0xDEADBEEF;
        SetLastError(0);
        // With LOCALE_RETURN_NUMBER the buffer holds a DWORD, measured in WCHARs by the wide call.
        // So 2 WCHARs are the four bytes needed, and 2 is the success result.
        int r = GetLocaleInfoW(c.lcid, c.type | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&value), 2);
        if (numeric) {
            EXPECT_EQ(r, 2);
            EXPECT_EQ(value, c.number);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
        }
    }
    DWORD value = 0;
    // The narrow form counts in bytes, so the same DWORD takes 4.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPSTR>(&value), sizeof value),
              4);
    EXPECT_EQ(value, 49u);
    // One WCHAR is only two bytes, too small for a DWORD.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPWSTR>(&value), 1),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    WCHAR one[1];
    // A one-element buffer cannot hold "49" and its NUL.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, one, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // An unknown LCTYPE fails with ERROR_INVALID_FLAGS, while an unknown LCID fails with
    // ERROR_INVALID_PARAMETER, so type and locale errors stay distinguishable.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x7777, one, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(GetLocaleInfoW(0x0999, LOCALE_ICOUNTRY, one, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char narrow[4];
    // The narrow result counts the NUL: two letters give 3.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, narrow, 4), 3);
    EXPECT_STREQ(narrow, "de");
    EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
    EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
}

TEST_F(SystemTest, LocaleDefaultsAndUiLanguages) {
    DWORD value = 0;
    // Measure reads 1 and the language 0x0409 here, although LocaleValues set 0 and 0x0407. These
    // defaults rely on each test starting from its own sandbox.
    ASSERT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPWSTR>(&value), 2),
              2);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);

    ULONG num = 0, cch = 0;
    // A null buffer with cch 0 asks for the multi-string size: five letters, the entry's NUL and
    // the closing NUL give 7.
    ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &num, nullptr, &cch));
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(cch, 7u);  // "en-US\0\0"

    // The two valid entries survive with the space trimmed and the malformed bad/name dropped. The
    // first entry decides GetUserDefaultUILanguage.
    prt::sandbox::profile_set("locale", "UILanguages", "ja-JP, en-US;bad/name");
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
    cch = 0;
    ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &num, nullptr, &cch));
    EXPECT_EQ(num, 2u);
    // Two entries of five letters plus NUL each, and the closing NUL, make 6 + 6 + 1 = 13.
    ASSERT_EQ(cch, 13u);
    WCHAR buf[13];
    // A short buffer fails and overwrites 5 with the needed 13.
    ULONG small = 5;
    EXPECT_FALSE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &num, buf, &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small, 13u);
    ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &num, buf, &cch));
    EXPECT_EQ(std::u16string(buf, 13), std::u16string(u"ja-JP\0en-US\0\0", 13));
    ULONG cid = 16;
    WCHAR ids[16];
    // MUI_LANGUAGE_ID lists four hex digits per language, so the same two entries take 5 + 5 + 1 =
    // 11 characters, returned in cid.
    ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_ID, &num, ids, &cid));
    EXPECT_EQ(std::u16string(ids, cid), std::u16string(u"0411\0" u"0409\0\0", 11));
    // Asking for IDs and names at once is rejected.
    EXPECT_FALSE(GetUserPreferredUILanguages(MUI_LANGUAGE_ID | MUI_LANGUAGE_NAME, &num, ids, &cid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Builds a condition mask that requires VER_GREATER_EQUAL for each of the four version fields
// present in types. Fields not named in types are left out of the mask.
ULONGLONG mask_ge(DWORD types) {
    ULONGLONG m = 0;
    for (DWORD t : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_BUILDNUMBER})
        if (types & t) m = VerSetConditionMask(m, t, VER_GREATER_EQUAL);
    return m;
}

TEST_F(SystemTest, VersionChecks) {
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    // Before any override the version is 10.0 build 19045, an NT workstation. The EX structure
    // goes through the plain pointer type, and dwOSVersionInfoSize tells the two layouts apart.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 10u);
    EXPECT_EQ(ex.dwMinorVersion, 0u);
    EXPECT_EQ(ex.dwBuildNumber, 19045u);
    EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    OSVERSIONINFOW plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_TRUE(GetVersionExW(&plain));
    // A size of 100 matches neither structure and fails with ERROR_INSUFFICIENT_BUFFER.
    plain.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExW(&plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Each type bit i owns three mask bits starting at bit 3*i. VER_MAJORVERSION is bit 1, so
    // VER_GREATER_EQUAL (3) lands at 3 << 3. VER_PRODUCT_TYPE is bit 7, giving VER_EQUAL (1) <<
    // 21.
    EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 3ull << 3);
    EXPECT_EQ(VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL), 1ull << 21);

    // The profile now reports 6.1 SP1. The cases show the comparison runs from major down, where a
    // higher field that already exceeds the request decides before lower ones count.
    prt::sandbox::profile_set("system", "OsMajor", "6");
    prt::sandbox::profile_set("system", "OsMinor", "1");
    prt::sandbox::profile_set("system", "ServicePackMajor", "1");
    struct Case {
        DWORD major, minor;
        WORD sp;
        DWORD types;
        bool ok;
    };
    const Case cases[] = {
        {6, 1, 0, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, true},   // at least 7
        {6, 1, 1, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, true},   // 7 SP1
        {6, 1, 2, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, false},
        {6, 0, 5, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, true},   // minor wins over SP
        {6, 2, 0, VER_MAJORVERSION | VER_MINORVERSION, false},                          // 8 needed
        {5, 9, 0, VER_MAJORVERSION | VER_MINORVERSION, true},
        {10, 0, 0, VER_MAJORVERSION, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " sp" << c.sp);
        OSVERSIONINFOEXW want{};
        want.dwOSVersionInfoSize = sizeof want;
        want.dwMajorVersion = c.major;
        want.dwMinorVersion = c.minor;
        want.wServicePackMajor = c.sp;
        SetLastError(0);
        // A failed check sets ERROR_OLD_WIN_VERSION. Clearing the error first ensures the code
        // comes from this call.
        EXPECT_EQ(VerifyVersionInfoW(&want, c.types, mask_ge(c.types)) != FALSE, c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
        }
    }
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    // The sandbox reports a workstation, so an equality test for a server fails.
    want.wProductType = VER_NT_SERVER;
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    // A zero condition mask with a nonzero type set is rejected as ERROR_BAD_ARGUMENTS, not
    // reported as an old version.
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_MAJORVERSION, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

TEST_F(SystemTest, Architectures) {
    struct Case {
        const char* native;
        const char* process;
        WORD native_code, process_code;
        BOOL wow64;
    };
    // Rows run in order, and Architecture is only ever set, never erased. So the first row sees
    // the default x64 and each later row replaces the previous value. ProcessArchitecture is
    // erased for null rows, so the process then follows the native architecture.
    const Case cases[] = {
        {nullptr, nullptr, PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_AMD64, FALSE},
        {"x64", "x86", PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_INTEL, TRUE},
        {"arm64", nullptr, PROCESSOR_ARCHITECTURE_ARM64, PROCESSOR_ARCHITECTURE_ARM64, FALSE},
        {"x86", nullptr, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_INTEL, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native ? c.native : "default");
        if (c.native) prt::sandbox::profile_set("system", "Architecture", c.native);
        if (c.process) prt::sandbox::profile_set("system", "ProcessArchitecture", c.process);
        else prt::sandbox::profile_erase("system", "ProcessArchitecture");
        SYSTEM_INFO native{}, process{};
        GetNativeSystemInfo(&native);
        GetSystemInfo(&process);
        EXPECT_EQ(native.s.wProcessorArchitecture, c.native_code);
        EXPECT_EQ(process.s.wProcessorArchitecture, c.process_code);
        // Processor count and the 64 KiB allocation granularity are expected to stay the same in
        // every row.
        EXPECT_GE(process.dwNumberOfProcessors, 1u);
        EXPECT_EQ(process.dwAllocationGranularity, 65536u);
        // 2 is neither TRUE nor FALSE, so the check proves the call wrote the flag.
        // INVALID_HANDLE_VALUE has the value of the current-process pseudo handle.
        BOOL wow = 2;
        ASSERT_TRUE(IsWow64Process(INVALID_HANDLE_VALUE, &wow));
        EXPECT_EQ(wow, c.wow64);
    }
}

TEST(Uuid, CreateFormatAndParse) {
    // Two fresh UUIDs must differ, and the top four bits of Data3 carry the version.
    UUID a{}, b{};
    ASSERT_EQ(UuidCreate(&a), RPC_S_OK);
    ASSERT_EQ(UuidCreate(&b), RPC_S_OK);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ((a.Data3 >> 12), 4);  // version 4
    RPC_WSTR text = nullptr;
    ASSERT_EQ(UuidToStringW(&a, &text), RPC_S_OK);
    ASSERT_NE(text, nullptr);
    // 36 characters: 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(std::char_traits<char16_t>::length(text), 36u);
    UUID back{};
    ASSERT_EQ(UuidFromStringW(text, &back), RPC_S_OK);
    EXPECT_EQ(std::memcmp(&a, &back, sizeof a), 0);
    // Freeing through the pointer also resets it to null.
    EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
    EXPECT_EQ(text, nullptr);

    // A fixed string checks field order: the first three groups fill Data1 to Data3, and the last
    // two fill the eight bytes of Data4.
    std::u16string known = u"00112233-4455-6677-8899-AABBCCDDEEFF";
    ASSERT_EQ(UuidFromStringW(known.data(), &back), RPC_S_OK);
    EXPECT_EQ(back.Data1, 0x00112233u);
    EXPECT_EQ(back.Data2, 0x4455);
    EXPECT_EQ(back.Data3, 0x6677);
    EXPECT_EQ(back.Data4[0], 0x88);
    EXPECT_EQ(back.Data4[7], 0xFF);
    RPC_CSTR narrow = nullptr;
    // Upper-case input comes back lower-case from the narrow formatter.
    ASSERT_EQ(UuidToStringA(&back, &narrow), RPC_S_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(narrow), "00112233-4455-6677-8899-aabbccddeeff");
    RpcStringFreeA(&narrow);
    // Braces, one digit short or long, a non-hex digit, a wrong separator and the empty string are
    // all rejected.
    for (std::u16string bad : {u"{00112233-4455-6677-8899-AABBCCDDEEFF}", u"00112233-4455-6677-8899-AABBCCDDEEF",
                               u"00112233-4455-6677-8899-AABBCCDDEEFFF", u"0011223x-4455-6677-8899-AABBCCDDEEFF",
                               u"00112233+4455-6677-8899-AABBCCDDEEFF", u""}) {
        EXPECT_EQ(UuidFromStringW(bad.data(), &back), RPC_S_INVALID_STRING_UUID);
    }
    // A null string is accepted and leaves Data1 zero.
    ASSERT_EQ(UuidFromStringW(nullptr, &back), RPC_S_OK);
    EXPECT_EQ(back.Data1, 0u);
}

TEST_F(SystemTest, Environment) {
    struct Case {
        const char16_t* name;
        const char16_t* value;
    };
    // These defaults exist before any profile change. Lookups ignore case, as the lower-case temp
    // row shows.
    const Case defaults[] = {
        {u"USERPROFILE", u"C:\\Users\\user"},
        {u"temp", u"C:\\Users\\user\\AppData\\Local\\Temp"},
        {u"TMP", u"C:\\Users\\user\\AppData\\Local\\Temp"},
        {u"SystemRoot", u"C:\\Windows"},
        {u"WINDIR", u"C:\\Windows"},
        {u"APPDATA", u"C:\\Users\\user\\AppData\\Roaming"},
        {u"LOCALAPPDATA", u"C:\\Users\\user\\AppData\\Local"},
        {u"ProgramFiles", u"C:\\Program Files"},
        {u"COMPUTERNAME", u"PRTHOST"},
        {u"USERNAME", u"user"},
    };
    for (const auto& c : defaults) {
        WCHAR buf[64];
        // On success the count excludes the NUL.
        DWORD n = GetEnvironmentVariableW(c.name, buf, 64);
        EXPECT_EQ(n, std::char_traits<char16_t>::length(c.value));
        EXPECT_EQ(std::u16string(buf), c.value);
    }
    // The environment section of the profile overrides a default and adds new variables.
    prt::sandbox::profile_set("environment", "TEMP", "D:\\Scratch");
    prt::sandbox::profile_set("environment", "PRT_EXTRA", "yes");
    WCHAR buf[8];
    EXPECT_EQ(GetEnvironmentVariableW(u"Temp", buf, 4), 11u);  // too small: the size with the NUL
    // The null-buffer query reports the same 11: ten characters of the new TEMP plus the NUL.
    EXPECT_EQ(GetEnvironmentVariableW(u"Temp", nullptr, 0), 11u);
    EXPECT_EQ(GetEnvironmentVariableW(u"prt_extra", buf, 8), 3u);
    EXPECT_EQ(std::u16string(buf), u"yes");
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"NOPE", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    // Setting under a differently cased name updates the existing variable, as the upper-case read
    // shows.
    EXPECT_TRUE(SetEnvironmentVariableW(u"Prt_Extra", u"no"));
    EXPECT_EQ(GetEnvironmentVariableW(u"PRT_EXTRA", buf, 8), 2u);
    // A null value deletes the variable.
    EXPECT_TRUE(SetEnvironmentVariableW(u"PRT_EXTRA", nullptr));
    EXPECT_EQ(GetEnvironmentVariableW(u"PRT_EXTRA", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_TRUE(SetEnvironmentVariableW(u"EMPTY", u""));
    // An empty value returns 0 like a missing one. Only the cleared error code, overwriting the 99
    // set here, tells the two apart.
    SetLastError(99);
    EXPECT_EQ(GetEnvironmentVariableW(u"EMPTY", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), 0u);
    // A name containing '=' is refused.
    EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A new sandbox drops what the process set.
    prt::sandbox::reset();
    EXPECT_EQ(GetEnvironmentVariableW(u"EMPTY", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

}  // namespace
