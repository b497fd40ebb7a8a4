/*
 * Runs the prthost command line in-process through prthost::run, with a fresh sandbox temp
 * directory created before each test and removed after it. Run puts the program name in front of
 * the words and captures stdout and stderr around the call. The tests check that a repeated
 * install is listed only once, and that exit codes are 2 for usage errors, 1 for failed operations
 * and 0 for help.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli.h"
#include "sandbox.h"

namespace {

const std::string kModel = std::string(PRT_SOURCE_DIR) + "/models/demo-mfp";

class SetupCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }

    // args is taken by value, so the char pointers built from it stay valid for the whole call.
    // Callers pass null for any stream they do not want back.
    int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        args.insert(args.begin(), "prthost");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = prthost::run(static_cast<int>(argv.size()), argv.data());
        std::string o = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return rc;
    }
    std::string dir_;
};

// The second "Office" install repeats the first. The expected listing still holds Office once,
// with printers in install order and each line as the name, a tab and the model's display name.
TEST_F(SetupCommandsTest, InstallListsThePrinterOnceEvenWhenRepeated) {
    ASSERT_EQ(Run({"init"}), 0);
    ASSERT_EQ(Run({"install", "--model", kModel, "--printer", "Office"}), 0);
    ASSERT_EQ(Run({"install", "--model", kModel, "--printer", "Office"}), 0);
    ASSERT_EQ(Run({"install", "--model", kModel, "--printer", "Second"}), 0);
    std::string out;
    ASSERT_EQ(Run({"printers"}, &out), 0);
    EXPECT_EQ(out, "Office\tDemo Color MFP\nSecond\tDemo Color MFP\n");
}

TEST_F(SetupCommandsTest, ExitCodesFollowTheConventions) {
    struct Case {
        std::vector<std::string> args;
        int rc;
    } cases[] = {
        {{}, 2},
        {{"no-such-command"}, 2},
        {{"install", "--model", kModel}, 2},
        {{"install", "--bogus"}, 2},
        {{"printers", "extra"}, 2},
        {{"install", "--model", "/nonexistent/model", "--printer", "P"}, 1},
        {{"install", "--model", kModel, "--printer", "bad,name"}, 1},
        {{"init", "--help"}, 0},
        {{"install", "--help"}, 0},
        {{"printers", "--help"}, 0},
        {{"--help"}, 0},
    };
    // Each failure message shows the first word and the captured stderr. Cases that fail at run
    // time, with code 1, must also report in exactly one stderr line.
    for (auto& c : cases) {
        std::string err;
        EXPECT_EQ(Run(c.args, nullptr, &err), c.rc) << (c.args.empty() ? "" : c.args[0]) << " " << err;
        if (c.rc == 1) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

}  // namespace
