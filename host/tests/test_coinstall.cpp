/*
 * Tests the co-installer's installation path. run_installation is driven against the demo model's
 * INF, and its results are checked in four places: its text report, the sandbox's recorded calls,
 * the log the launched setup program writes into the sandbox directory, and the registry. Each
 * test gets a fresh temporary sandbox in SetUp, removed again in TearDown. The major system
 * version set in the sandbox profile decides whether the finish-install action runs or the setup
 * is launched through Rundll32. cmd_coinstall is checked here for its exit codes on bad and help
 * arguments.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coinstall.h"
#include "sandbox.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

class CoinstallCommand : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }

    // Runs the installation of the demo model's INF, giving what it reported.
    bool install(const char* printer, std::string& report, std::string& error) {
        std::string inf = std::string(PRT_SOURCE_DIR) + "/models/demo-mfp/demo.inf";
        // The report is written to an anonymous temporary file so it can be read back as text
        // after run_installation returns. The file must be rewound first, because its position is
        // left at the end of what was written.
        FILE* out = std::tmpfile();
        // The printer name is widened to UTF-16 one byte per character. This holds only for ASCII
        // names, such as the ones these tests pass.
        bool ok = prthost::run_installation(inf, std::u16string(printer, printer + std::strlen(printer)), out, error);
        std::rewind(out);
        char buf[4096];
        size_t n;
        report.clear();
        while ((n = std::fread(buf, 1, sizeof(buf), out)) > 0) report.append(buf, n);
        std::fclose(out);
        return ok;
    }

    // Reads the log that the launched setup program writes into the sandbox directory. If the file
    // is absent, the result is an empty string, so the find checks fail instead of crashing.
    std::string installer_log() {
        std::ifstream in(fs::path(dir_) / "setup_installer.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_;
};

// With major version 6, the install-device step asks for post-processing. The finish-install
// action then starts setup.exe directly, with the quoted printer name after /prn.
TEST_F(CoinstallCommand, Nt6InstallationRunsTheFinishInstallAction) {
    prt::sandbox::profile_set("system", "OsMajor", "6");
    std::string report, error;
    ASSERT_TRUE(install("Front Desk", report, error)) << error;
    EXPECT_NE(report.find("DIF_INSTALLDEVICE -> ERROR_DI_POSTPROCESSING_REQUIRED"), std::string::npos) << report;
    EXPECT_NE(report.find("printer \"Front Desk\" created"), std::string::npos);
    EXPECT_NE(report.find("DIF_FINISHINSTALL_ACTION -> NO_ERROR"), std::string::npos) << report;
    EXPECT_NE(prt::sandbox::calls_log().find("CreateProcess \"C:\\DemoMFP\\Setup\\setup.exe\" "
                                             "\"C:\\DemoMFP\\Setup\\setup.exe\" /runfromtemp /coinst /prn\"Front "
                                             "Desk\""),
              std::string::npos)
        << prt::sandbox::calls_log();
    // The setup program receives the name with its surrounding quotes gone, as the command-line
    // parsing leaves it.
    EXPECT_NE(installer_log().find("[3] /prnFront Desk"), std::string::npos) << installer_log();
    // The name was stored and then deleted again.
    HKEY key = nullptr;
    // Opening the key must succeed, so the missing value below cannot be blamed on a missing key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Demo\\Demo Color MFP", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"NEWPrinterName", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// With major version 10, no finish-install action is reported, and the launch goes through
// Rundll32 and prtsetup.dll. Quotes inside the name are escaped with backslashes within the /prn
// argument.
TEST_F(CoinstallCommand, OtherSystemsGoThroughRundll32) {
    prt::sandbox::profile_set("system", "OsMajor", "10");
    std::string report, error;
    ASSERT_TRUE(install("Front \"Desk\"", report, error)) << error;
    EXPECT_EQ(report.find("DIF_FINISHINSTALL_ACTION"), std::string::npos) << report;
    EXPECT_NE(report.find("Rundll32.exe prtsetup.dll LaunchSetup \"C:\\DemoMFP\\Setup\\setup.exe\" /coinst "
                          "/prn\"Front \\\"Desk\\\"\""),
              std::string::npos)
        << report;
    // The inner quotes survive into the setup program's arguments while the outer ones are
    // removed. The trailing newline proves nothing follows the name.
    EXPECT_NE(installer_log().find("[2] /prnFront \"Desk\"\n"), std::string::npos) << installer_log();
}

// Printer names are compared without regard to case, so TWICE is refused once Twice exists. An INF
// that does not exist also fails.
TEST_F(CoinstallCommand, RefusesATakenNameAndBadUsage) {
    std::string report, error;
    ASSERT_TRUE(install("Twice", report, error)) << error;
    EXPECT_FALSE(install("TWICE", report, error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_FALSE(prthost::run_installation(dir_ + "/none.inf", u"X", stdout, error));

    // The cases are: no arguments, --inf without a path, an INF without --printer, a printer
    // without --inf, and an unknown option. Each must end with usage code 2.
    std::vector<std::vector<std::string>> bad = {{}, {"--inf"}, {"--inf", "x.inf"}, {"--printer", "P"}, {"--what"}};
    for (auto& args : bad) {
        std::vector<char*> argv;
        // std::string::data gives a writable char* (non-const since C++17), and the strings in bad
        // outlive each call.
        for (auto& a : args) argv.push_back(a.data());
        EXPECT_EQ(prthost::cmd_coinstall(static_cast<int>(argv.size()), argv.data()), 2);
    }
    // --help on its own is a success and exits with 0.
    std::string help = "--help";
    char* argv[] = {help.data()};
    EXPECT_EQ(prthost::cmd_coinstall(1, argv), 0);
}

}  // namespace
