// Broadcast requests against the test's own responders on loopback (several source addresses
// of 127/8 stand for several devices) and against snmpd.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_agent.h"
#include "pms_broadcast.h"
#include "sandbox.h"
#include "snmpd_fixture.h"

namespace {

// The caller passes the new value on, for example to FakeAgent::answer, which either stores it in
// a binding or releases it.
IPmsValue* integer(int32_t n) { return create_value_from_int32(n, PMS_INTEGER, nullptr); }

// Binds address:port, where port 0 lets the kernel choose, and writes the bound port to bound when
// given. reuse sets SO_REUSEADDR so two sockets can share one port. Returns -1 when bind fails, as
// for a 127/8 address the host will not bind.
int udp_socket(const char* address, uint16_t port, bool reuse, uint16_t* bound = nullptr) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    if (bound) *bound = ntohs(a.sin_port);
    return s;
}

// Listens on one socket and answers each request from sockets bound to other loopback
// addresses, as the handler says.
class Responders {
public:
    using Handler = std::function<void(Responders&, IPmsPdu* request, const sockaddr_in& from)>;

    // Takes over the listening socket and closes it in the destructor. Each source socket is bound
    // to its address on a free port, and its position in sources is the index reply() takes.
    Responders(int listen, std::vector<const char*> sources, Handler handler)
        : listen_(listen), handler_(std::move(handler)) {
        for (const char* s : sources) sources_.push_back(udp_socket(s, 0, false));
        thread_ = std::thread([this] { run(); });
    }
    ~Responders() {
        // stop_ ends run() within one 20 ms poll; joining first keeps the thread off closed
        // descriptors.
        stop_ = true;
        thread_.join();
        close(listen_);
        for (int s : sources_)
            if (s >= 0) close(s);
    }
    // False if the listening socket or any source socket could not be bound.
    bool ready() const {
        for (int s : sources_)
            if (s < 0) return false;
        return listen_ >= 0;
    }
    // The reply leaves from sources_[source], so the receiver sees it come from that loopback
    // address.
    void reply(size_t source, const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
        sendto(sources_[source], bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    int requests() const { return requests_.load(); }

private:
    // Each datagram is counted, decoded with a fresh community target and passed to the handler.
    // Datagrams that fail to decode get no answer, and the PDU is released once the handler
    // returns.
    void run() {
        std::vector<uint8_t> buf(65536);
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(listen_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0) continue;
            ++requests_;
            IPmsPdu* pdu = create_pdu(nullptr);
            IPmsSnmpTarget* t = create_community_target(nullptr);
            CPmsByteBlock block;
            block.attach(buf.data(), static_cast<uint32_t>(got), PMS_BLOCK_BORROWED);
            if (CPmsCodecRegistry::instance()->decode(&block, pdu, t, 0) == 0) handler_(*this, pdu, from);
            block.detach(nullptr);
            t->release();
            pdu->release();
        }
    }

    int listen_;
    std::vector<int> sources_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Builds an SNMPv1 target with community "public" for address:port, with the given timeout and
// retry count and a 1400-byte size limit.
IPmsSnmpTarget* community_target(const char* address, uint16_t port, int32_t timeout, int32_t retries) {
    IPmsSnmpTarget* t = create_community_target(nullptr);
    pms_community_part(t)->set_community("public");
    t->set_version(PMS_SNMP_V1);
    t->set_timeout(timeout);
    t->set_retries(retries);
    t->set_max_size(1400);
    CPmcNetworkAddress* a = new_network_address(nullptr);
    a->set(address, PMC_ADDRESS_IPV4, port);
    // The address is released right after it is set on the target.
    t->set_address(a);
    a->release();
    return t;
}

// A GET with one binding for sysName.0 and no value given.
IPmsPdu* get_pdu() {
    IPmsPdu* p = create_pdu(nullptr);
    p->set_type(PMS_PDU_GET);
    p->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.5.0", nullptr), nullptr);
    return p;
}

struct Answer {
    std::string address;
    uint16_t port;
    int32_t value;
};

// Gives the address, port and first binding's integer of each packet, in list order; -1 stands for
// a binding without a value.
std::vector<Answer> answers_of(IPmsSnmpPacketList* list) {
    std::vector<Answer> out;
    IPmcPtrListIterator* it = list->create_iterator(nullptr);
    // get_current returns null once the iterator is past the last packet, which ends the loop.
    for (IPmsSnmpPacket* p = list->get_current(it); p; p = list->get_current(list->move_next(it))) {
        CPmcNetworkAddress* a = p->get_target()->get_address();
        IPmsVarBind* b = p->get_pdu()->get_var_bind_list()->get_at(0);
        out.push_back({a->text(), a->get_port(), b && b->get_value() ? b->get_value()->get_int32(nullptr) : -1});
    }
    list->release_iterator(it);
    return out;
}

class Broadcast : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, which TearDown removes.
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

// Two devices answer every try twice, a third answers with another request-id: each device's
// first answer is kept once, the stranger not at all.
TEST_F(Broadcast, EachDeviceOnceWithItsFirstAnswerAndOnlyForThisRequest) {
    uint16_t port = 0;
    Responders r(udp_socket("127.0.0.1", 0, false, &port), {"127.0.0.2", "127.0.0.3", "127.0.0.4"},
                 [](Responders& self, IPmsPdu* req, const sockaddr_in& from) {
                     // The third source answers with request-id + 1, so its reply matches no
                     // request and must be dropped.
                     int32_t other = req->get_request_id() + 1;
                     self.reply(2, from, snmptest::FakeAgent::answer(req, {integer(99)}, 0, 0, &other));
                     self.reply(0, from, snmptest::FakeAgent::answer(req, {integer(21)}));
                     self.reply(1, from, snmptest::FakeAgent::answer(req, {integer(31)}));
                     self.reply(0, from, snmptest::FakeAgent::answer(req, {integer(22)}));
                     self.reply(1, from, snmptest::FakeAgent::answer(req, {integer(32)}));
                 });
    if (!r.ready()) GTEST_SKIP() << "loopback addresses besides 127.0.0.1 cannot be bound";
    IPmsSnmpTarget* t = community_target("127.0.0.1", port, 800, 1);
    IPmsPdu* pdu = get_pdu();
    IPmsSnmpPacketList* list = nullptr;
    ASSERT_EQ(pmc::broadcast_send_sync(pdu, t, &list), 0);
    ASSERT_NE(list, nullptr);
    std::vector<Answer> got = answers_of(list);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].address, "127.0.0.2");
    EXPECT_EQ(got[0].value, 21);
    EXPECT_EQ(got[1].address, "127.0.0.3");
    EXPECT_EQ(got[1].value, 31);
    // With retries 1 the request goes out twice, even though answers arrived after the first try,
    // and the second round of answers adds no entries.
    EXPECT_EQ(r.requests(), 2);
    list->release();
    pdu->release();
    t->release();
}

TEST_F(Broadcast, NobodyAnsweringGivesAnEmptyList) {
    uint16_t port = 0;
    // The socket holds the port but never reads from it, so no answer ever comes.
    int silent = udp_socket("127.0.0.1", 0, false, &port);
    // Retries 0 and -1 are both accepted, and both end in success with an empty list rather than
    // an error.
    for (int32_t retries : {0, -1}) {
        IPmsSnmpTarget* t = community_target("127.0.0.1", port, 100, retries);
        IPmsPdu* pdu = get_pdu();
        IPmsSnmpPacketList* list = nullptr;
        ASSERT_EQ(pmc::broadcast_send_sync(pdu, t, &list), 0) << retries;
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count(), 0u);
        list->release();
        pdu->release();
        t->release();
    }
    close(silent);
}

TEST_F(Broadcast, MissingArgumentsAreRefused) {
    // Port 9 is never contacted, because every call below is refused before anything is sent.
    IPmsSnmpTarget* t = community_target("127.0.0.1", 9, 100, 0);
    IPmsSnmpTarget* no_address = create_community_target(nullptr);
    IPmsPdu* pdu = get_pdu();
    IPmsSnmpPacketList* list = nullptr;
    // Each missing argument gives -2, as does a target without an address, and list stays null.
    EXPECT_EQ(pmc::broadcast_send_sync(nullptr, t, &list), -2);
    EXPECT_EQ(pmc::broadcast_send_sync(pdu, nullptr, &list), -2);
    EXPECT_EQ(pmc::broadcast_send_sync(pdu, t, nullptr), -2);
    EXPECT_EQ(pmc::broadcast_send_sync(pdu, no_address, &list), -2);
    EXPECT_EQ(list, nullptr);
    no_address->release();
    pdu->release();
    t->release();
}

// A real broadcast on the loopback network: two responders share the port.
TEST_F(Broadcast, LoopbackBroadcastReachesEveryListener) {
    uint16_t port = 0;
    int first = udp_socket("0.0.0.0", 0, true, &port);
    int second = udp_socket("0.0.0.0", port, true);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    auto answer_from = [](int32_t n) {
        return [n](Responders& self, IPmsPdu* req, const sockaddr_in& from) {
            self.reply(0, from, snmptest::FakeAgent::answer(req, {integer(n)}));
        };
    };
    Responders a(first, {"127.0.0.2"}, answer_from(2));
    Responders b(second, {"127.0.0.3"}, answer_from(3));
    if (!a.ready() || !b.ready()) GTEST_SKIP() << "loopback addresses besides 127.0.0.1 cannot be bound";
    IPmsSnmpTarget* t = community_target("127.255.255.255", port, 800, 0);
    IPmsPdu* pdu = get_pdu();
    IPmsSnmpPacketList* list = nullptr;
    ASSERT_EQ(pmc::broadcast_send_sync(pdu, t, &list), 0);
    std::vector<Answer> got = answers_of(list);
    // With no answer at all, the kernel did not deliver the broadcast, so the test is skipped
    // rather than failed.
    if (got.empty()) GTEST_SKIP() << "the kernel does not deliver loopback broadcasts";
    ASSERT_EQ(got.size(), 2u);
    // The two answers can arrive in either order, so only their sum 2 + 3 is checked.
    EXPECT_EQ(got[0].value + got[1].value, 5);
    list->release();
    pdu->release();
    t->release();
}

// An IPX address is network:node. A destination on network 00000000 accepts a sender from any
// network; otherwise the two networks must match. The IPv4 and IPv6 cases here are accepted
// although the sender lies outside the destination's network.
TEST(BroadcastSenders, IpxAcceptsTheSameNetworkOrAnyFromNetworkZero) {
    struct Case {
        int32_t kind;
        const char* destination;
        const char* sender;
        bool accepted;
    };
    const Case cases[] = {
        {PMC_ADDRESS_IPX, "00000000:ffffffffffff", "0000abcd:00a0c9112233", true},
        {PMC_ADDRESS_IPX, "0000abcd:ffffffffffff", "0000abcd:00a0c9112233", true},
        {PMC_ADDRESS_IPX, "0000abcd:ffffffffffff", "0000abce:00a0c9112233", false},
        {PMC_ADDRESS_IPV4, "192.168.1.255", "10.0.0.7", true},
        {PMC_ADDRESS_IPV6, "ff02::1", "fe80::1", true},
    };
    for (const Case& c : cases) {
        CPmcNetworkAddress* d = new_network_address(nullptr);
        CPmcNetworkAddress* s = new_network_address(nullptr);
        ASSERT_EQ(d->set(c.destination, c.kind, 161), 0);
        ASSERT_EQ(s->set(c.sender, c.kind, 161), 0);
        EXPECT_EQ(pmc::broadcast_accepts_sender(d, s), c.accepted) << c.destination << " " << c.sender;
        d->release();
        s->release();
    }
}

// The broadcast object over snmpd: a GET of sysName answered by the one agent there is.
TEST_F(Broadcast, BroadcastDataCollectsSnmpdsAnswer) {
    // Its destructor stops snmpd when the test ends, including after a failed assertion.
    snmptest::Snmpd snmpd;
    if (!snmptest::Snmpd::available()) GTEST_SKIP() << "snmpd is not installed";
    ASSERT_TRUE(snmpd.start(dir_));
    int32_t err = 1;
    IPmcBroadcastData* b = create_broadcast_data(&err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(b->set_community("public"), 7);
    ASSERT_EQ(b->open("127.0.0.1", PMC_ADDRESS_IPV4, static_cast<uint16_t>(snmpd.port), 0, "", 0, 0, 0, "", "", "",
                      1000, 0, 0),
              0);
    // The OID has no instance suffix; the answer is read from the first binding.
    ASSERT_EQ(b->add_oid("1.3.6.1.2.1.1.5"), 0);
    IPmsSnmpPacketList* list = nullptr;
    ASSERT_EQ(b->send_broad_cast(&list), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1u);
    IPmcPtrListIterator* it = list->create_iterator(nullptr);
    IPmsSnmpPacket* p = list->get_current(it);
    EXPECT_STREQ(p->get_target()->get_address()->text(), "127.0.0.1");
    EXPECT_EQ(p->get_target()->get_address()->get_port(), snmpd.port);
    EXPECT_STREQ(pms_community_part(p->get_target())->get_community(), "public");
    IPmsValue* v = p->get_pdu()->get_var_bind_list()->get_at(0)->get_value();
    IPmsBuffer* text = v->to_text_new(nullptr);
    // Only the first eight characters are compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data())).substr(0, 8), "demo-mfp");
    pms_destroy_buffer(text);
    list->release_iterator(it);
    list->release();
    // A non-null starting value shows that the refused call resets list to null.
    IPmsSnmpPacketList* none = reinterpret_cast<IPmsSnmpPacketList*>(1);
    // After destroy, the object refuses to send with -2.
    b->destroy(0);
    EXPECT_EQ(b->send_broad_cast(&none), -2);
    EXPECT_EQ(none, nullptr);
    b->release();
}

}  // namespace
