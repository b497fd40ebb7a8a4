// Driver installations on both system paths, as SetupAPI calls the co-installer.
#include "fixture.h"

namespace coinst_test {
namespace {

// Tests that drive the co-installer the way SetupAPI does and check which processes it starts and
// what arguments the installer ends up with. With the major version set to 6, the install step
// only stores the new printer's name in the registry. The finish-install action later reads that
// name, deletes it and starts the installer directly with /runfromtemp, waiting for it. On other
// versions nothing is stored; Rundll32 runs the LaunchSetup entry, which then starts the
// installer, so two start lines are expected. Each Scenario row gives the version, the new
// printer, the printers present beforehand, the expected start lines in order and the argv the
// installer records.
struct Scenario {
    const char* name;
    int os_major;
    const char* printer;              // the printer the installation creates
    std::vector<std::string> before;  // printers there before it
    bool finish_action;               // the finish-install action is asked for (NT 6)
    std::vector<std::string> lines;   // process starts, in order
    InstallerRun args;                // what the installer receives
};

class Installation : public CoInstallerTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Installation, StartsTheInstallerForTheNewPrinter) {
    const Scenario& s = GetParam();
    set_os_major(s.os_major);
    // The printers added here exist before the install, so the co-installer has to single out the
    // one the installation adds. Nt6FirstPrinter covers the case where no other printer exists.
    for (auto& p : s.before) ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u(p), u(kDriverName)));

    EXPECT_EQ(install_device(u(s.printer)), static_cast<DWORD>(NO_ERROR));
    bool found = false;
    std::u16string stored = stored_name(kRegKey, &found);
    // On version 6 the name must already be stored and nothing started yet. On the other versions
    // no name is stored at all.
    if (s.os_major == 6) {
        // NT 6: the name waits in HKLM for the finish-install action; nothing ran yet.
        EXPECT_TRUE(found);
        EXPECT_EQ(u8(stored), s.printer);
        EXPECT_TRUE(started().empty());
    } else {
        EXPECT_FALSE(found);
    }

    // finish_installation reports whether the finish-install action was requested. The table
    // expects true only for version 6, and OtherCodesAndNoContextAreLeftAlone checks false for
    // version 10.
    EXPECT_EQ(finish_installation(), s.finish_action);
    if (s.os_major == 6) {
        // The installer was waited for: its run is recorded before the action returned.
        EXPECT_EQ(installer_runs().size(), 1u);
        stored_name(kRegKey, &found);
        EXPECT_FALSE(found) << "NEWPrinterName is deleted by the finish-install action";
    }
    // On the Rundll32 path the installer is started by a second process, so all started processes
    // are waited for before the start lines and the runs are compared.
    prt::wait_started_processes(INFINITE);
    EXPECT_EQ(started(), s.lines);
    ASSERT_EQ(installer_runs().size(), 1u);
    EXPECT_EQ(installer_runs()[0], s.args);
}

// Each start line reads "CreateProcess <application> <command line>". cat appends the quoted
// printer name, so cat(kNt6Line, "\"First\"") ends in /prn"First", and the installer records that
// argument as /prnFirst.
const char* kNt6Line = "CreateProcess \"C:\\Setup Files\\setup.exe\" \"C:\\Setup Files\\setup.exe\" /runfromtemp /coinst /prn";
const char* kRundllLine =
    "CreateProcess \"C:\\Windows\\System32\\Rundll32.exe\" Rundll32.exe prtsetup.dll LaunchSetup \"C:\\Setup "
    "Files\\setup.exe\" /coinst /prn";
const char* kLaunchedLine = "CreateProcess \"C:\\Setup Files\\setup.exe\" \"C:\\Setup Files\\setup.exe\" /coinst /prn";

std::string cat(const char* a, const char* b) { return std::string(a) + b; }

// The quote rows check escaping. The name Evil" /silent "x is written as /prn"Evil\" /silent \"x"
// and still reaches the installer as the single argument /prnEvil" /silent "x. In the same way,
// Tail " becomes "Tail \"" and arrives as /prnTail ". The lambda names each instance after
// Scenario.name.
INSTANTIATE_TEST_SUITE_P(
    Table, Installation,
    ::testing::Values(
        Scenario{"Nt6",
                 6,
                 "Demo Printer",
                 {"Office", "Lab"},
                 true,
                 {cat(kNt6Line, "\"Demo Printer\"")},
                 {"C:\\Setup Files\\setup.exe", "/runfromtemp", "/coinst", "/prnDemo Printer"}},
        Scenario{"Nt6FirstPrinter",
                 6,
                 "First",
                 {},
                 true,
                 {cat(kNt6Line, "\"First\"")},
                 {"C:\\Setup Files\\setup.exe", "/runfromtemp", "/coinst", "/prnFirst"}},
        Scenario{"Nt5ThroughRundll32",
                 5,
                 "Demo Printer",
                 {"Office"},
                 false,
                 {cat(kRundllLine, "\"Demo Printer\""), cat(kLaunchedLine, "\"Demo Printer\"")},
                 {"C:\\Setup Files\\setup.exe", "/coinst", "/prnDemo Printer"}},
        Scenario{"Nt10ThroughRundll32",
                 10,
                 "Demo Printer",
                 {},
                 false,
                 {cat(kRundllLine, "\"Demo Printer\""), cat(kLaunchedLine, "\"Demo Printer\"")},
                 {"C:\\Setup Files\\setup.exe", "/coinst", "/prnDemo Printer"}},
        // A name with quotes and blanks stays one argument on both paths.
        Scenario{"Nt6NameWithQuotes",
                 6,
                 "Evil\" /silent \"x",
                 {},
                 true,
                 {cat(kNt6Line, "\"Evil\\\" /silent \\\"x\"")},
                 {"C:\\Setup Files\\setup.exe", "/runfromtemp", "/coinst", "/prnEvil\" /silent \"x"}},
        Scenario{"LegacyNameWithQuotes",
                 10,
                 "Evil\" /silent \"x",
                 {},
                 false,
                 {cat(kRundllLine, "\"Evil\\\" /silent \\\"x\""), cat(kLaunchedLine, "\"Evil\\\" /silent \\\"x\"")},
                 {"C:\\Setup Files\\setup.exe", "/coinst", "/prnEvil\" /silent \"x"}},
        Scenario{"Nt6NameEndingInQuote",
                 6,
                 "Tail \"",
                 {},
                 true,
                 {cat(kNt6Line, "\"Tail \\\"\"")},
                 {"C:\\Setup Files\\setup.exe", "/runfromtemp", "/coinst", "/prnTail \""}}),
    [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

// The printer list is compared without regard to case: Office before the install and OFFICE after
// it count as the same printer, so no name is stored.
TEST_F(CoInstallerTest, PrinterDifferingOnlyInCaseIsNotNew) {
    set_os_major(6);
    ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u"Office", u(kDriverName)));
    COINSTALLER_CONTEXT_DATA ctx{};
    // The first pass returns ERROR_DI_POSTPROCESSING_REQUIRED, so SetupAPI calls the co-installer
    // again once the device is installed. The printer is swapped in between the two passes.
    ASSERT_EQ(call(DIF_INSTALLDEVICE, ctx), ERROR_DI_POSTPROCESSING_REQUIRED);
    ASSERT_TRUE(prt::sandbox::SpoolerAdmin::remove_printer(u"Office"));
    ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u"OFFICE", u(kDriverName)));
    // PostProcessing set to TRUE marks the second call, the one made after installation.
    ctx.PostProcessing = TRUE;
    EXPECT_EQ(call(DIF_INSTALLDEVICE, ctx), static_cast<DWORD>(NO_ERROR));
    bool found = true;
    stored_name(kRegKey, &found);
    EXPECT_FALSE(found);
}

// The second argument of install_device is the result the installation itself reports. The
// co-installer passes it back unchanged and, on both versions, stores no name and starts nothing.
TEST_F(CoInstallerTest, FailedInstallIsReturnedAndStartsNothing) {
    for (int major : {6, 10}) {
        set_os_major(major);
        EXPECT_EQ(install_device(u"Never", ERROR_INVALID_PRINTER_NAME), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
        bool found = true;
        stored_name(kRegKey, &found);
        EXPECT_FALSE(found);
    }
    prt::wait_started_processes(INFINITE);
    EXPECT_TRUE(started().empty());
}

// With RegDriverRootPath empty, the name goes to the fixed key spelled out below instead of
// kRegKey. The finish-install action reads it and deletes it from there, and the installer runs
// once.
TEST_F(CoInstallerTest, DefaultKeyWithoutRegDriverRootPath) {
    set_os_major(6);
    write_inf("RegDriverRootPath = \"\"\nOriginalInfSourcePath = C:\\drv\\x64\n");
    EXPECT_EQ(install_device(u"Demo Printer"), static_cast<DWORD>(NO_ERROR));
    bool found = false;
    EXPECT_EQ(u8(stored_name("SOFTWARE\\Quillon\\ZK QR Printer Driver", &found)), "Demo Printer");
    EXPECT_TRUE(found);
    EXPECT_TRUE(finish_installation());
    stored_name("SOFTWARE\\Quillon\\ZK QR Printer Driver", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(installer_runs().size(), 1u);
}

// When the key exists but holds no value, the installer is still started, with /prn"". The
// installer receives that argument as plain /prn.
TEST_F(CoInstallerTest, FinishInstallActionWithoutStoredNameStartsWithAnEmptyName) {
    set_os_major(6);
    // The key exists but holds no name.
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u(kRegKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    COINSTALLER_CONTEXT_DATA ctx{};
    EXPECT_EQ(call(DIF_FINISHINSTALL_ACTION, ctx), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(started(), (std::vector<std::string>{cat(kNt6Line, "\"\"")}));
    ASSERT_EQ(installer_runs().size(), 1u);
    EXPECT_EQ(installer_runs()[0].back(), "/prn");
}

// Without the key, the finish-install action starts nothing and still returns NO_ERROR.
TEST_F(CoInstallerTest, FinishInstallActionWithoutKeyStartsNothing) {
    set_os_major(6);
    COINSTALLER_CONTEXT_DATA ctx{};
    EXPECT_EQ(call(DIF_FINISHINSTALL_ACTION, ctx), static_cast<DWORD>(NO_ERROR));
    EXPECT_TRUE(started().empty());
}

// Whatever is missing on the way to the installer, the installation goes on unharmed.
struct SilentCase {
    const char* name;
    int os_major;
    const char* coinfo;     // "ZKCoInfo" lines, nullptr: as staged
    const char* ini;        // contents of demo.INI, nullptr: none
    const char* installer;  // where the installer really is, nullptr: nowhere
};

class SilentFailure : public CoInstallerTest, public ::testing::WithParamInterface<SilentCase> {};

// The staged demo.INI and installer are removed first, so a nullptr field really means the file is
// absent. Only what the row provides is put back. The install must still return NO_ERROR, the
// installer must never run and no name may be left stored.
TEST_P(SilentFailure, StartsNothingAndReportsNoError) {
    const SilentCase& c = GetParam();
    set_os_major(c.os_major);
    if (c.coinfo) write_inf(c.coinfo);
    fs::remove(native("drv/x64/demo.INI"));
    if (c.ini) write("drv/x64/demo.INI", c.ini);
    fs::remove(native("Setup Files/setup.exe"));
    if (c.installer) install_installer(c.installer);
    EXPECT_EQ(install_device(u"Demo Printer"), static_cast<DWORD>(NO_ERROR));
    finish_installation();
    prt::wait_started_processes(INFINITE);
    EXPECT_TRUE(installer_runs().empty());
    bool found = true;
    stored_name(kRegKey, &found);
    EXPECT_FALSE(found);
}

// Nt6NoSourcePath replaces the staged lines so that OriginalInfSourcePath is missing.
// Nt6ClimbsPastTheDrive climbs four folders up from the INI's folder, which ResolveInstallerPath
// refuses. LegacyQuoteInPath fails because a path containing a quote cannot be quoted on the
// command line.
INSTANTIATE_TEST_SUITE_P(
    Table, SilentFailure,
    ::testing::Values(
        SilentCase{"Nt6NoIni", 6, nullptr, nullptr, "Setup Files/setup.exe"},
        SilentCase{"Nt6NoPathKey", 6, nullptr, "[Installer]\nOther=x\n", "Setup Files/setup.exe"},
        SilentCase{"Nt6NoSourcePath", 6, "RegDriverRootPath = \"SOFTWARE\\Demo\\CoInst\"\n",
                   "[Installer]\nPath=..\\..\\Setup Files\\setup.exe\n", "Setup Files/setup.exe"},
        SilentCase{"Nt6InstallerMissing", 6, nullptr, "[Installer]\nPath=..\\..\\Setup Files\\setup.exe\n", nullptr},
        SilentCase{"Nt6ClimbsPastTheDrive", 6, nullptr, "[Installer]\nPath=..\\..\\..\\..\\setup.exe\n",
                   "setup.exe"},
        SilentCase{"LegacyNoIni", 10, nullptr, nullptr, "Setup Files/setup.exe"},
        SilentCase{"LegacyEmptyPath", 10, nullptr, "[Installer]\nPath=\n", "Setup Files/setup.exe"},
        SilentCase{"LegacyQuoteInPath", 10, nullptr, "[Installer]\nPath=..\\..\\Setup\" Files\\setup.exe\n",
                   "Setup Files/setup.exe"}),
    [](const ::testing::TestParamInfo<SilentCase>& i) { return std::string(i.param.name); });

// Codes other than DIF_INSTALLDEVICE and DIF_FINISHINSTALL_ACTION, and a call without context
// data, return NO_ERROR on both versions.
TEST_F(CoInstallerTest, OtherCodesAndNoContextAreLeftAlone) {
    for (int major : {6, 10}) {
        set_os_major(major);
        COINSTALLER_CONTEXT_DATA ctx{};
        EXPECT_EQ(call(DIF_SELECTBESTCOMPATDRV, ctx), static_cast<DWORD>(NO_ERROR));
        EXPECT_EQ(call(DIF_REMOVE, ctx), static_cast<DWORD>(NO_ERROR));
        EXPECT_EQ(CoInstallerMain(DIF_INSTALLDEVICE, set_, &dev_, nullptr), static_cast<DWORD>(NO_ERROR));
    }
    // Off NT 6 the wizard's finish asks for no finish-install action.
    set_os_major(10);
    EXPECT_FALSE(finish_installation());
    // Reason 1 is DLL_PROCESS_ATTACH, and the entry point must accept it.
    EXPECT_TRUE(CoInstallerDllMain(nullptr, 1, nullptr));
}

}  // namespace
}  // namespace coinst_test
