// prthost snmp get|set|walk against Debian's snmpd, through prtstatus loaded by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../pmCore/tests/snmpd_fixture.h"
#include "sandbox.h"
#include "snmp_cmd.h"

namespace {

class SnmpCmd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!snmptest::Snmpd::available()) GTEST_SKIP() << "snmpd is not installed";
        dir_ = prt::sandbox::make_temp();
        ASSERT_TRUE(agent_.start(dir_));
    }
    void TearDown() override {
        agent_.stop();
        if (!dir_.empty()) prt::sandbox::remove_temp(dir_);
    }
    int run(std::vector<std::string> words, std::string* out) {
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        testing::internal::CaptureStdout();
        int rc = prthost::cmd_snmp(static_cast<int>(argv.size()), argv.data());
        std::fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }
    std::string agent4() { return "udp:127.0.0.1:" + std::to_string(agent_.port); }
    std::string agent6() { return "udp6:[::1]:" + std::to_string(agent_.port); }
    std::string dir_;
    snmptest::Snmpd agent_;
};

TEST_F(SnmpCmd, GetSetWalk) {
    std::string out;
    EXPECT_EQ(run({"get", "-v", "1", "-c", "public", agent4(), "1.3.6.1.2.1.1.5.0"}, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.2.1.1.5.0 = demo-mfp\n");
    EXPECT_EQ(run({"set", "-c", "private", agent4(), "1.3.6.1.4.1.99999.1.0", "i", "12"}, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.4.1.99999.1.0 = INTEGER: 12\n");
    EXPECT_EQ(run({"set", "-c", "private", agent4(), "1.3.6.1.2.1.2.1.0", "i", "1"}, &out), 1);
    EXPECT_EQ(run({"walk", "-c", "public", agent6(), "1.3.6.1.4.1.99999"}, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.4.1.99999.1.0 = INTEGER: 12\n");
    EXPECT_EQ(run({"walk", "-c", "public", agent6(), "1.3.6.1.2.1.1"}, &out), 0);
    std::string expected = snmptest::run_command("snmpwalk -v1 -c public -On -Oe " + agent6() + " 1.3.6.1.2.1.1 | cut -d' ' -f1");
    std::string got;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        got += out.substr(at, out.find(' ', at) - at) + "\n";
        at = nl + 1;
    }
    EXPECT_EQ(got, expected);
}

TEST_F(SnmpCmd, FailuresAndUsage) {
    std::string out;
    EXPECT_EQ(run({"get", "-t", "0.1", "-r", "1", "-c", "public", "127.0.0.1:1", "1.3.6.1.2.1.1.5.0"}, &out), 1);
    EXPECT_EQ(run({"get", "-c", "wrong", "-t", "0.1", "-r", "0", agent4(), "1.3.6.1.2.1.1.5.0"}, &out), 1);
    EXPECT_EQ(run({"get", agent4()}, &out), 2);
    EXPECT_EQ(run({"fetch"}, &out), 2);
    EXPECT_EQ(run({"get", "-q", "x", agent4(), "1.3"}, &out), 2);
    EXPECT_EQ(run({"set", agent4(), "1.3.6.1.2.1.1.5.0", "s", "x"}, &out), 2);
    EXPECT_EQ(run({"get", "not-an-address:161", "1.3"}, &out), 1);
}

}  // namespace
