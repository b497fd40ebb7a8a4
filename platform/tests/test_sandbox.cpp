/*
 * Exercises the sandbox's profile store and its reset, with each test run in a fresh temporary
 * directory from the fixture. Section and key names match regardless of case, a later set
 * overwrites an earlier one, and defaults fill in for missing or erased keys. Reset clears profile
 * values and the call log and runs hooks registered with on_reset.
 */
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

TEST_F(SandboxTest, ProfileKeysAreCaseInsensitiveAndPersist) {
    EXPECT_EQ(prt::sandbox::profile_get("SYSTEM", "username"), "user");
    EXPECT_TRUE(prt::sandbox::profile_set("spooler", "AddFormRight", "0"));
    EXPECT_TRUE(prt::sandbox::profile_set("Spooler", "addformright", "1"));
    EXPECT_EQ(prt::sandbox::profile_get_int("spooler", "AddFormRight", 7), 1);
    EXPECT_EQ(prt::sandbox::profile_get("spooler", "missing", "dflt"), "dflt");
    EXPECT_TRUE(prt::sandbox::profile_erase("spooler", "AddFormRight"));
    EXPECT_EQ(prt::sandbox::profile_get_int("spooler", "AddFormRight", 7), 7);
}

TEST_F(SandboxTest, ResetEmptiesAndRunsHooks) {
    // Static so the captureless hook can reach it; comparing with before still holds if hooks
    // added by earlier runs also count.
    static int calls = 0;
    prt::sandbox::on_reset([] { ++calls; });
    int before = calls;
    prt::sandbox::profile_set("x", "y", "z");
    prt::sandbox::record_call("started something");
    EXPECT_NE(prt::sandbox::calls_log().find("started something"), std::string::npos);
    EXPECT_TRUE(prt::sandbox::reset());
    EXPECT_GT(calls, before);
    EXPECT_EQ(prt::sandbox::profile_get("x", "y"), "");
    EXPECT_EQ(prt::sandbox::calls_log(), "");
}

}  // namespace
