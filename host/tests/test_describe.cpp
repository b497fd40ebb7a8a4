/*
 * Tests the describe command in its two file modes. --dump prints the parsed description files as
 * text; without --dump the files are compiled into the image named by -o, which --dump can read
 * back. The demo model's expected dump lives in a golden file, so the direct dump and the dump of
 * the compiled image are compared against the same text. Each call's stdout and stderr are caught
 * with gtest's capture helpers, and each test works in its own sandbox temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "describe.h"
#include "sandbox.h"

namespace {

const std::string kModel = std::string(PRT_SOURCE_DIR) + "/models/demo-mfp/";

class DescribeTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }

    // Runs describe with both stdout and stderr captured and returns the exit code. Both captures
    // are always ended, even when the caller wants neither text, so no capture is left open for
    // the next call.
    int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = prthost::cmd_describe(static_cast<int>(argv.size()), argv.data());
        std::string o = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return rc;
    }
    // Writes in binary mode, so text such as CR LF reaches the parser byte for byte.
    std::string Write(const std::string& name, const std::string& text) {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string dir_;
};

// The demo model grows with the features the framework reads; its expected dump is kept
// beside the tests so that a change to the model shows up as a diff of that file.
std::string DemoDump() {
    // The binary read keeps the golden text byte-exact. A missing golden file gives an empty
    // string, and the comparison then fails.
    std::ifstream in(std::string(PRT_SOURCE_DIR) + "/host/tests/golden/demo_dump.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DescribeTest, DumpsTheDemoModel) {
    std::string out;
    ASSERT_EQ(Run({"--dump", kModel + "DEMOMFP.dxdb", kModel + "DEMOMFP.dxdt", kModel + "DEMOMFP.dxds"}, &out), 0);
    EXPECT_EQ(out, DemoDump());
}

TEST_F(DescribeTest, CompilesAnImageThatDumpsTheSame) {
    std::string image = dir_ + "/demo.dxdc";
    ASSERT_EQ(Run({kModel + "DEMOMFP.dxdb", kModel + "DEMOMFP.dxdt", kModel + "DEMOMFP.dxds", "-o", image}), 0);
    std::ifstream in(image, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The image must be longer than 44 bytes. Only two 4-byte fields are checked: bytes 4 to 7
    // must spell CDXD and bytes 8 to 11 must be zero.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(4, 4), "CDXD");
    EXPECT_EQ(bytes.substr(8, 4), std::string(4, '\0'));
    std::string out;
    // Dumping the compiled image must give exactly the text of dumping the sources, so compiling
    // loses nothing that the dump shows.
    ASSERT_EQ(Run({"--dump", image}, &out), 0);
    EXPECT_EQ(out, DemoDump());
}

TEST_F(DescribeTest, ErrorsAndUsage) {
    std::string err;
    // A brace mismatch fails with exit 1 and exactly this message. A missing file is reported by
    // its path.
    EXPECT_EQ(Run({"--dump", Write("bad.dxdb", "*A: 1\n}\n")}, nullptr, &err), 1);
    EXPECT_EQ(err, "prthost: too many close braces\n");
    EXPECT_EQ(Run({"--dump", Write("open.dxdb", "*F: x {\n")}, nullptr, &err), 1);
    EXPECT_EQ(err, "prthost: lack of close brace\n");
    EXPECT_EQ(Run({"--dump", dir_ + "/missing.dxdb"}, nullptr, &err), 1);
    EXPECT_NE(err.find("missing.dxdb is not found"), std::string::npos) << err;
    // Usage error 2 covers: no arguments, files without --dump or -o, --dump together with -o, and
    // an unknown option.
    EXPECT_EQ(Run({}, nullptr, &err), 2);
    EXPECT_EQ(Run({Write("a.dxdb", "*A: 1\n")}, nullptr, &err), 2);
    EXPECT_EQ(Run({"--dump", "-o", dir_ + "/x", Write("a.dxdb", "*A: 1\n")}, nullptr, &err), 2);
    EXPECT_EQ(Run({"--bogus", Write("a.dxdb", "*A: 1\n")}, nullptr, &err), 2);
    std::string out;
    EXPECT_EQ(Run({"--help"}, &out), 0);
    EXPECT_NE(out.find("usage: prthost describe"), std::string::npos);
}

TEST_F(DescribeTest, EscapesLineEndsAndBackslashes) {
    std::string out;
    // The file holds the quoted value a\b followed by CR LF and c. The dump drops the quotes,
    // doubles the backslash and writes CR and LF as \r and \n, which keeps the value on one line.
    ASSERT_EQ(Run({"--dump", Write("esc.dxdb", "*Text: \"a\\b\r\nc\"\n")}, &out), 0);
    EXPECT_EQ(out, "*Text: a\\\\b\\r\\nc\n");
}

}  // namespace
