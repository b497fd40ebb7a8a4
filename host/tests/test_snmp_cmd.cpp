// prthost snmp get|set|walk against Debian's snmpd, through prtstatus loaded by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../pmCore/tests/snmpd_fixture.h"
#include "sandbox.h"
#include "snmp_cmd.h"

namespace {

// Each test gets its own snmpd agent running in a fresh sandbox directory. The whole test is
// skipped when snmpd is absent, and ASSERT_TRUE ends it if the agent does not start.
class SnmpCmd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!snmptest::Snmpd::available()) GTEST_SKIP() << "snmpd is not installed";
        dir_ = prt::sandbox::make_temp();
        ASSERT_TRUE(agent_.start(dir_));
    }
    // dir_ stays empty when SetUp skipped before make_temp, so only a directory that was actually
    // made is removed.
    void TearDown() override {
        agent_.stop();
        if (!dir_.empty()) prt::sandbox::remove_temp(dir_);
    }
    // Unlike the setup-command tests, the words go to cmd_snmp unchanged, so the first word is the
    // subcommand rather than a program name. Only stdout is captured.
    int run(std::vector<std::string> words, std::string* out) {
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        testing::internal::CaptureStdout();
        int rc = prthost::cmd_snmp(static_cast<int>(argv.size()), argv.data());
        // Flushing first makes output still held in stdout's buffer part of the capture.
        std::fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Both addresses point at the same agent port: agent4 over IPv4, agent6 over IPv6 loopback in
    // the bracketed form.
    std::string agent4() { return "udp:127.0.0.1:" + std::to_string(agent_.port); }
    std::string agent6() { return "udp6:[::1]:" + std::to_string(agent_.port); }
    std::string dir_;
    snmptest::Snmpd agent_;
};

// Lines of the tools' output without the ones whose values move on their own.
std::string steady(const std::string& lines) {
    std::string out;
    // Splits on newlines and gives every kept line a trailing newline, including a last line that
    // had none. The trailing space in the prefix limits the match to that exact OID.
    for (size_t at = 0; at < lines.size();) {
        size_t nl = lines.find('\n', at);
        if (nl == std::string::npos) nl = lines.size();
        std::string line = lines.substr(at, nl - at);
        if (line.rfind(".1.3.6.1.2.1.1.3.0 ", 0) != 0) out += line + "\n";
        at = nl + 1;
    }
    return out;
}

// The walks compare prthost against the real snmpwalk, after steady drops the line that moves on
// its own.
TEST_F(SnmpCmd, GetSetWalk) {
    std::string out;
    EXPECT_EQ(run({"get", "-v", "1", "-c", "public", agent4(), "1.3.6.1.2.1.1.5.0"}, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.2.1.1.5.0 = STRING: \"demo-mfp\"\n");
    // The 12 written here is what the walk below expects to read back, so these steps must stay in
    // this order.
    EXPECT_EQ(run({"set", "-c", "private", agent4(), "1.3.6.1.4.1.99999.1.0", "i", "12"}, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.4.1.99999.1.0 = INTEGER: 12\n");
    // A set the agent refuses must give exit status 1.
    EXPECT_EQ(run({"set", "-c", "private", agent4(), "1.3.6.1.2.1.2.1.0", "i", "1"}, &out), 1);
    EXPECT_EQ(run({"walk", "-c", "public", agent6(), "1.3.6.1.4.1.99999"}, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.4.1.99999.1.0 = INTEGER: 12\n");
    EXPECT_EQ(run({"walk", "-c", "public", agent6(), "1.3.6.1.2.1.1"}, &out), 0);
    EXPECT_EQ(steady(out), steady(snmptest::run_command("snmpwalk -v1 -c public -On " + agent6() + " 1.3.6.1.2.1.1")));
}

// Every kind of value the agent serves, printed as snmpget and snmpwalk print it.
TEST_F(SnmpCmd, LinesMatchTheToolsForEveryType) {
    // The second entry lists three OIDs in one string, one of them with a leading dot. It checks a
    // multi-varbind get and both OID spellings.
    const char* gets[] = {"1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.4.0 1.3.6.1.2.1.1.5.0 .1.3.6.1.2.1.1.8.0",
                          "1.3.6.1.2.1.2.1.0", "1.3.6.1.2.1.2.2.1.5.1", "1.3.6.1.2.1.2.2.1.6.1"};
    for (const char* oids : gets) {
        std::vector<std::string> words = {"get", "-c", "public", agent4()};
        std::string list = oids;
        // Splits the list on spaces into separate argv words, for example "a b" becomes "a" and
        // "b". snmpget gets the same text as one shell string.
        for (size_t at = 0; at <= list.size();) {
            size_t sp = list.find(' ', at);
            if (sp == std::string::npos) sp = list.size();
            words.push_back(list.substr(at, sp - at));
            at = sp + 1;
        }
        std::string out;
        EXPECT_EQ(run(words, &out), 0) << oids;
        EXPECT_EQ(out, snmptest::run_command("snmpget -v1 -c public -On " + agent4() + " " + oids)) << oids;
    }
    // Addresses, interface names, hardware addresses (hex and empty), the address table's
    // numbers: none of them change while the test runs.
    for (const char* root : {"1.3.6.1.2.1.4.20", "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.6", "1.3.6.1.2.1.2.2.1.3"}) {
        std::string out;
        EXPECT_EQ(run({"walk", "-c", "public", agent4(), root}, &out), 0) << root;
        EXPECT_EQ(out, snmptest::run_command("snmpwalk -v1 -c public -On " + agent4() + " " + root)) << root;
        // Requires a non-empty walk, so two empty outputs cannot pass as a match.
        EXPECT_NE(out, "");
    }
    // Counters move: their lines must agree up to the number.
    std::string out;
    EXPECT_EQ(run({"walk", "-c", "public", agent4(), "1.3.6.1.2.1.2.2.1.10"}, &out), 0);
    // Keeps each line only up to its first colon. For example ".1.3.6.1.2.1.2.2.1.10.1 =
    // Counter32: 123" becomes ".1.3.6.1.2.1.2.2.1.10.1 = Counter32", so moving counter values do
    // not matter.
    auto heads = [](const std::string& lines) {
        std::string h;
        for (size_t at = 0; at < lines.size();) {
            size_t nl = lines.find('\n', at);
            h += lines.substr(at, lines.find(':', at) - at) + "\n";
            at = nl + 1;
        }
        return h;
    };
    EXPECT_EQ(heads(out), heads(snmptest::run_command("snmpwalk -v1 -c public -On " + agent4() + " 1.3.6.1.2.1.2.2.1.10")));
    EXPECT_NE(out.find(" = Counter32: "), std::string::npos);
}

// label only names the case in failure messages. options go word for word to prthost and to the
// net-snmp tools, so they must be flags both accept.
struct V3Case {
    const char* label;
    std::vector<std::string> options;
};

// The tests below use entry 0 as the read-write user and entry 1 as the read-only user, so
// reordering these entries changes what those tests exercise.
const V3Case kV3Users[] = {
    {"MD5_DES", {"-u", "md5des", "-l", "authPriv", "-a", "MD5", "-A", "md5despass", "-x", "DES", "-X", "md5desprivpass"}},
    {"SHA_AES", {"-u", "shaaes", "-l", "authPriv", "-a", "SHA", "-A", "shaaespass", "-x", "AES", "-X", "shaaesprivpass"}},
    {"AuthOnly", {"-u", "authonly", "-l", "authNoPriv", "-a", "SHA", "-A", "authonlypass"}},
    {"NoAuth", {"-u", "noauth", "-l", "noAuthNoPriv"}},
};

// Every word, the last included, is followed by a space, so the result can be put directly before
// the agent address.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += w + " ";
    return s;
}

TEST_F(SnmpCmd, Version3ForEveryUser) {
    for (const V3Case& c : kV3Users) {
        // -t 2 -r 1 gives each request a two-second timeout and one retry.
        std::vector<std::string> words = {"get", "-v", "3", "-t", "2", "-r", "1"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back(agent4());
        words.push_back("1.3.6.1.2.1.1.4.0");
        words.push_back("1.3.6.1.2.1.1.2.0");
        std::string out;
        EXPECT_EQ(run(words, &out), 0) << c.label;
        EXPECT_EQ(out, snmptest::run_command("snmpget -v3 -On " + joined(c.options) + agent4() +
                                             " 1.3.6.1.2.1.1.4.0 1.3.6.1.2.1.1.2.0"))
            << c.label;
    }
    // Over IPv6, a walk through the read-only SHA/AES user.
    std::vector<std::string> words = {"walk", "-v", "3"};
    words.insert(words.end(), kV3Users[1].options.begin(), kV3Users[1].options.end());
    words.push_back(agent6());
    words.push_back("1.3.6.1.2.1.1");
    std::string out;
    EXPECT_EQ(run(words, &out), 0);
    EXPECT_EQ(steady(out), steady(snmptest::run_command("snmpwalk -v3 -On " + joined(kV3Users[1].options) + agent6() +
                                                        " 1.3.6.1.2.1.1")));
    // A SET through the read-write user.
    words = {"set", "-v", "3"};
    words.insert(words.end(), kV3Users[0].options.begin(), kV3Users[0].options.end());
    // The value 33 is then read back over version 1 with the public community. This shows the v3
    // write reached the same agent state.
    words.insert(words.end(), {agent4(), "1.3.6.1.4.1.99999.1.0", "i", "33"});
    EXPECT_EQ(run(words, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.4.1.99999.1.0 = INTEGER: 33\n");
    EXPECT_EQ(run({"get", "-c", "public", agent4(), "1.3.6.1.4.1.99999.1.0"}, &out), 0);
    EXPECT_EQ(out, ".1.3.6.1.4.1.99999.1.0 = INTEGER: 33\n");
}

// Runtime failures must exit 1, and usage errors caught before anything is sent must exit 2. The
// short timeouts with no retries keep the requests that go unanswered fast.
TEST_F(SnmpCmd, Version3Failures) {
    std::string out;
    // A wrong pass phrase, an unknown user, a read-only user writing.
    EXPECT_EQ(run({"get", "-v", "3", "-t", "0.5", "-r", "0", "-u", "shaaes", "-l", "authPriv", "-a", "SHA", "-A",
                   "not-the-pass", "-x", "AES", "-X", "shaaesprivpass", agent4(), "1.3.6.1.2.1.1.4.0"},
                  &out),
              1);
    EXPECT_EQ(run({"get", "-v", "3", "-t", "0.5", "-r", "0", "-u", "nobody", agent4(), "1.3.6.1.2.1.1.4.0"}, &out), 1);
    EXPECT_EQ(run({"set", "-v", "3", "-u", "noauth", agent4(), "1.3.6.1.4.1.99999.1.0", "i", "1"}, &out), 1);
    // Usage: no user, a missing pass phrase, unknown protocols, SNMPv3 options without -v 3.
    EXPECT_EQ(run({"get", "-v", "3", agent4(), "1.3"}, &out), 2);
    EXPECT_EQ(run({"get", "-v", "3", "-u", "x", "-l", "authNoPriv", agent4(), "1.3"}, &out), 2);
    EXPECT_EQ(run({"get", "-v", "3", "-u", "x", "-l", "authPriv", "-A", "12345678", agent4(), "1.3"}, &out), 2);
    EXPECT_EQ(run({"get", "-v", "3", "-u", "x", "-a", "SHA256", agent4(), "1.3"}, &out), 2);
    EXPECT_EQ(run({"get", "-v", "3", "-u", "x", "-x", "AES256", agent4(), "1.3"}, &out), 2);
    // -u without -v 3 is a usage error.
    EXPECT_EQ(run({"get", "-u", "x", agent4(), "1.3"}, &out), 2);
    // -v 2c with nothing else is expected to fail at run time with 1, not as a usage error.
    EXPECT_EQ(run({"get", "-v", "2c", agent4(), "1.3"}, &out), 1);
}

// Port 1 and a wrong community both go unanswered, so -t 0.1 keeps those runs short. A missing
// OID, an unknown subcommand, an unknown option and a set without -c are usage errors. An address
// that cannot be resolved is a runtime failure.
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
