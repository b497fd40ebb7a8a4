// Installer paths, INI paths, command lines and the system generation.
#include "fixture.h"

namespace coinst_test {
namespace {

struct ResolveCase {
    const char* folder;
    std::string relative;
    bool ok;
    std::string result;
};

TEST(ResolveInstallerPath, ClimbsAndKeepsTheLimit) {
    // "C:\d\" is 5 characters, so adding the 250-character name gives 255 characters plus NUL,
    // which fits. Adding 5 more gives 260 plus NUL, which is over the limit.
    const std::string long_name(250, 'n');
    const ResolveCase cases[] = {
        {"D:\\drv\\x64\\", "..\\..\\setup\\setup.exe", true, "D:\\setup\\setup.exe"},
        {"D:\\drv\\x64", "..\\..\\setup\\setup.exe", true, "D:\\setup\\setup.exe"},
        {"D:\\drv\\x64\\", "setup.exe", true, "D:\\drv\\x64\\setup.exe"},
        {"D:\\drv\\x64\\", "..\\setup.exe", true, "D:\\drv\\setup.exe"},
        // Only leading ones climb.
        {"D:\\drv\\x64\\", "sub\\..\\setup.exe", true, "D:\\drv\\x64\\sub\\..\\setup.exe"},
        {"D:\\drv\\x64\\", "../setup.exe", true, "D:\\drv\\x64\\../setup.exe"},
        {"D:\\drv\\", "..\\..\\setup.exe", false, ""},  // past the drive
        {"D:\\", "..\\setup.exe", false, ""},
        {"C:\\d\\", long_name, true, "C:\\d\\" + long_name},  // 255 characters and the NUL
        {"C:\\d\\", long_name + "12345", false, ""},           // 260 and the NUL: too long
        {"C:\\d\\", "set\"up.exe", false, ""},                 // no quote on a quoted path
    };
    for (auto& c : cases) {
        // The output starts out non-empty, and failing rows expect "", so a failure must clear it.
        std::u16string out = u"unchanged";
        bool ok = prtsetup::ResolveInstallerPath(u(c.folder), u(c.relative), out);
        EXPECT_EQ(ok, c.ok) << c.folder << " + " << c.relative;
        EXPECT_EQ(u8(out), c.result) << c.folder << " + " << c.relative;
    }
    std::u16string out;
    std::u16string folder = u"C:\\" + std::u16string(257, u'f');
    // "C:\" plus 255 characters is 258 characters, and the added backslash makes 259, which fits.
    // The full folder plus "x" is 261 characters and fails.
    EXPECT_TRUE(prtsetup::ResolveInstallerPath(folder.substr(0, 258), u"", out));  // 259 with the backslash
    EXPECT_FALSE(prtsetup::ResolveInstallerPath(folder + u"x", u"", out));
}

TEST(PathHelpers, Backslashes) {
    std::u16string s = u"C:\\a\\";
    EXPECT_TRUE(prtsetup::EndsWithBackslash(s));
    prtsetup::StripTrailingBackslash(s);
    EXPECT_EQ(s, u"C:\\a");
    EXPECT_TRUE(prtsetup::AppendBackslash(s));
    // A second AppendBackslash adds nothing, so the folder ends in exactly one backslash.
    EXPECT_TRUE(prtsetup::AppendBackslash(s));
    EXPECT_EQ(s, u"C:\\a\\");
    std::u16string full(259, u'x');
    // Adding a backslash to 259 characters would reach 260, so the call fails and leaves the
    // string untouched.
    EXPECT_FALSE(prtsetup::AppendBackslash(full));
    EXPECT_EQ(full.size(), 259u);

    std::u16string ini;
    // Only the text after the last dot is replaced by "INI", as my.model.inf shows. A path with no
    // folder part fails.
    EXPECT_TRUE(prtsetup::CInstallerStarter::BuildInfIniPath(u"D:\\drv\\x64\\demo.inf", ini));
    EXPECT_EQ(ini, u"D:\\drv\\x64\\demo.INI");
    EXPECT_TRUE(prtsetup::CInstallerStarter::BuildInfIniPath(u"D:\\drv\\my.model.inf", ini));
    EXPECT_EQ(ini, u"D:\\drv\\my.model.INI");
    EXPECT_FALSE(prtsetup::CInstallerStarter::BuildInfIniPath(u"demo.inf", ini));
    std::u16string folder;
    EXPECT_TRUE(prtsetup::CInstallerStarter::GetFolderOfPath(u"D:\\drv\\x64\\demo.inf", folder));
    EXPECT_EQ(folder, u"D:\\drv\\x64");
}

struct LauncherIniCase {
    std::string command;
    const char* ini;  // nullptr: fails
};

// The installer path is taken from the command line, either quoted or up to the first blank, and
// tozcinst.ini is placed in its folder. A line without the /coinst /prn marker fails, as does a
// path with no folder or one that is too long. For the last row, the folder is "C:\" plus 247
// characters, 250 in all, and adding "\tozcinst.ini" makes 263.
TEST(BuildLauncherIniPath, TakesTheInstallerFolder) {
    const LauncherIniCase cases[] = {
        {"\"D:\\Setup\\setup.exe\" /coinst /prn\"P\"", "D:\\Setup\\tozcinst.ini"},
        {"D:\\Setup\\setup.exe /coinst /prn\"P\"", "D:\\Setup\\tozcinst.ini"},
        {"\"D:\\A B\\setup.exe\" /coinst /prn\"x /coinst /prn\"\"", "D:\\A B\\tozcinst.ini"},
        {"\"D:\\Setup\\setup.exe\" /runfromtemp", nullptr},
        {"setup.exe /coinst /prn\"P\"", nullptr},
        {"C:\\" + std::string(247, 'a') + "\\setup.exe /coinst /prn\"P\"", nullptr},
    };
    for (auto& c : cases) {
        std::u16string out;
        bool ok = prtsetup::CSetupLauncher::BuildLauncherIniPath(u(c.command), out);
        EXPECT_EQ(ok, c.ini != nullptr) << c.command;
        if (c.ini) {
            EXPECT_EQ(u8(out), c.ini);
        }
    }
}

// split_command_line must return exactly 4 or 6 arguments, with the name intact at the end. Names
// ending in backslashes check that backslashes before the closing quote are doubled; otherwise
// that quote would be read as a literal character.
TEST(CommandLines, PrinterNameCannotAddArguments) {
    const char* names[] = {"Plain",       "With Blanks", "Q\"uote",      "Evil\" /silent \"x", "Tail\\",
                           "Tail\\\\\"",  "\"",          "a\\\"b",       "",                   "\xC3\xA9t\xC3\xA9"};
    for (const char* n : names) {
        std::u16string line = prtsetup::FinishInstallCommandLine(u"C:\\Setup Files\\setup.exe", u(n));
        auto args = prt::split_command_line(line);
        ASSERT_EQ(args.size(), 4u) << n;
        EXPECT_EQ(args[0], u"C:\\Setup Files\\setup.exe");
        EXPECT_EQ(args[1], u"/runfromtemp");
        EXPECT_EQ(args[2], u"/coinst");
        EXPECT_EQ(u8(args[3]), std::string("/prn") + n);

        line = prtsetup::LegacyCommandLine(u"C:\\Setup Files\\setup.exe", u(n));
        args = prt::split_command_line(line);
        ASSERT_EQ(args.size(), 6u) << n;
        EXPECT_EQ(args[0], u"Rundll32.exe");
        EXPECT_EQ(args[1], u"prtsetup.dll");
        EXPECT_EQ(args[2], u"LaunchSetup");
        EXPECT_EQ(args[3], u"C:\\Setup Files\\setup.exe");
        EXPECT_EQ(u8(args[5]), std::string("/prn") + n);
    }
    EXPECT_EQ(prtsetup::FinishInstallCommandLine(u"D:\\s.exe", u"P"), u"\"D:\\s.exe\" /runfromtemp /coinst /prn\"P\"");
    EXPECT_EQ(prtsetup::LegacyCommandLine(u"D:\\s.exe", u"P"),
              u"Rundll32.exe prtsetup.dll LaunchSetup \"D:\\s.exe\" /coinst /prn\"P\"");
}

class OsGeneration : public CoInstallerTest {};

// Versions 3 to 6 map to generations 1 to 4, and any other version gives -1.
TEST_F(OsGeneration, FromTheVersion) {
    const std::pair<int, int> cases[] = {{3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, -1}, {10, -1}};
    for (auto [major, generation] : cases) {
        set_os_major(major);
        EXPECT_EQ(prtsetup::GetOsGeneration(), generation) << major;
    }
}

}  // namespace
}  // namespace coinst_test
