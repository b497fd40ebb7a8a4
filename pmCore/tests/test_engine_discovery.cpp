// SNMPv3 engine discovery: the probe and the reading of answers, responders of the test's own,
// and snmpd's engine; then a broadcast GET over the engines found.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../src/session/request_session.h"
#include "pms_broadcast.h"
#include "sandbox.h"
#include "snmpd_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes one BER TLV. Content shorter than 128 bytes gets a one-byte length; longer content gets
// the 0x82 long form with a two-byte big-endian length. For example, 200 bytes of content give
// tag, 0x82, 0x00, 0xC8.
Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    if (content.size() < 128) {
        out.push_back(static_cast<uint8_t>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(content.size() >> 8));
        out.push_back(static_cast<uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// Joins the parts in the order given into one buffer, so a SEQUENCE body can be written as
// cat({...}) and then wrapped by tlv.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Always emits four content bytes, big-endian, even for small values. For example, 7 becomes 02 04
// 00 00 00 07, which gives the message and request ids a fixed width.
Bytes int4(int32_t v) {
    return tlv(0x02, {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                      static_cast<uint8_t>(v)});
}

// A REPORT as an agent answers a probe: its engine identifier and the probe's ids.
Bytes report(int32_t msg_id, int32_t request_id, const Bytes& engine, uint8_t flags = 0) {
    // msgGlobalData holds msgID, a max size of 65507, one msgFlags byte and security model 3.
    Bytes global = tlv(0x30, cat({int4(msg_id), int4(65507), tlv(0x04, {flags}), tlv(0x02, {3})}));
    Bytes usm = tlv(0x30, cat({tlv(0x04, engine), tlv(0x02, {1}), tlv(0x02, {9}), tlv(0x04, {}), tlv(0x04, {}),
                               tlv(0x04, {})}));
    // Tag 0xA8 is the REPORT PDU. It echoes the request id, has zero error status and index, and
    // carries an empty varbind list.
    Bytes pdu = tlv(0xA8, cat({int4(request_id), tlv(0x02, {0}), tlv(0x02, {0}), tlv(0x30, {})}));
    // The scoped PDU names the same engine as its context engine and has an empty context name.
    Bytes scoped = tlv(0x30, cat({tlv(0x04, engine), tlv(0x04, {}), pdu}));
    return tlv(0x30, cat({tlv(0x02, {3}), global, tlv(0x04, usm), scoped}));
}

TEST(V3Message, ProbeReadsBack) {
    // Builds a probe with a distinct message id and request id, then parses it back to check that
    // both survive the round trip.
    Bytes probe = pmc::v3_build_probe(0x1234567, 42);
    pmc::PmsV3MessageInfo info;
    ASSERT_EQ(pmc::v3_parse_message(probe.data(), probe.size(), &info), 0);
    EXPECT_EQ(info.msg_id, 0x1234567);
    EXPECT_EQ(info.flags, 0x04);  // reportable, noAuthNoPriv
    EXPECT_EQ(info.security_model, 3);
    EXPECT_TRUE(info.engine_id.empty());
    EXPECT_TRUE(info.pdu_readable);
    EXPECT_EQ(info.pdu_type, PMS_PDU_GET);
    EXPECT_EQ(info.request_id, 42);
}

TEST(V3Message, ReportGivesTheEngine) {
    const Bytes engine = {0x80, 0x00, 0x1F, 0x88, 0x80, 0x01, 0x02, 0x03};
    Bytes r = report(7, 8, engine);
    pmc::PmsV3MessageInfo info;
    ASSERT_EQ(pmc::v3_parse_message(r.data(), r.size(), &info), 0);
    EXPECT_EQ(info.engine_id, engine);
    EXPECT_EQ(info.pdu_type, PMS_PDU_REPORT);
    EXPECT_EQ(info.msg_id, 7);
    EXPECT_EQ(info.request_id, 8);
}

// Every cut of a good message, and messages with lying or wrong parts, are refused cleanly.
TEST(V3Message, BadMessagesAreRefused) {
    // The outer length of this message fits the short form, so offset 1 is that length byte and
    // offset 4 is the value of the msgVersion INTEGER.
    Bytes good = report(7, 8, {1, 2, 3, 4, 5});
    pmc::PmsV3MessageInfo info;
    // Every prefix is tried, from zero bytes up to one byte short. The << n prints the failing cut
    // length.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_EQ(pmc::v3_parse_message(good.data(), n, &info), -250) << n;
    Bytes lying = good;
    lying[1] = 0x84;  // a four-byte length that runs past the end
    Bytes v2 = good;
    v2[4] = 1;  // msgVersion 1
    // A 33-byte engine identifier must be refused even though the message is otherwise well
    // formed.
    Bytes long_engine = report(7, 8, Bytes(33, 0xAB));
    Bytes indefinite = good;
    // 0x80 is the indefinite-length form, which the parser must refuse.
    indefinite[1] = 0x80;
    for (const Bytes* b : {&lying, &v2, &long_engine, &indefinite})
        EXPECT_EQ(pmc::v3_parse_message(b->data(), b->size(), &info), -250);
    // A null buffer counts as a bad message (-250), while a null output pointer is an argument
    // error (-2).
    EXPECT_EQ(pmc::v3_parse_message(nullptr, 0, &info), -250);
    EXPECT_EQ(pmc::v3_parse_message(good.data(), good.size(), nullptr), -2);
    // An encrypted scoped PDU still names the engine.
    Bytes global = tlv(0x30, cat({int4(7), int4(65507), tlv(0x04, {0x03}), tlv(0x02, {3})}));
    // A user 'u' with a 12-byte auth parameter and an 8-byte priv parameter, both zero-filled,
    // shapes this like an encrypted USM message.
    Bytes usm = tlv(0x30, cat({tlv(0x04, {1, 2, 3, 4, 5}), tlv(0x02, {1}), tlv(0x02, {9}), tlv(0x04, {'u'}),
                               tlv(0x04, Bytes(12, 0)), tlv(0x04, Bytes(8, 0))}));
    // The scoped PDU is replaced by an opaque OCTET STRING. The parser must still accept the
    // message and report the engine from the USM parameters alone.
    Bytes enc = tlv(0x30, cat({tlv(0x02, {3}), global, tlv(0x04, usm), tlv(0x04, Bytes(40, 0x5A))}));
    ASSERT_EQ(pmc::v3_parse_message(enc.data(), enc.size(), &info), 0);
    EXPECT_FALSE(info.pdu_readable);
    EXPECT_EQ(info.engine_id, (Bytes{1, 2, 3, 4, 5}));
}

// Binds to port 0 so the kernel picks a free port, then reads it back with getsockname. Returns -1
// when the address cannot be bound.
int udp_socket(const char* address, uint16_t* port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    if (port) *port = ntohs(a.sin_port);
    return s;
}

// Answers each probe: two engines twice each from 127.0.0.2 and 127.0.0.3, a stranger's report
// with another message id from 127.0.0.4.
class ProbeResponders {
public:
    // The three source sockets sit on other loopback addresses so each reply arrives from a
    // distinct sender. The thread starts last, after every socket exists; callers must check
    // ready().
    ProbeResponders() {
        listen_ = udp_socket("127.0.0.1", &port);
        for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) sources_.push_back(udp_socket(a, nullptr));
        thread_ = std::thread([this] { run(); });
    }
    // stop_ is set before join; the 20 ms poll timeout in run() bounds how long join waits.
    ~ProbeResponders() {
        stop_ = true;
        thread_.join();
        close(listen_);
        for (int s : sources_)
            if (s >= 0) close(s);
    }
    bool ready() const { return listen_ >= 0 && sources_[0] >= 0 && sources_[1] >= 0 && sources_[2] >= 0; }
    uint16_t port = 0;
    std::atomic<int> probes{0};

private:
    // For each message that parses, it counts a probe and sends replies from all three sources to
    // the sender's address. Datagrams that fail to parse are neither counted nor answered.
    void run() {
        Bytes buf(65536);
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(listen_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
            pmc::PmsV3MessageInfo info;
            if (got <= 0 || pmc::v3_parse_message(buf.data(), static_cast<size_t>(got), &info) != 0) continue;
            ++probes;
            auto send = [&](int s, const Bytes& b) {
                sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            };
            // The stranger's report is sent first and carries msg_id + 1, so discovery has to
            // filter by message id rather than by order of arrival.
            send(sources_[2], report(info.msg_id + 1, info.request_id, {9, 9, 9, 9, 9}));
            // Each real source sends two reports whose engine ids end in 0 and then 1. The test
            // expects only the first one per address to be kept.
            for (int i = 0; i < 2; ++i) {
                send(sources_[0], report(info.msg_id, info.request_id, {2, 2, 2, 2, static_cast<uint8_t>(i)}));
                send(sources_[1], report(info.msg_id, info.request_id, {3, 3, 3, 3, static_cast<uint8_t>(i)}));
            }
        }
    }
    int listen_ = -1;
    std::vector<int> sources_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Builds a v3 target aimed at one address and port. The local reference to the address object is
// released once it has been handed to the target.
IPmsSnmpTarget* usm_target(const char* address, uint16_t port, int32_t timeout, int32_t retries) {
    IPmsSnmpTarget* t = create_usm_target(nullptr);
    t->set_version(PMS_SNMP_V3);
    t->set_timeout(timeout);
    t->set_retries(retries);
    CPmcNetworkAddress* a = new_network_address(nullptr);
    a->set(address, PMC_ADDRESS_IPV4, port);
    t->set_address(a);
    a->release();
    return t;
}

struct Engine {
    std::string address;
    Bytes id;
};

// Copies each target's address text and engine id bytes in list order. The iteration ends when
// get_current returns null.
std::vector<Engine> engines_of(IPmsDiscoveryList* list) {
    std::vector<Engine> out;
    IPmcPtrListIterator* it = list->create_iterator(nullptr);
    for (IPmsSnmpTarget* t = list->get_current(it); t; t = list->get_current(list->move_next(it))) {
        IPmsBuffer* id = pms_usm_part(t)->get_engine_id();
        out.push_back({t->get_address()->text(), Bytes(id->data(), id->data() + id->length())});
    }
    list->release_iterator(it);
    return out;
}

class Discovery : public ::testing::Test {
protected:
    // Each test gets a fresh sandbox directory, which snmpd uses for its config and persistent
    // state.
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

TEST_F(Discovery, EachResponderOnceWithItsFirstEngineAndOnlyForTheProbe) {
    ProbeResponders r;
    if (!r.ready()) GTEST_SKIP() << "loopback addresses besides 127.0.0.1 cannot be bound";
    // With retries set to 1, the test expects two probes. The duplicate answers from the second
    // probe must not add entries for an address already found.
    IPmsSnmpTarget* t = usm_target("127.0.0.1", r.port, 800, 1);
    IPmsDiscoveryList* list = nullptr;
    ASSERT_EQ(pmc::v3_get_engine_id_broad_cast(t, &list), 0);
    std::vector<Engine> got = engines_of(list);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].address, "127.0.0.2");
    EXPECT_EQ(got[0].id, (Bytes{2, 2, 2, 2, 0}));
    EXPECT_EQ(got[1].address, "127.0.0.3");
    EXPECT_EQ(got[1].id, (Bytes{3, 3, 3, 3, 0}));
    EXPECT_EQ(r.probes.load(), 2);
    list->release();
    t->release();
}

TEST_F(Discovery, SilenceIsAnEmptyListAndBadArgumentsAreRefused) {
    uint16_t port = 0;
    // The socket is bound but never read, so probes to this port go unanswered.
    int silent = udp_socket("127.0.0.1", &port);
    // A 100 ms timeout with no retries keeps the silent case short.
    IPmsSnmpTarget* t = usm_target("127.0.0.1", port, 100, 0);
    IPmsDiscoveryList* list = nullptr;
    ASSERT_EQ(pmc::v3_get_engine_id_broad_cast(t, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 0u);
    list->release();
    IPmsSnmpPacketList* answers = nullptr;
    IPmsPdu* pdu = create_pdu(nullptr);
    // A broadcast GET with nothing discovered still succeeds and yields an empty packet list.
    ASSERT_EQ(pmc::v3_send_broad_cast_sync(pdu, t, &answers), 0);
    EXPECT_EQ(answers->count(), 0u);
    answers->release();
    EXPECT_EQ(pmc::v3_get_engine_id_broad_cast(nullptr, &list), -2);
    EXPECT_EQ(pmc::v3_get_engine_id_broad_cast(t, nullptr), -2);
    EXPECT_EQ(pmc::v3_send_broad_cast_sync(nullptr, t, &answers), -2);
    pdu->release();
    t->release();
    close(silent);
}

// Two uppercase hex digits per byte, so {0x80, 0x1F} becomes "801F", matching the filtered snmpget
// output.
std::string hex_of(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// snmpd's engine: the identifier discovery reads equals the snmpEngineID snmpd serves.
TEST_F(Discovery, FindsSnmpdsEngine) {
    if (!snmptest::Snmpd::available()) GTEST_SKIP() << "snmpd is not installed";
    snmptest::Snmpd snmpd;
    ASSERT_TRUE(snmpd.start(dir_));
    // The snmpEngineID is read over v2c with value-only hex output. The loop below keeps only hex
    // digits, uppercased, so spacing in the output does not matter.
    std::string expected = snmptest::run_command("snmpget -v2c -c public -Oqv -Ox udp:127.0.0.1:" +
                                                 std::to_string(snmpd.port) + " 1.3.6.1.6.3.10.2.1.1.0");
    std::string digits;
    for (char c : expected)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::toupper(c));
    IPmsSnmpTarget* t = usm_target("127.0.0.1", static_cast<uint16_t>(snmpd.port), 1000, 0);
    IPmsDiscoveryList* list = nullptr;
    ASSERT_EQ(pmc::v3_get_engine_id_broad_cast(t, &list), 0);
    std::vector<Engine> got = engines_of(list);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].address, "127.0.0.1");
    EXPECT_FALSE(got[0].id.empty());
    EXPECT_EQ(hex_of(got[0].id), digits);
    list->release();
    t->release();
}

// The broadcast GET over the engines found, with a user of snmpd's.
TEST_F(Discovery, BroadcastGetReachesSnmpdsEngineWithTheUsersSecurity) {
    if (!snmptest::Snmpd::available()) GTEST_SKIP() << "snmpd is not installed";
    // Binding port 0 on loopback picks a free port. The socket is closed so snmpd can bind that
    // port itself.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    int port = ntohs(a.sin_port);
    std::string conf = dir_ + "/snmpd.conf";
    // Creates a user with SHA authentication and AES privacy, grants it read-only access at priv
    // level, and sets the sysName checked at the end.
    std::ofstream(conf) << "createUser shaaes SHA \"shaaespass\" AES \"shaaesprivpass\"\n"
                           "rouser shaaes priv\n"
                           "sysName demo-mfp\n";
    std::string endpoint = "udp:127.0.0.1:" + std::to_string(port);
    // The child silences stdout and stderr, keeps snmpd's persistent files in the sandbox, and
    // runs snmpd in the foreground with only this config on the chosen endpoint. _exit(127) is
    // reached only if execl fails.
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        setenv("SNMP_PERSISTENT_DIR", dir_.c_str(), 1);
        execl(snmptest::Snmpd::kPath, "snmpd", "-f", "-Lo", "-C", "-c", conf.c_str(), endpoint.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The destructor sends SIGTERM and reaps the child whenever the test leaves this scope,
    // including through a failed ASSERT.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    } stop{pid};

    IPmsSnmpTarget* t = usm_target("127.0.0.1", static_cast<uint16_t>(port), 1000, 0);
    IPmsUsmPart* u = pms_usm_part(t);
    // The security name and both pass phrases match the createUser line in the config.
    u->set_security_name("shaaes");
    u->set_security_level(2);
    u->set_auth_protocol(2);
    u->set_priv_protocol(2);
    u->set_auth_pass_phrase("shaaespass");
    u->set_priv_pass_phrase("shaaesprivpass");
    IPmsPdu* pdu = create_pdu(nullptr);
    pdu->set_type(PMS_PDU_GET);
    pdu->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.5.0", nullptr), nullptr);

    // The dispatcher must carry SNMPv3 targets for this to mean anything.
    pmc::SessionDispatcher* d = pmc::create_session_dispatcher(nullptr);
    // The clone is spent on the direct send, so the original PDU is left for the broadcast.
    IPmsPdu* probe = pdu->clone(nullptr);
    int32_t direct = -203;
    // Up to 50 tries are made while the result is -203 or -204, giving snmpd time to come up. Any
    // other result ends the loop.
    for (int i = 0; i < 50 && (direct == -203 || direct == -204); ++i) direct = d->send_sync(probe, t);
    probe->release();
    d->release();
    if (direct == -5) {
        pdu->release();
        t->release();
        GTEST_SKIP() << "SNMPv3 targets are not served by the session dispatcher in this build";
    }
    ASSERT_EQ(direct, 0);

    IPmsSnmpPacketList* answers = nullptr;
    ASSERT_EQ(pmc::v3_send_broad_cast_sync(pdu, t, &answers), 0);
    ASSERT_EQ(answers->count(), 1u);
    IPmcPtrListIterator* it = answers->create_iterator(nullptr);
    IPmsSnmpPacket* p = answers->get_current(it);
    EXPECT_STREQ(p->get_target()->get_address()->text(), "127.0.0.1");
    EXPECT_NE(pms_usm_part(p->get_target())->get_engine_id()->length(), 0u);
    // The first varbind's value is rendered as text. The buffer is read as a C string, compared on
    // its first 8 characters, and then freed with pms_destroy_buffer.
    IPmsBuffer* text = p->get_pdu()->get_var_bind_list()->get_at(0)->get_value()->to_text_new(nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data())).substr(0, 8), "demo-mfp");
    pms_destroy_buffer(text);
    answers->release_iterator(it);
    answers->release();
    pdu->release();
    t->release();
}

}  // namespace
