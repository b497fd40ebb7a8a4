// The setup launcher that rundll32 runs: pending installations, installer windows, start.
#include <atomic>
#include <thread>

#include "fixture.h"
#include "win/user.h"

namespace coinst_test {
namespace {

const char16_t* kCommand = u"\"C:\\Setup Files\\setup.exe\" /coinst /prn\"Demo Printer\"";
const char* kStartLine =
    "CreateProcess \"C:\\Setup Files\\setup.exe\" \"C:\\Setup Files\\setup.exe\" /coinst /prn\"Demo Printer\"";

using CoInstallerLauncher = CoInstallerTest;

TEST_F(CoInstallerLauncher, StartsTheCommandLineUnchanged) {
    EXPECT_EQ(LaunchSetupW(nullptr, nullptr, kCommand, SW_SHOWDEFAULT), 1);
    EXPECT_EQ(started(), (std::vector<std::string>{kStartLine}));
    prt::wait_started_processes(INFINITE);
    ASSERT_EQ(installer_runs().size(), 1u);
    EXPECT_EQ(installer_runs()[0], (InstallerRun{"C:\\Setup Files\\setup.exe", "/coinst", "/prnDemo Printer"}));
}

TEST_F(CoInstallerLauncher, TimedOutWaitForPendingInstallationsStartsNothing) {
    prt::sandbox::profile_set("setupapi", "PendingInstallEvents", "timeout");
    EXPECT_EQ(LaunchSetupW(nullptr, nullptr, kCommand, SW_SHOWDEFAULT), 0);
    EXPECT_TRUE(started().empty());
}

TEST_F(CoInstallerLauncher, MissingWaitEntryGoesStraightOn) {
    // Hidden, the entry cannot report the pending installation that would stop the start.
    prt::sandbox::profile_set("setupapi", "PendingInstallEvents", "timeout");
    prt::sandbox::profile_set("modules", "Hide", "setupapi.dll!CMP_WaitNoPendingInstallEvents");
    EXPECT_FALSE(prtsetup::CSetupLauncher::WaitNoPendingInstallEvents());
    EXPECT_EQ(LaunchSetupW(nullptr, nullptr, kCommand, SW_SHOWDEFAULT), 1);
    EXPECT_EQ(started(), (std::vector<std::string>{kStartLine}));
}

TEST_F(CoInstallerLauncher, CommandLineWithoutMarkerStartsAtOnce) {
    write("Setup Files/tozcinst.ini", "[APW Window Name]\nnumber=1\n1=Demo Setup\n");
    HWND w = prt::open_foreign_window(u"Demo Setup");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(LaunchSetupW(nullptr, nullptr, u"\"C:\\Setup Files\\setup.exe\" /other", SW_SHOWDEFAULT), 1);
    EXPECT_EQ(started(),
              (std::vector<std::string>{"CreateProcess \"C:\\Setup Files\\setup.exe\" \"C:\\Setup "
                                        "Files\\setup.exe\" /other"}));
    prt::close_foreign_window(w);
}

TEST_F(CoInstallerLauncher, WaitsWhileAListedWindowIsOpen) {
    // "number" is 3 but key 2 is missing: its empty title is skipped, the others count.
    write("Setup Files/tozcinst.ini", "[APW Window Name]\nnumber=3\n1=Other Wizard\n3=Demo Setup\n");
    HWND w = prt::open_foreign_window(u"demo setup", u"#32770");
    ASSERT_NE(w, nullptr);
    int result = -1;
    std::atomic<bool> done{false};
    unsigned long long before = prt::find_window_calls();
    std::thread launcher([&] {
        result = LaunchSetupW(nullptr, nullptr, kCommand, SW_SHOWDEFAULT);
        done = true;
    });
    // Two rounds of looking with a sleep between: still waiting, nothing started.
    while (!done && prt::find_window_calls() < before + 4) std::this_thread::yield();
    EXPECT_FALSE(done);
    EXPECT_TRUE(started().empty());
    EXPECT_TRUE(prt::close_foreign_window(w));
    launcher.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(started(), (std::vector<std::string>{kStartLine}));
}

TEST_F(CoInstallerLauncher, NoLauncherIniOrNoTitlesMeansNoWait) {
    HWND w = prt::open_foreign_window(u"Demo Setup");
    ASSERT_NE(w, nullptr);
    unsigned long long before = prt::find_window_calls();
    EXPECT_EQ(LaunchSetupW(nullptr, nullptr, kCommand, SW_SHOWDEFAULT), 1);
    write("Setup Files/tozcinst.ini", "[APW Window Name]\nnumber=0\n1=Demo Setup\n");
    EXPECT_EQ(LaunchSetupW(nullptr, nullptr, kCommand, SW_SHOWDEFAULT), 1);
    EXPECT_EQ(prt::find_window_calls(), before);
    EXPECT_EQ(started().size(), 2u);
    prt::close_foreign_window(w);
}

// The whole legacy road: co-installer, rundll32 in its own process, launcher waiting for
// the installer window, installer started once the window is gone.
TEST_F(CoInstallerLauncher, LegacyInstallationWaitsForTheWindowInTheRundll32Process) {
    set_os_major(5);
    write("Setup Files/tozcinst.ini", "[APW Window Name]\nnumber=1\n1=Demo Setup\n");
    HWND w = prt::open_foreign_window(u"Demo Setup");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(install_device(u"Demo Printer"), static_cast<DWORD>(NO_ERROR));
    // The co-installer did not wait: rundll32 runs and holds back the installer.
    ASSERT_EQ(started().size(), 1u);
    EXPECT_NE(started()[0].find("Rundll32.exe prtsetup.dll LaunchSetup"), std::string::npos);
    EXPECT_FALSE(prt::wait_started_processes(0));
    EXPECT_TRUE(installer_runs().empty());
    EXPECT_TRUE(prt::close_foreign_window(w));
    prt::wait_started_processes(INFINITE);
    ASSERT_EQ(started().size(), 2u);
    EXPECT_EQ(started()[1], kStartLine);
    ASSERT_EQ(installer_runs().size(), 1u);
}

}  // namespace
}  // namespace coinst_test
