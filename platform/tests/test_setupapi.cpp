/*
 * Tests INF support in two layers: parse_inf and decode_inf on text in memory, then the
 * SetupAPI-style calls over files written into the sandbox's C: tree. A table of cases checks one
 * line of one section each, and error cases check the code, the reported line and that nothing is
 * kept. The file tests check the size protocols for strings and structures, the GetLastError
 * codes, that handles stop working once closed or destroyed, and that profile entries steer the
 * pending-install wait and can hide a module export.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/internal.h"
#include "sandbox.h"
#include "setupapi/inf.h"
#include "win/module.h"
#include "win/setupapi.h"
#include "win/sync.h"

namespace fs = std::filesystem;

namespace {

std::u16string u(const std::string& s) { return prt::to_utf16(s); }

// ---- the parser, on text in memory ----

struct ParseCase {
    const char* name;
    const char* text;
    // Looked up through InfData::find, which the cases show ignores case: the first case asks for
    // s where the text has [S].
    const char* section;
    size_t line;
    bool has_key;
    const char* key;
    // Expected values after trimming, quote removal and [Strings] substitution, without the key.
    std::vector<std::string> fields;
};

class InfParse : public ::testing::TestWithParam<ParseCase> {};

// In every case, %name% references are replaced from [Strings], in keys and inside quotes too,
// with names matched regardless of case. A %% yields one %, and an unknown or unclosed reference
// stays as written.
TEST_P(InfParse, ReadsKeysAndFields) {
    const ParseCase& c = GetParam();
    prt::setupapi::InfData d;
    UINT line = 0;
    ASSERT_EQ(prt::setupapi::parse_inf(u(c.text), d, &line), 0u) << "line " << line;
    const prt::setupapi::InfSection* s = d.find(u(c.section));
    ASSERT_NE(s, nullptr);
    ASSERT_LT(c.line, s->lines.size());
    const prt::setupapi::InfLine& l = s->lines[c.line];
    EXPECT_EQ(l.has_key, c.has_key);
    EXPECT_EQ(prt::to_utf8(l.key), c.key);
    std::vector<std::string> fields;
    for (auto& f : l.fields) fields.push_back(prt::to_utf8(f));
    EXPECT_EQ(fields, c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InfParse,
    ::testing::Values(
        ParseCase{"KeyAndFields", "[S]\n  Key  =  a , b,c  \n", "s", 0, true, "Key", {"a", "b", "c"}},
        ParseCase{"NoKey", "[S]\nfile.dll, , 3\n", "S", 0, false, "", {"file.dll", "", "3"}},
        ParseCase{"EmptyValue", "[S]\nKey =\n", "S", 0, true, "Key", {""}},
        ParseCase{"QuotesKeepBlanksAndCommas", "[S]\nK = \" a, b \" , x\n", "S", 0, true, "K", {" a, b ", "x"}},
        ParseCase{"DoubledQuote", "[S]\nK = \"say \"\"hi\"\"\"\n", "S", 0, true, "K", {"say \"hi\""}},
        ParseCase{"QuotedPartInsideField", "[S]\nK = pre\"mid dle\"post\n", "S", 0, true, "K", {"premid dlepost"}},
        ParseCase{"Comment", "; head\n[S] ; after header\nK = v ; comment, not a field\n", "S", 0, true, "K", {"v"}},
        ParseCase{"SemicolonInQuotes", "[S]\nK = \"a;b\"\n", "S", 0, true, "K", {"a;b"}},
        ParseCase{"EqualsInValue", "[S]\nK = a=b\n", "S", 0, true, "K", {"a=b"}},
        ParseCase{"Continuation", "[S]\nK = a, \\\n    b, \\ ; note\n c\n", "S", 0, true, "K", {"a", "b", "c"}},
        ParseCase{"BackslashInPathIsNoContinuation", "[S]\nK = C:\\dir\\ x\n", "S", 0, true, "K", {"C:\\dir\\ x"}},
        ParseCase{"Strings", "[S]\nK = %Path%\\x, %MFG%\n[Strings]\nPath = \"D:\\Drv\"\nmfg=\"Demo Inc\"\n", "S",
                  0, true, "K", {"D:\\Drv\\x", "Demo Inc"}},
        ParseCase{"StringsInKeyAndQuotes", "[S]\n%K% = \"%V% here\"\n[Strings]\nK=Name\nV=there\n", "S", 0, true,
                  "Name", {"there here"}},
        ParseCase{"PercentEscapeAndUnknown", "[S]\nK = 50%%, %nope%, %open\n[Strings]\nx=y\n", "S", 0, true, "K",
                  {"50%", "%nope%", "%open"}},
        ParseCase{"RepeatedSectionGoesOn", "[S]\nA=1\n[T]\nX=0\n[s]\nB=2\n", "S", 1, true, "B", {"2"}},
        ParseCase{"CrLfAndTabs", "[S]\r\n\tK\t=\tv\t\r\n", "S", 0, true, "K", {"v"}},
        ParseCase{"SectionNameWithBlanks", "[ Install Section ]\nK=v\n", "install section", 0, true, "K", {"v"}}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// The error code expected from parsing text and the one-based line it names; comment and blank
// lines count.
struct ErrorCase {
    const char* text;
    DWORD error;
    UINT line;
};

TEST(InfParseErrors, AreReportedWithTheirLine) {
    // A key line before any header, a header missing its ] mid-file, and one missing it on a last
    // line with no newline.
    const ErrorCase cases[] = {
        {"K = v\n[S]\n", ERROR_EXPECTED_SECTION_NAME, 1},
        {"; c\n\n[S\nK=v\n", ERROR_BAD_SECTION_NAME_LINE, 3},
        {"[S]\nK=v\n[T", ERROR_BAD_SECTION_NAME_LINE, 3},
    };
    for (auto& c : cases) {
        prt::setupapi::InfData d;
        UINT line = 0;
        EXPECT_EQ(prt::setupapi::parse_inf(u(c.text), d, &line), c.error) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_TRUE(d.sections.empty());
    }
    prt::setupapi::InfData d;
    UINT line = 0;
    // Section names may hold at most 255 characters: 256 is refused and 255 parses.
    EXPECT_EQ(prt::setupapi::parse_inf(u("[" + std::string(256, 'x') + "]\n"), d, &line), ERROR_SECTION_NAME_TOO_LONG);
    EXPECT_EQ(prt::setupapi::parse_inf(u("[" + std::string(255, 'x') + "]\n"), d, &line), 0u);
}

// With FF FE first, the bytes are read as little-endian UTF-16, so the loop writes each unit low
// byte then high. EF BB BF selects UTF-8, and both marks are dropped from the result.
TEST(InfDecode, HonoursTheByteOrderMarks) {
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[S]\nK=\u00e9\u4e2d\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(prt::setupapi::decode_inf(utf16), u"[S]\nK=\u00e9\u4e2d\n");
    EXPECT_EQ(prt::setupapi::decode_inf("\xEF\xBB\xBF[S]\nK=\xC3\xA9\n"), u"[S]\nK=\u00e9\n");
    EXPECT_EQ(prt::setupapi::decode_inf("[S]\nK=\xE9\n"), u"[S]\nK=\u00e9\n");  // the ANSI code page, 1252
    EXPECT_EQ(prt::setupapi::decode_inf(std::string("\xFF\xFE[", 3)), u"");      // a lone byte is dropped
}

// ---- the API over files in the sandbox ----

class SetupApiTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }

    // Writes a file below C:\ of the sandbox.
    void write(const std::string& relative, const std::string& bytes) {
        // The sandbox keeps drive C: under fs/c of its directory, so drv/demo.inf written here
        // opens below as C:\drv\demo.inf.
        fs::path p = fs::path(dir_) / "fs" / "c" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    HINF open(const char16_t* path, DWORD style = INF_STYLE_WIN4) {
        UINT line = 0;
        return SetupOpenInfFileW(path, nullptr, style, &line);
    }

    std::string dir_;
};

// The [Version] signature lets it open under INF_STYLE_WIN4, and Class=Printer is what a class
// argument is compared with. Number appears twice for the next-match search, [Empty] has no lines,
// and %SrcDir% expands from [Strings].
const char* kInf =
    "[Version]\n"
    "Signature=\"$Windows NT$\"\n"
    "Class=Printer\n"
    "\n"
    "[ZKCoInfo]\n"
    "RegDriverRootPath = \"SOFTWARE\\Demo\\Driver\"\n"
    "OriginalInfSourcePath = %SrcDir%\n"
    "Number = 0x1F, -12, 12x\n"
    "Number = 7\n"
    "\n"
    "[Empty]\n"
    "\n"
    "[Strings]\n"
    "SrcDir = \"C:\\Drivers\\Demo\"\n";

TEST_F(SetupApiTest, OpensReadsLinesAndFields) {
    write("drv/demo.inf", kInf);
    HINF inf = open(u"C:\\drv\\demo.inf");
    ASSERT_NE(inf, INVALID_HANDLE_VALUE) << GetLastError();

    INFCONTEXT ctx{};
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"zkcoinfo", u"originalinfsourcepath", &ctx));
    WCHAR buf[64];
    DWORD need = 0;
    ASSERT_TRUE(SetupGetStringFieldW(&ctx, 1, buf, 64, &need));
    EXPECT_EQ(std::u16string(buf), u"C:\\Drivers\\Demo");
    // Sizes are in characters including the terminator: the fifteen characters of C:\Drivers\Demo
    // plus one give 16.
    EXPECT_EQ(need, 16u);
    ASSERT_TRUE(SetupGetStringFieldW(&ctx, 0, buf, 64, nullptr));
    EXPECT_EQ(std::u16string(buf), u"OriginalInfSourcePath");
    EXPECT_EQ(SetupGetFieldCount(&ctx), 1u);

    // The size protocol: no buffer gives the size, a short one fails with it.
    need = 0;
    // A null buffer with size 0 succeeds and reports 16; a buffer of 15 is one short and fails.
    EXPECT_TRUE(SetupGetStringFieldW(&ctx, 1, nullptr, 0, &need));
    EXPECT_EQ(need, 16u);
    EXPECT_FALSE(SetupGetStringFieldW(&ctx, 1, buf, 15, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(SetupGetStringFieldW(&ctx, 2, buf, 64, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Integers: decimal, hexadecimal, negative; text is refused.
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"ZKCoInfo", u"Number", &ctx));
    INT v = 0;
    // 0x1F gives 31 and -12 parses as negative; 12x has trailing text and is refused.
    EXPECT_TRUE(SetupGetIntField(&ctx, 1, &v));
    EXPECT_EQ(v, 0x1F);
    EXPECT_TRUE(SetupGetIntField(&ctx, 2, &v));
    EXPECT_EQ(v, -12);
    EXPECT_FALSE(SetupGetIntField(&ctx, 3, &v));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // With a context and no file, section or key, the text is the line's value fields joined by
    // commas, blanks gone and key excluded.
    EXPECT_TRUE(SetupGetLineTextW(&ctx, nullptr, nullptr, nullptr, buf, 64, &need));
    EXPECT_EQ(std::u16string(buf), u"0x1F,-12,12x");

    // The next line with the same key, then none.
    INFCONTEXT next{};
    // The key match ignores case. next lands on Number = 7, the section's last line, so moving
    // further fails.
    ASSERT_TRUE(SetupFindNextMatchLineW(&ctx, u"NUMBER", &next));
    EXPECT_TRUE(SetupGetIntField(&next, 1, &v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(SetupFindNextLine(&next, &ctx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));

    // Four counts both Number lines and skips the blank line. An empty section gives 0, but a
    // missing one gives -1.
    EXPECT_EQ(SetupGetLineCountW(inf, u"ZKCoInfo"), 4);
    EXPECT_EQ(SetupGetLineCountW(inf, u"Empty"), 0);
    EXPECT_EQ(SetupGetLineCountW(inf, u"Nope"), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTION_NOT_FOUND));
    EXPECT_FALSE(SetupFindFirstLineW(inf, u"Empty", nullptr, &ctx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
    EXPECT_FALSE(SetupFindFirstLineW(inf, u"ZKCoInfo", u"Missing", &ctx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
    ASSERT_TRUE(SetupGetLineByIndexW(inf, u"ZKCoInfo", 0, &ctx));
    EXPECT_TRUE(SetupGetStringFieldW(&ctx, 1, buf, 64, nullptr));
    EXPECT_EQ(std::u16string(buf), u"SOFTWARE\\Demo\\Driver");
    EXPECT_FALSE(SetupGetLineByIndexW(inf, u"ZKCoInfo", 4, &ctx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));

    SetupCloseInfFile(inf);
    // A context kept after SetupCloseInfFile no longer reaches the file's data.
    EXPECT_FALSE(SetupGetStringFieldW(&next, 1, buf, 64, nullptr));  // the file is closed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SetupApiTest, StylesClassesAndMissingFiles) {
    // old.inf has no [Version] section; bad.inf ends in a header without its ].
    write("drv/old.inf", "[Strings]\nx=y\n");
    write("drv/bad.inf", "[Version]\nSignature=$Windows NT$\nno section before this\n[S");
    write("Windows/inf/oem1.inf", kInf);
    UINT line = 0;
    // old.inf is refused under INF_STYLE_WIN4 alone and accepted once INF_STYLE_OLDNT is also
    // allowed.
    EXPECT_EQ(SetupOpenInfFileW(u"C:\\drv\\old.inf", nullptr, INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRONG_INF_STYLE);
    HINF old = SetupOpenInfFileW(u"C:\\drv\\old.inf", nullptr, INF_STYLE_OLDNT | INF_STYLE_WIN4, &line);
    EXPECT_NE(old, INVALID_HANDLE_VALUE);
    SetupCloseInfFile(old);

    EXPECT_EQ(SetupOpenInfFileW(u"C:\\drv\\bad.inf", nullptr, INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_SECTION_NAME_LINE);
    EXPECT_EQ(line, 4u);

    EXPECT_EQ(SetupOpenInfFileW(u"C:\\drv\\none.inf", nullptr, INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A bare name is looked for in the Windows INF folder; the class must match when asked.
    HINF inf = SetupOpenInfFileW(u"OEM1.INF", u"printer", INF_STYLE_WIN4, &line);
    EXPECT_NE(inf, INVALID_HANDLE_VALUE);
    SetupCloseInfFile(inf);
    // Both the file name and the class compare regardless of case; a class other than the file's
    // Class= fails.
    EXPECT_EQ(SetupOpenInfFileW(u"oem1.inf", u"Net", INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
}

TEST_F(SetupApiTest, DeviceSetSelectedDriverAndDetail) {
    write("drv/x64/demo.inf", kInf);
    const GUID printer_class = {0x4d36e979, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO set = SetupDiCreateDeviceInfoList(&printer_class, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof(dev);
    ASSERT_TRUE(SetupDiCreateDeviceInfoW(set, u"ROOT\\PRINTER\\0000", &printer_class, u"Demo", nullptr, 0, &dev));

    SP_DRVINFO_DATA_W drv{};
    drv.cbSize = sizeof(drv);
    EXPECT_FALSE(SetupDiGetSelectedDriverW(set, &dev, &drv));
    EXPECT_EQ(GetLastError(), ERROR_NO_DRIVER_SELECTED);

    prt::DriverChoice choice;
    choice.inf_path = u"C:\\drv\\x64\\demo.inf";
    choice.section = u"DEMO_MFP";
    choice.description = u"Demo Color MFP";
    choice.manufacturer = u"Demo";
    choice.provider = u"Demo Inc";
    choice.hardware_id = u"DemoDemo_Color_MFP1234";
    // select_driver records choice as the device's selected driver, which the driver and detail
    // queries below report back.
    ASSERT_TRUE(prt::select_driver(set, &dev, choice));

    drv.cbSize = 3;
    EXPECT_FALSE(SetupDiGetSelectedDriverW(set, &dev, &drv));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    drv.cbSize = sizeof(drv);
    ASSERT_TRUE(SetupDiGetSelectedDriverW(set, &dev, &drv));
    EXPECT_EQ(std::u16string(drv.Description), u"Demo Color MFP");
    EXPECT_EQ(drv.DriverType, SPDIT_CLASSDRIVER);

    // Size query, then a buffer of the fixed size (the ids do not fit), then enough room.
    DWORD need = 0;
    EXPECT_FALSE(SetupDiGetDriverInfoDetailW(set, &dev, &drv, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The fixed part up to HardwareID, plus the id's 22 UTF-16 units and two more terminators, at
    // two bytes each: offset + 48.
    EXPECT_EQ(need, offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) + (choice.hardware_id.size() + 2) * 2);
    std::vector<unsigned char> mem(need + 16);
    auto* detail = reinterpret_cast<PSP_DRVINFO_DETAIL_DATA_W>(mem.data());
    detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
    // A buffer of only the fixed size fails yet still gets the file and section names filled in.
    EXPECT_FALSE(SetupDiGetDriverInfoDetailW(set, &dev, &drv, detail, sizeof(SP_DRVINFO_DETAIL_DATA_W), &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(detail->InfFileName), u"C:\\drv\\x64\\demo.inf");
    EXPECT_EQ(std::u16string(detail->SectionName), u"DEMO_MFP");
    ASSERT_TRUE(SetupDiGetDriverInfoDetailW(set, &dev, &drv, detail, need, &need));
    EXPECT_EQ(std::u16string(detail->HardwareID), choice.hardware_id);
    EXPECT_NE(detail->InfDate.dwHighDateTime, 0u);
    detail->cbSize = 1570;  // what a 32-bit caller puts there
    EXPECT_FALSE(SetupDiGetDriverInfoDetailW(set, &dev, &drv, detail, need, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));

    // A stale driver record is refused.
    SP_DRVINFO_DATA_W stale = drv;
    // Selecting again makes the earlier copy in stale out of date, so a detail query with it
    // fails.
    ASSERT_TRUE(prt::select_driver(set, &dev, choice));
    detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
    EXPECT_FALSE(SetupDiGetDriverInfoDetailW(set, &dev, &stale, detail, need, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A device record that names no device of the set.
    SP_DEVINFO_DATA other = dev;
    // Only Reserved differs from dev, and that alone makes the record name no device of the set.
    other.Reserved = 99;
    EXPECT_FALSE(SetupDiGetSelectedDriverW(set, &other, &drv));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiGetSelectedDriverW(set, &dev, &drv));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SetupApiTest, InstallParamsRoundTrip) {
    // A set with no class; the device's install parameters and the set's own are kept apart.
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    const GUID cls{};
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof(dev);
    ASSERT_TRUE(SetupDiCreateDeviceInfoW(set, u"ROOT\\X\\0000", &cls, nullptr, nullptr, 0, &dev));
    SP_DEVINSTALL_PARAMS_W p{};
    p.cbSize = sizeof(p) - 1;
    EXPECT_FALSE(SetupDiGetDeviceInstallParamsW(set, &dev, &p));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    p.cbSize = sizeof(p);
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &dev, &p));
    // A new device starts with no extended flags; the flag set below reads back unchanged.
    EXPECT_EQ(p.FlagsEx, 0u);
    p.FlagsEx |= DI_FLAGSEX_FINISHINSTALL_ACTION;
    ASSERT_TRUE(SetupDiSetDeviceInstallParamsW(set, &dev, &p));
    SP_DEVINSTALL_PARAMS_W again{};
    again.cbSize = sizeof(again);
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &dev, &again));
    EXPECT_EQ(again.FlagsEx, DI_FLAGSEX_FINISHINSTALL_ACTION);
    // The set's own parameters are apart from the device's.
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, nullptr, &again));
    EXPECT_EQ(again.FlagsEx, 0u);
    // A driver path without its end is refused.
    for (auto& c : p.DriverPath) c = u'x';
    EXPECT_FALSE(SetupDiSetDeviceInstallParamsW(set, &dev, &p));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetupDiDestroyDeviceInfoList(set);
}

using WaitFn = DWORD (*)(DWORD);

// Looks the export up by name and casts through void* to the function type; yields null when
// GetProcAddress finds nothing.
WaitFn lookup_wait(HMODULE m) {
    return reinterpret_cast<WaitFn>(reinterpret_cast<void*>(GetProcAddress(m, "CMP_WaitNoPendingInstallEvents")));
}

TEST_F(SetupApiTest, PendingInstallEventsFromTheProfile) {
    HMODULE m = LoadLibraryW(u"setupapi.dll");
    ASSERT_NE(m, nullptr);
    WaitFn wait = lookup_wait(m);
    ASSERT_NE(wait, nullptr);
    // With no profile entry, the wait reports nothing pending. The value timeout makes even
    // INFINITE return WAIT_TIMEOUT, and none restores WAIT_OBJECT_0 at once. The profile is read
    // per call, since the module stays loaded across the changes.
    EXPECT_EQ(wait(INFINITE), WAIT_OBJECT_0);
    prt::sandbox::profile_set("setupapi", "PendingInstallEvents", "timeout");
    EXPECT_EQ(wait(INFINITE), WAIT_TIMEOUT);
    prt::sandbox::profile_set("setupapi", "PendingInstallEvents", "none");
    EXPECT_EQ(wait(0), WAIT_OBJECT_0);
    FreeLibrary(m);

    // A Hide entry of dll!export hides that one export: after reloading, its lookup fails with
    // ERROR_PROC_NOT_FOUND while other exports still resolve.
    prt::sandbox::profile_set("modules", "Hide", "setupapi.dll!CMP_WaitNoPendingInstallEvents");
    m = LoadLibraryW(u"setupapi.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lookup_wait(m), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(GetProcAddress(m, "SetupOpenInfFileW"), nullptr);
    FreeLibrary(m);
}

}  // namespace
