// prthost settings: one process per run, as a user would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "description/dxdcache.h"
#include "description/resource.h"
#include "sandbox.h"
#include "util/kwfile.h"
#include "win/spooler.h"

namespace {

const std::string kModels = std::string(PRT_SOURCE_DIR) + "/models/";
const std::string kPrinter = "Demo Color MFP";

// Install runs cmd_install inside this process, while Run starts the built prthost binary with
// PRT_SANDBOX set to dir_. Both must act on the same sandbox for a run to see the installed
// printer.
class SettingsCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
    }
    void TearDown() override {
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
        prt::sandbox::remove_temp(dir_);
    }

    void Install(const std::string& model, const std::string& printer) {
        std::vector<std::string> args = {"--model", model, "--printer", printer};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        // The install's output is discarded. ASSERT_EQ returns only from Install, so a failed
        // install is reported while the calling test goes on.
        int rc = prthost::cmd_install(static_cast<int>(argv.size()), argv.data());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
    }

    // Runs "prthost settings ARGS" in a new process on this sandbox.
    int Run(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
        // Two pipes keep the child's stdout and stderr apart. If either pipe cannot be made, -1 is
        // returned without forking.
        int outPipe[2], errPipe[2];
        if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            // In the child, the pipes' write ends become descriptors 1 and 2, and the read ends
            // are closed so that only the parent reads.
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            close(outPipe[0]);
            close(errPipe[0]);
            setenv("PRT_SANDBOX", dir_.c_str(), 1);
            std::string binary = std::string(PRT_BINARY_DIR) + "/bin/prthost";
            std::vector<std::string> all = {binary, "settings"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            // execv returns only on failure. _exit(127) then ends the child without running the
            // copied atexit handlers or flushing copied stdio buffers.
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        // The parent must close its write ends; otherwise read would never see end of file while a
        // writer remained.
        close(outPipe[1]);
        close(errPipe[1]);
        // Both outputs are read to end of file before the parent waits for the child.
        std::string o = Drain(outPipe[0]), e = Drain(errPipe[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (out) *out = o;
        if (err) *err = e;
        // A child that did not exit normally, for example one killed by a signal, counts as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string Drain(int fd) {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        close(fd);
        return s;
    }

    // Reads one feature in a fresh process and strips one trailing newline. A nonzero exit fails
    // the test, but the output is still returned.
    std::string Get(const std::string& feature) {
        std::string out, err;
        EXPECT_EQ(Run({"--printer", kPrinter, "--get", feature}, &out, &err), 0) << err;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::string dir_;
};

TEST_F(SettingsCmdTest, SetAndSaveSurviveTheProcess) {
    Install(kModels + "demo-mfp", kPrinter);
    // Before any save, JobHold shows its default, Off.
    EXPECT_EQ(Get("JobHold"), "Off");
    std::string err;
    ASSERT_EQ(Run({"--printer", kPrinter, "--set", "JobHold=Secure", "--set", "DocUserName=alice", "--set",
                   "DeviceCommunity=private", "--save", "2"},
                  nullptr, &err),
              0)
        << err;
    // A new process: the device-mode value comes from the user's device mode, the others from
    // their stores.
    EXPECT_EQ(Get("JobHold"), "Secure");
    EXPECT_EQ(Get("DocUserName"), "alice");
    EXPECT_EQ(Get("DeviceCommunity"), "private");

    std::u16string name = Kwpf::Utf8ToWide(kPrinter);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    DWORD needed = 0;
    // The first call, with no buffer, only asks for the needed size; its failure is expected and
    // ignored.
    GetPrinterW(printer, 9, nullptr, 0, &needed);
    ASSERT_GT(needed, 0u);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(printer, 9, info.data(), needed, &needed));
    const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode;
    ASSERT_NE(dm, nullptr);
    // Level 9 is the user's own device mode. A dmDriverExtra above zero shows that the saved
    // device mode carries driver-private bytes after the public fields.
    EXPECT_GT(dm->dmDriverExtra, 0);
    ClosePrinter(printer);

    // Without --save nothing stays.
    ASSERT_EQ(Run({"--printer", kPrinter, "--set", "JobHold=Off"}), 0);
    EXPECT_EQ(Get("JobHold"), "Secure");
}

// Each demo core, with the printer name its model is installed under.
const std::pair<const char*, const char*> kPaperModels[] = {
    {"demo-mfp", "Demo Color MFP"},
    {"demo-mfp-ps", "Demo Color MFP PS"},
};

// Both cores must list Letter under PaperSize, even though the PostScript core's own feature is
// PageSize. A set and a get within one run must agree.
TEST_F(SettingsCmdTest, ListedPaperSizeCanBeChosen) {
    for (const auto& [model, printer] : kPaperModels) {
        SCOPED_TRACE(model);
        Install(kModels + model, printer);
        std::string out, err;
        ASSERT_EQ(Run({"--printer", printer, "--options", "PaperSize"}, &out, &err), 0) << err;
        // The newlines on both sides make this a whole-line match, so Letter inside a longer name
        // does not count.
        ASSERT_NE(out.find("\nLetter\n"), std::string::npos) << out;
        ASSERT_EQ(Run({"--printer", printer, "--set", "PaperSize=Letter", "--get", "PaperSize"}, &out, &err), 0)
            << err;
        EXPECT_EQ(out, "Letter\n");
    }
}

// Choices of core-mapped features are kept by the core, not by the driver's stores.
TEST_F(SettingsCmdTest, ChosenCoreFeaturesSurviveTheProcess) {
    for (const auto& [model, printer] : kPaperModels) {
        SCOPED_TRACE(model);
        Install(kModels + model, printer);
        std::string out, err;
        ASSERT_EQ(Run({"--printer", printer, "--set", "PaperSize=Letter", "--set", "Duplex=ShortEdge", "--set",
                       "Staple=TopLeft", "--save", "2"},
                      &out, &err),
                  0)
            << err;
        // After the saved run, each feature is read back in its own new process.
        for (const auto& [feature, value] : {std::pair<const char*, const char*>{"PaperSize", "Letter\n"},
                                             {"Duplex", "ShortEdge\n"},
                                             {"Staple", "TopLeft\n"}}) {
            ASSERT_EQ(Run({"--printer", printer, "--get", feature}, &out, &err), 0) << err;
            EXPECT_EQ(out, value) << feature;
        }
        // Without --save the next run still has the saved choice.
        ASSERT_EQ(Run({"--printer", printer, "--set", "Staple=Off"}, &out, &err), 0) << err;
        ASSERT_EQ(Run({"--printer", printer, "--get", "Staple"}, &out, &err), 0) << err;
        EXPECT_EQ(out, "TopLeft\n");
    }
}

TEST_F(SettingsCmdTest, ListOptionsAndErrors) {
    Install(kModels + "demo-mfp", kPrinter);
    std::string out, err;
    ASSERT_EQ(Run({"--printer", kPrinter, "--list"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("\nJobHold=Off\n"), std::string::npos) << out;
    // PDLKind is listed before JobHold, and PluginType is not listed at all.
    EXPECT_LT(out.find("PDLKind="), out.find("JobHold="));
    EXPECT_EQ(out.find("PluginType="), std::string::npos);
    ASSERT_EQ(Run({"--printer", kPrinter, "--options", "JobHold"}, &out), 0);
    // Options are printed one per line in the model's order.
    EXPECT_EQ(out, "Off\nOn\nSecure\n");
    // Paper sizes come from the forms database and the resource library, both of which are
    // released while the process exits.
    ASSERT_EQ(Run({"--printer", kPrinter, "--options", "PaperSize"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("A4\n"), std::string::npos) << out;

    // Each refused run must end with its exit code, 1 for an unknown name or printer and 2 for bad
    // usage, and its stderr must contain the message. A run that sets a valid value before hitting
    // a bad one counts as refused too.
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char* message;
    } cases[] = {
        {{"--printer", kPrinter, "--get", "NoSuchFeature"}, 1, "unknown feature 'NoSuchFeature'"},
        {{"--printer", kPrinter, "--set", "JobHold=Maybe", "--save", "2"}, 1, "unknown option 'Maybe'"},
        {{"--printer", kPrinter, "--set", "JobHold=On", "--set", "Nope=1", "--save", "2"}, 1,
         "unknown feature 'Nope'"},
        {{"--printer", "No Such Printer", "--list"}, 1, "no printer"},
        {{"--list"}, 2, "--printer is required"},
        {{"--printer", kPrinter, "--save", "9"}, 2, "unknown settings context"},
        {{"--printer", kPrinter, "--set", "JobHold"}, 2, "FEATURE=OPTION"},
        {{"--printer", kPrinter, "--list", "--get", "JobHold"}, 2, "at most one"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.args, nullptr, &err), c.rc) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // The refused runs changed nothing.
    EXPECT_EQ(Get("JobHold"), "Off");
}

TEST_F(SettingsCmdTest, CustomisationRefusesALockedFeature) {
    // The demo model as a customised driver that locks "JobHold" to "Secure".
    std::string model = dir_ + "/custom-model";
    // The model is copied into the sandbox, so the appended customisation touches only this test's
    // copy.
    std::filesystem::copy(kModels + "demo-mfp", model, std::filesystem::copy_options::recursive);
    std::ofstream(model + "/DEMOMFP.dxds", std::ios::app)
        << "\n*CustomizedDriver: True\n"
           "*Feature: JobHold {\n    *CustomizeFlag: NotChange\n    *CustomizedDefault: Secure\n}\n";
    Install(model, kPrinter);
    EXPECT_EQ(Get("JobHold"), "Secure");
    std::string err;
    // Setting any other option is refused with exit 1 and a message naming the customisation.
    // Setting the locked value itself is accepted.
    EXPECT_EQ(Run({"--printer", kPrinter, "--set", "JobHold=On", "--save", "2"}, nullptr, &err), 1);
    EXPECT_NE(err.find("customisation"), std::string::npos) << err;
    EXPECT_EQ(Run({"--printer", kPrinter, "--set", "JobHold=Secure", "--save", "2"}, nullptr, &err), 0) << err;
    EXPECT_EQ(Get("JobHold"), "Secure");
}

TEST_F(SettingsCmdTest, PostScriptModel) {
    if (!std::filesystem::exists(kModels + "demo-mfp-ps/driver.ini")) GTEST_SKIP() << "no PostScript model";
    // The PostScript model is installed under kPrinter here, since every run below uses that name.
    Install(kModels + "demo-mfp-ps", kPrinter);
    std::string out, err;
    ASSERT_EQ(Run({"--printer", kPrinter, "--list"}, &out, &err), 0) << err;
    // No listed line begins with '%'.
    EXPECT_EQ(out.find("\n%"), std::string::npos) << out;
    // A core keyword beginning with "%" is not listed but answers by name.
    ASSERT_EQ(Run({"--printer", kPrinter, "--get", "%PageOrder"}, &out, &err), 0) << err;
    EXPECT_FALSE(out.empty());
    // Store features such as JobHold save and read back on the PostScript model as well.
    ASSERT_EQ(Run({"--printer", kPrinter, "--set", "JobHold=On", "--save", "2"}, nullptr, &err), 0) << err;
    EXPECT_EQ(Get("JobHold"), "On");
}

}  // namespace
