// SNMPv3 against Debian's snmpd on loopback: users for MD5/DES, SHA/AES, authentication only
// and none; answers compared with snmpget -v3.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pms_v3.h"
#include "sandbox.h"

namespace {

// SetUp skips every test in the fixture when this binary is not executable.
constexpr const char* kSnmpd = "/usr/sbin/snmpd";

// Binding UDP port 0 on loopback lets the kernel pick an unused port, which getsockname reads back
// before the socket is closed. SetUp hands that port to snmpd. SecurityFailuresAndSilence uses
// another such port as a destination nobody answers.
int free_udp_port() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Runs a shell command and returns everything it wrote to stdout, with trailing newlines and
// carriage returns removed. An empty result means popen failed or there was no output. Callers add
// 2>&1 so error text lands in the comparison too.
std::string run(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Pairs a user for pms_v3_request with the snmpget flags that describe the same security settings,
// so both sides ask with equal credentials.
struct UserCase {
    const char* label;
    PmsV3User user;
    const char* snmpget_args;
};

// The booleans line up with the snmpget flags: the first is true with -a SHA and false with MD5,
// and the second is true with -x AES and false with DES. Only md5des is an rwuser in the
// configuration, so kUsers[0] is the one that may write; it is also the user that probes whether
// snmpd is ready.
const UserCase kUsers[] = {
    {"MD5_DES", {"md5des", 2, false, "md5despass", false, "md5desprivpass", ""}, "-l authPriv -a MD5 -A md5despass -x DES -X md5desprivpass"},
    {"SHA_AES", {"shaaes", 2, true, "shaaespass", true, "shaaesprivpass", ""}, "-l authPriv -a SHA -A shaaespass -x AES -X shaaesprivpass"},
    {"AuthOnly", {"authonly", 1, true, "authonlypass", false, "", ""}, "-l authNoPriv -a SHA -A authonlypass"},
    {"NoAuth", {"noauth", 0, false, "", false, "", ""}, "-l noAuthNoPriv"},
};

class V3Snmpd : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kSnmpd, X_OK) != 0) GTEST_SKIP() << "snmpd is not installed";
        dir_ = prt::sandbox::make_temp();
        std::string conf = dir_ + "/snmpd.conf";
        // createUser lines give snmpd the four users with the pass phrases the table above uses,
        // and the rwuser and rouser lines set the security level each must use. sysContact and
        // sysLocation are fixed here so the answers are predictable.
        std::ofstream(conf) << "persistentDir " << dir_ << "\n"
                            << "createUser md5des MD5 \"md5despass\" DES \"md5desprivpass\"\n"
                               "createUser shaaes SHA \"shaaespass\" AES \"shaaesprivpass\"\n"
                               "createUser authonly SHA \"authonlypass\"\n"
                               "createUser noauth\n"
                               "rwuser md5des priv\n"
                               "rouser shaaes priv\n"
                               "rouser authonly auth\n"
                               "rouser noauth noauth\n"
                               "sysContact admin@example.test\n"
                               "sysLocation Lab 3\n";
        port_ = free_udp_port();
        peer_ = "udp:127.0.0.1:" + std::to_string(port_);
        pid_ = fork();
        // In the child, stdout and stderr go to /dev/null and the persistent directory is forced
        // into the sandbox. snmpd then runs in the foreground (-f), reading only this
        // configuration (-C -c) and listening on peer_. If exec fails, _exit(127) ends the child
        // without running the parent's cleanup.
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            setenv("SNMP_PERSISTENT_DIR", dir_.c_str(), 1);
            execl(kSnmpd, "snmpd", "-f", "-Lo", "-C", "-c", conf.c_str(), "-p", (dir_ + "/snmpd.pid").c_str(),
                  peer_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        // The agent takes time to start, so SetUp polls sysContact up to 50 times with a 200
        // timeout and no retry. The binding list is rebuilt each try because a request overwrites
        // it with the answer.
        std::vector<PmsV3Binding> b;
        int rc = -1;
        for (int i = 0; i < 50 && rc != 0; ++i) {
            b = {{"1.3.6.1.2.1.1.4.0", '=', ""}};
            rc = pms_v3_request(peer_, kUsers[0].user, PmsV3Command::get, b, 200, 0, nullptr);
        }
        ASSERT_EQ(rc, 0) << "snmpd did not answer";
    }
    void TearDown() override {
        // SIGTERM stops snmpd and waitpid reaps it so no zombie is left. pid_ stays -1 when the
        // test was skipped before fork.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) prt::sandbox::remove_temp(dir_);
    }
    // -On prints numeric OIDs and -Oqv only the value, the form PmsV3Binding::value is compared
    // with. The tool argument lets another net-snmp command take snmpget's place.
    std::string snmpget(const UserCase& c, const std::string& oid, const char* tool = "snmpget") {
        return run(std::string(tool) + " -v3 -On -Oqv -u " + c.user.name + " " + c.snmpget_args + " " + peer_ + " " +
                   oid + " 2>&1");
    }

    std::string dir_;
    std::string peer_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(V3Snmpd, GetMatchesSnmpgetForEveryUser) {
    for (const UserCase& c : kUsers) {
        std::vector<PmsV3Binding> b = {{"1.3.6.1.2.1.1.4.0", '=', ""}, {"1.3.6.1.2.1.1.6.0", '=', ""}};
        long status = -1;
        ASSERT_EQ(pms_v3_request(peer_, c.user, PmsV3Command::get, b, 1000, 1, &status), 0) << c.label;
        EXPECT_EQ(status, 0);
        ASSERT_EQ(b.size(), 2u);
        // Returned OIDs carry a leading dot.
        EXPECT_EQ(b[0].oid, ".1.3.6.1.2.1.1.4.0");
        EXPECT_EQ(b[0].value, snmpget(c, "1.3.6.1.2.1.1.4.0")) << c.label;
        EXPECT_EQ(b[1].value, snmpget(c, "1.3.6.1.2.1.1.6.0")) << c.label;
    }
}

TEST_F(V3Snmpd, WalkMatchesSnmpwalk) {
    const UserCase& c = kUsers[1];
    std::string ours;
    std::string oid = "1.3.6.1.2.1.1";
    // GETNEXT is repeated from the system subtree, each answer's OID feeding the next request. The
    // loop stops when an OID falls outside .1.3.6.1.2.1.1. or after 100 steps.
    for (int i = 0; i < 100; ++i) {
        std::vector<PmsV3Binding> b = {{oid, '=', ""}};
        ASSERT_EQ(pms_v3_request(peer_, c.user, PmsV3Command::getnext, b, 1000, 1, nullptr), 0);
        ASSERT_EQ(b.size(), 1u);
        if (b[0].oid.rfind(".1.3.6.1.2.1.1.", 0) != 0) break;
        if (b[0].oid.rfind(".1.3.6.1.2.1.1.3.", 0) != 0) ours += b[0].value + "\n";  // skip the uptime
        oid = b[0].oid;
    }
    // snmpwalk gets the same treatment: -Oq prints the OID and value separated by a space, grep
    // drops the uptime rows because they change between the two walks, and cut keeps the value.
    // run strips the final newline while ours keeps it, hence the extra one.
    std::string theirs = run("snmpwalk -v3 -On -Oq -u " + c.user.name + " " + c.snmpget_args + " " + peer_ +
                             " 1.3.6.1.2.1.1 2>&1 | grep -v '^.1.3.6.1.2.1.1.3.' | cut -d' ' -f2-");
    EXPECT_EQ(ours, theirs + "\n");
}

TEST_F(V3Snmpd, SetThroughTheReadWriteUser) {
    std::vector<PmsV3Binding> b = {{"1.3.6.1.2.1.1.6.0", 's', "Room 12"}};
    long status = -1;
    // The request itself returns 0 because an answer arrived; the refusal shows only in status.
    ASSERT_EQ(pms_v3_request(peer_, kUsers[0].user, PmsV3Command::set, b, 1000, 1, &status), 0);
    // sysLocation fixed by the configuration is not writable; snmpset is told the same.
    EXPECT_EQ(status, 17);
    EXPECT_NE(run("snmpset -v3 -u md5des " + std::string(kUsers[0].snmpget_args) + " " + peer_ +
                  " 1.3.6.1.2.1.1.6.0 s 'Room 12' 2>&1").find("notWritable"),
              std::string::npos);
}

TEST_F(V3Snmpd, SecurityFailuresAndSilence) {
    // A wrong pass phrase and an unknown user name both come back as -214. A port with no
    // listener, a 200 timeout and no retry gives -203.
    PmsV3User wrong = kUsers[0].user;
    wrong.auth_pass = "not-the-pass";
    std::vector<PmsV3Binding> b = {{"1.3.6.1.2.1.1.4.0", '=', ""}};
    EXPECT_EQ(pms_v3_request(peer_, wrong, PmsV3Command::get, b, 500, 0, nullptr), -214);
    PmsV3User unknown = kUsers[0].user;
    unknown.name = "nobody";
    b = {{"1.3.6.1.2.1.1.4.0", '=', ""}};
    EXPECT_EQ(pms_v3_request(peer_, unknown, PmsV3Command::get, b, 500, 0, nullptr), -214);
    b = {{"1.3.6.1.2.1.1.4.0", '=', ""}};
    EXPECT_EQ(pms_v3_request("udp:127.0.0.1:" + std::to_string(free_udp_port()), kUsers[0].user, PmsV3Command::get, b,
                             200, 0, nullptr),
              -203);
}

TEST_F(V3Snmpd, EightThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    const std::string want = snmpget(kUsers[1], "1.3.6.1.2.1.1.4.0");
    // Eight threads send three requests each, and t % 4 puts two threads on each user. Every user
    // reads sysContact, so all answers must match the one value snmpget returned. Each thread
    // writes only its own slot of ok.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            int good = 0;
            for (int i = 0; i < 3; ++i) {
                std::vector<PmsV3Binding> b = {{"1.3.6.1.2.1.1.4.0", '=', ""}};
                if (pms_v3_request(peer_, kUsers[t % 4].user, PmsV3Command::get, b, 2000, 2, nullptr) == 0 &&
                    b.size() == 1 && b[0].value == want)
                    ++good;
            }
            ok[t] = good;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 3) << t;
}

TEST(V3ErrorMap, Table) {
    // Several inputs collapse onto one output. For example, -35, -46 and -43 all give -214, while
    // -1, -65 and -70 all give -200.
    const std::pair<int, int> table[] = {{0, 0},      {-24, -203}, {-12, -205}, {-25, -204}, {-32, -204},
                                         {-35, -214}, {-46, -214}, {-43, -214}, {-38, -250}, {-64, -250},
                                         {-62, -3},   {-58, -2},   {-65, -200}, {-70, -200}, {-1, -200}};
    for (auto [in, out] : table) EXPECT_EQ(pms_map_net_snmp_error(in), out) << in;
}

}  // namespace
