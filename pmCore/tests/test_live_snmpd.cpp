// Against a real agent: Debian's snmpd on a free loopback port, started and stopped here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "pms_codec.h"
#include "sandbox.h"
#include "snmp_test_util.h"

using snmptest::oid_text;
using snmptest::text_of;
using snmptest::to_hex;

namespace {

// Path of the agent binary; SetUp skips the whole fixture when this file is not executable.
constexpr const char* kSnmpd = "/usr/sbin/snmpd";

// Binding to loopback with port 0 (left zero by the value-initialised sockaddr) makes the kernel
// choose a port, and getsockname reads that choice back. The socket is closed before returning, so
// the port is only known to be free at that moment, and nothing holds it for snmpd.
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

// One request over UDP; the answer's bytes, empty on time-out.
std::vector<uint8_t> exchange(int port, const uint8_t* data, size_t size, int timeout_ms) {
    // Each call opens its own socket, so an answer to an earlier, timed-out request sent from
    // another socket is never read here.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    sendto(s, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<uint8_t> answer;
    pollfd p{s, POLLIN, 0};
    // With a single descriptor, a return of 1 means the socket is readable; 0 (time-out) and -1
    // (error) both leave the answer empty.
    if (poll(&p, 1, timeout_ms) == 1) {
        // 65536 bytes is enough for any UDP datagram. After recv the vector shrinks to the
        // received length, and a failed recv also gives an empty answer, the same as a time-out.
        answer.resize(65536);
        ssize_t n = recv(s, answer.data(), answer.size(), 0);
        answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(s);
    return answer;
}

// Hex bytes of the first dump section that starts with the given word ("Sending", "Received").
std::vector<uint8_t> dump_section(const std::string& out, const std::string& word) {
    // Searching for a newline followed by the word means the word must start a line. Every
    // following line is taken as a dump line until one does not fit the expected layout.
    size_t at = out.find("\n" + word);
    if (at == std::string::npos) return {};
    std::vector<uint8_t> bytes;
    // line points at the newline that ends the header line; each pass reads the line after it.
    size_t line = out.find('\n', at + 1);
    while (line != std::string::npos && line + 1 < out.size()) {
        size_t next = out.find('\n', line + 1);
        std::string l = out.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
        // A dump line must be at least 6 characters long and have ':' at index 4. The first line
        // that does not ends the section.
        if (l.size() < 6 || l[4] != ':') break;
        // Only the 52 characters after the 6-character prefix are parsed as hex, so any text
        // further right on the line is ignored.
        std::string hex = l.substr(6, 52);
        std::vector<uint8_t> part = snmptest::from_hex(hex);
        bytes.insert(bytes.end(), part.begin(), part.end());
        line = next;
    }
    return bytes;
}

// Runs the command through the shell and returns everything it wrote to stdout, or an empty string
// if popen fails. Callers append 2>&1 when they also need stderr.
std::string run(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

class LiveSnmpd : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kSnmpd, X_OK) != 0) GTEST_SKIP() << "snmpd is not installed";
        dir_ = prt::sandbox::make_temp();
        std::string conf = dir_ + "/snmpd.conf";
        std::ofstream(conf) << "rocommunity public 127.0.0.1\n"
                               "sysContact admin@example.test\n"
                               "sysName demo-mfp\n"
                               "sysLocation Lab 3\n";
        port_ = free_udp_port();
        std::string endpoint = "udp:127.0.0.1:" + std::to_string(port_);
        pid_ = fork();
        // In the child, stdout and stderr go to /dev/null, so the -Lo log output is discarded.
        // SNMP_PERSISTENT_DIR points snmpd's persistent files into the sandbox. -f keeps snmpd in
        // the foreground, so pid_ is the agent itself and TearDown's SIGTERM reaches it. -C stops
        // it from reading the default config files, so only this conf is used.
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            setenv("SNMP_PERSISTENT_DIR", dir_.c_str(), 1);
            execl(kSnmpd, "snmpd", "-f", "-Lo", "-C", "-c", conf.c_str(), endpoint.c_str(), static_cast<char*>(nullptr));
            // If execl fails the child exits with 127, the agent never answers, and the readiness
            // assert fails.
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        // Wait until the agent answers a GetRequest of our own.
        for (int i = 0; i < 100 && probe().empty(); ++i) usleep(50000);
        ASSERT_FALSE(probe().empty()) << "snmpd did not answer";
    }
    void TearDown() override {
        // pid_ stays -1 when SetUp skipped before forking, so only a started agent is signalled
        // and reaped.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) prt::sandbox::remove_temp(dir_);
    }

    // A recorded v2c GetRequest, loaded once for all calls, is used only to see whether the agent
    // answers.
    std::vector<uint8_t> probe() {
        static const std::vector<uint8_t> get = snmptest::fixture("v2c_get_syscontact_request");
        return exchange(port_, get.data(), get.size(), 100);
    }

    // Builds a GET PDU with the given request-id, with one binding per OID and no value, and a
    // "public" community target with max size 1400. It encodes them through the codec registry and
    // copies the bytes out before releasing the block, the PDU and the target. The version follows
    // the wire field, 0 for v1 and 1 for v2c. EXPECT rather than ASSERT lets the function still
    // return whatever was encoded.
    std::vector<uint8_t> encode(int32_t version, int32_t request_id, const std::vector<const char*>& oids) {
        IPmsPdu* p = create_pdu(nullptr);
        p->set_type(PMS_PDU_GET);
        p->set_request_id(request_id);
        for (const char* o : oids) p->add_var_bind(create_oid_from_text(o, nullptr), nullptr);
        IPmsSnmpTarget* t = create_community_target(nullptr);
        pms_community_part(t)->set_community("public");
        t->set_version(version);
        t->set_max_size(1400);
        IPmsByteBlock* block = create_byte_block(nullptr);
        EXPECT_EQ(CPmsCodecRegistry::instance()->encode(p, t, block, nullptr), 0);
        std::vector<uint8_t> out(block->data_start(), block->data_start() + block->remaining());
        block->release();
        p->release();
        t->release();
        return out;
    }

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace

// For v1 and v2c, snmpget is run with -d to dump its packets, -r0 for no retries and -t2 for a
// 2-second time-out. Its sent bytes must equal our own encoding of the same request, and its
// received bytes must decode to the configured strings.
TEST_F(LiveSnmpd, EncodingEqualsSnmpgetAndAnswersDecode) {
    for (const char* version : {"1", "2c"}) {
        std::string out = run("snmpget -d -r0 -t2 -v" + std::string(version) + " -c public udp:127.0.0.1:" +
                              std::to_string(port_) + " 1.3.6.1.2.1.1.4.0 1.3.6.1.2.1.1.5.0 2>&1");
        std::vector<uint8_t> sent = dump_section(out, "Sending");
        std::vector<uint8_t> received = dump_section(out, "Received");
        ASSERT_FALSE(sent.empty()) << out;
        ASSERT_FALSE(received.empty()) << out;

        // The request-id is snmpget's own choice; read it from the answer.
        IPmsPdu* answer = create_pdu(nullptr);
        IPmsSnmpTarget* target = create_community_target(nullptr);
        IPmsByteBlock* block = snmptest::borrow(received);
        ASSERT_EQ(CPmsCodecRegistry::instance()->decode(block, answer, target, -1), 0);
        block->release();
        // "1" maps to 0 and "2c" maps to 1, the version numbers carried in the message.
        int32_t v = std::string(version) == "1" ? 0 : 1;
        EXPECT_EQ(target->get_version(), v);
        // The same request-id, the same OIDs in the same order, community and version make a
        // byte-for-byte match possible.
        std::vector<uint8_t> ours = encode(v, answer->get_request_id(), {"1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.5.0"});
        EXPECT_EQ(to_hex(ours.data(), ours.size()), to_hex(sent.data(), sent.size())) << "version " << version;

        EXPECT_EQ(answer->get_type(), PMS_PDU_RESPONSE);
        ASSERT_EQ(answer->get_var_bind_list()->count(), 2u);
        EXPECT_EQ(text_of(answer->get_var_bind_list()->get_at(0)->get_value()), "admin@example.test");
        EXPECT_EQ(text_of(answer->get_var_bind_list()->get_at(1)->get_value()), "demo-mfp");
        answer->release();
        target->release();
    }
}

// Each case sends our own GET and checks the answer's request-id, error-status and the decoded
// type of each binding. In v2c, unknown objects and instances come back as exception values with
// status 0. The v1 case with one unknown OID expects error-status 2 and NULL values.
TEST_F(LiveSnmpd, OwnRequestsGetDecodableAnswers) {
    struct Case {
        int32_t version;
        std::vector<const char*> oids;
        int32_t error_status;
        std::vector<uint16_t> types;
    } cases[] = {
        {1, {"1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.2.0"}, 0, {PMS_OCTET_STRING, PMS_TIMETICKS, PMS_OID}},
        {1, {"1.3.6.1.2.1.1.99.0", "1.3.6.1.2.1.1.4.7"}, 0, {PMS_NO_SUCH_OBJECT, PMS_NO_SUCH_INSTANCE}},
        {1, {"1.3.6.1.2.1.31.1.1.1.6.1", "1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.4.20.1.1.127.0.0.1"}, 0,
         {PMS_COUNTER64, PMS_COUNTER32, PMS_IP_ADDRESS}},
        {0, {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.99.0"}, 2, {PMS_NULL, PMS_NULL}},
    };
    // Pre-increment gives ids 1001 to 1004, so each case can check that the answer matches its own
    // request.
    int32_t id = 1000;
    for (const Case& c : cases) {
        std::vector<uint8_t> request = encode(c.version, ++id, c.oids);
        std::vector<uint8_t> answer = exchange(port_, request.data(), request.size(), 2000);
        ASSERT_FALSE(answer.empty());
        IPmsPdu* pdu = create_pdu(nullptr);
        IPmsSnmpTarget* target = create_community_target(nullptr);
        IPmsByteBlock* block = snmptest::borrow(answer);
        int32_t es = -1, rid = -1;
        // peek_header reads error-status and request-id before the full decode of the same block.
        EXPECT_EQ(CPmsCodecRegistry::instance()->peek_header(block, &es, &rid, 0), 0);
        EXPECT_EQ(rid, id);
        EXPECT_EQ(es, c.error_status);
        ASSERT_EQ(CPmsCodecRegistry::instance()->decode(block, pdu, target, -1), 0);
        block->release();
        ASSERT_EQ(pdu->get_var_bind_list()->count(), c.types.size());
        for (uint32_t i = 0; i < c.types.size(); ++i) {
            // The bindings must come back in request order with the OIDs unchanged.
            EXPECT_EQ(oid_text(pdu->get_var_bind_list()->get_at(i)->get_oid()), c.oids[i]);
            EXPECT_EQ(pdu->get_var_bind_list()->get_at(i)->get_value()->get_type(), c.types[i]) << c.oids[i];
        }
        if (c.error_status) {
            // The failing second binding must carry the error status 2.
            EXPECT_EQ(pdu->get_var_bind_list()->get_at(1)->get_status(), 2);
        }
        pdu->release();
        target->release();
    }
}
