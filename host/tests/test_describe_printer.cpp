/*
 * Tests describe against an installed printer rather than named files. cmd_install sets up the
 * demo model in the sandbox, and describe --printer then loads the description through the
 * description cache. The first load parses the files and leaves a compiled .dxdc image beside the
 * driver files. After Kwpf::CDXDSingleton::Reset, a later load reports that the cache was used.
 * Both singletons are reset before and after each test, so no description from another test can
 * answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "description/dxdcache.h"
#include "description/resource.h"
#include "describe.h"
#include "sandbox.h"

namespace {

const std::string kModel = std::string(PRT_SOURCE_DIR) + "/models/demo-mfp/";

class DescribePrinterTest : public ::testing::Test {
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
    using Command = int (*)(int, char**);
    int Run(Command command, std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = command(static_cast<int>(argv.size()), argv.data());
        std::string o = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return rc;
    }
    std::string dir_;
};

TEST_F(DescribePrinterTest, InstallCompilesScriptsAndDescribeUsesTheCache) {
    // Installing must copy the driver files, including DEMOSTR.dll, into the sandbox's x64 driver
    // directory.
    ASSERT_EQ(Run(prthost::cmd_install, {"--model", kModel, "--printer", "Demo"}), 0);
    std::string drivers = prt::sandbox::native_path("fs/c/Windows/System32/spool/drivers/x64/3/");
    ASSERT_TRUE(std::filesystem::exists(drivers + "DEMOSTR.dll"));

    std::string out, err;
    ASSERT_EQ(Run(prthost::cmd_describe, {"--printer", "Demo"}, &out, &err), 0) << err;
    // The summary line names the printer and says whether the description was parsed or taken from
    // the cache.
    EXPECT_NE(out.find("Demo: "), std::string::npos);
    EXPECT_NE(out.find(", parsed, "), std::string::npos) << out;
    ASSERT_TRUE(std::filesystem::exists(drivers + "Demo Color MFP.dxdc"));
    // Only the singleton is reset here, and the .dxdc file stays on disk, so the next describe is
    // expected to report cached.
    Kwpf::CDXDSingleton::Reset();
    ASSERT_EQ(Run(prthost::cmd_describe, {"--printer", "Demo"}, &out), 0);
    EXPECT_NE(out.find(", cached, "), std::string::npos) << out;

    // The dump of the loaded description is the tree of its files in reading order, the
    // generated pre-configuration text last.
    std::string dump;
    ASSERT_EQ(Run(prthost::cmd_describe, {"--printer", "Demo", "--dump"}, &dump), 0);
    // The model's files, with DEMOOPT.dxdt and this hand-written text last, must dump exactly as
    // the printer's loaded description does.
    std::string generated = dir_ + "/generated.dxds";
    std::ofstream(generated) << "*ForcedConstraintsArray: PreConfig_HardDisk_display_SHOW\n{\n"
                                "*Constraint: LIST(HardDisk, SHOW, NONE)\n}\n"
                                "*Feature: InstalledMemory\n{\n*DefaultOption: 512MB\n}\n";
    std::string files;
    ASSERT_EQ(Run(prthost::cmd_describe,
                  {"--dump", kModel + "DEMOMFP.dxdb", kModel + "DEMOMFP.dxdt", kModel + "DEMOOPT.dxdt",
                   kModel + "DEMOMFP.dxds", generated},
                  &files),
              0);
    EXPECT_EQ(dump, files);
}

TEST_F(DescribePrinterTest, Errors) {
    std::string err;
    // With init run but nothing installed, describe of an unknown printer exits with 1 and exactly
    // this message.
    ASSERT_EQ(Run(prthost::cmd_init, {}), 0);
    EXPECT_EQ(Run(prthost::cmd_describe, {"--printer", "Nope"}, nullptr, &err), 1);
    EXPECT_EQ(err, "prthost: no printer 'Nope'\n");
    // --printer without a name, or together with description files, is usage error 2.
    EXPECT_EQ(Run(prthost::cmd_describe, {"--printer"}, nullptr, &err), 2);
    EXPECT_EQ(Run(prthost::cmd_describe, {"--printer", "Demo", "a.dxdb"}, nullptr, &err), 2);
}

}  // namespace
