// Trap sessions: traps from Debian's snmptrap and from the test's own encoder, delivered to
// observers on the session's threads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pms_codec.h"
#include "pms_trap.h"
#include "sandbox.h"

namespace {

// What the test needs from one delivered trap, copied out so the packet is not used after on_trap
// returns.
struct Seen {
    std::string trap_oid;
    std::string community;
    std::string sender;
    std::vector<std::string> oids;
};

// Gives an empty string for a missing value or a failed conversion; strnlen keeps the copy inside
// the buffer whether or not it ends in a terminator.
std::string text_of(IPmsValue* v) {
    if (!v) return {};
    IPmsBuffer* b = v->to_text_new(nullptr);
    if (!b) return {};
    std::string s(reinterpret_cast<const char*>(b->data()), strnlen(reinterpret_cast<const char*>(b->data()), b->length()));
    pms_destroy_buffer(b);
    return s;
}

class Recorder final : public IPmcTrapObserver {
public:
    explicit Recorder(int delay_ms = 0) : delay_ms_(delay_ms) {}
    // The optional delay makes each delivery slow, so traps arriving in the meantime have to wait
    // their turn.
    void on_trap(IPmsSnmpPacket* packet) override {
        if (delay_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
        Seen s;
        IPmsPdu* pdu = packet->get_pdu();
        s.trap_oid = text_of(pdu->get_trap_oid());
        IPmsCommunityPart* c = pms_community_part(packet->get_target());
        // A community or sender address may be missing, as with a bare packet, and is then
        // recorded as empty.
        s.community = c && c->get_community() ? c->get_community() : "";
        s.sender = packet->get_target()->get_address() ? packet->get_target()->get_address()->text() : "";
        IPmsVarBindList* l = pdu->get_var_bind_list();
        for (uint32_t i = 0; l && i < l->count(); ++i) s.oids.push_back(text_of(pms_value_of(l->get_at(i)->get_oid())));
        // The record is built before the lock is taken, so a waiting test thread is blocked only
        // for the push and the notify.
        std::lock_guard<std::mutex> hold(lock_);
        seen_.push_back(s);
        changed_.notify_all();
    }
    // Waits (generously: threads and processes on a loaded machine) for n traps.
    std::vector<Seen> wait_for(size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        // Returns a copy after at most 20 seconds even if fewer than n traps came, so callers
        // check the size themselves.
        changed_.wait_for(hold, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
        return seen_;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_.size();
    }

private:
    int delay_ms_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

// An SNMPv1 trap of the enterprise 1.3.6.1.4.1.99 with the specific number n.
std::vector<uint8_t> v1_trap(uint32_t n) {
    // Builds an SNMPv1 trap PDU with the time stamp 100 + n and one variable binding that carries
    // n, so each trap can be told apart.
    IPmsPdu* p = create_pdu(nullptr);
    p->set_type(PMS_PDU_TRAP);
    p->set_trap_oid(create_value_from_text(("1.3.6.1.4.1.99.0." + std::to_string(n)).c_str(), PMS_OID, nullptr));
    p->set_time_stamp(create_value_from_uint32(100 + n, PMS_TIMETICKS, nullptr));
    p->add_var_bind(create_oid_from_text("1.3.6.1.4.1.99.1.0", nullptr), create_value_from_int32(n, PMS_INTEGER, nullptr));
    IPmsSnmpTarget* t = create_community_target(nullptr);
    pms_community_part(t)->set_community("public");
    t->set_version(PMS_SNMP_V1);
    t->set_max_size(1400);
    IPmsByteBlock* block = create_byte_block(nullptr);
    std::vector<uint8_t> out;
    // A failed encode leaves the vector empty, and sending it gives a zero-length datagram.
    if (CPmsCodecRegistry::instance()->encode(p, t, block, nullptr) == 0)
        out.assign(block->data_start(), block->data_start() + block->remaining());
    // Releases the block, target and PDU here; the returned vector holds a copy of the encoded
    // bytes.
    block->release();
    t->release();
    p->release();
    return out;
}

// Sends one UDP datagram to the loopback address on the given port and closes the socket at once.
void send_to(uint16_t port, const std::vector<uint8_t>& bytes) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
}

class TrapSession : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        // Set to a nonzero value so the check below proves create_trap_session wrote the error
        // code.
        int32_t err = 1;
        // Port 0 lets the system pick a free port, which is read back from the local address.
        session_ = create_trap_session(PMC_ADDRESS_IPV4, 0, &err);
        ASSERT_EQ(err, 0);
        ASSERT_NE(session_, nullptr);
        CPmcNetworkAddress* local = nullptr;
        ASSERT_EQ(session_->get_local_address(&local), 0);
        port_ = local->get_port();
        local->release();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        if (session_) session_->release();
        prt::sandbox::remove_temp(dir_);
    }
    std::string dir_;
    IPmcTrapSession* session_ = nullptr;
    uint16_t port_ = 0;
};

TEST_F(TrapSession, SnmptrapV1TrapsArriveWithTheirIdentifiers) {
    // Skips rather than fails where the snmptrap program is not present.
    if (access("/usr/bin/snmptrap", X_OK) != 0) GTEST_SKIP() << "snmptrap is not installed";
    Recorder r;
    ASSERT_EQ(session_->attach(&r), 0);
    // Both traps go to the session's loopback port chosen in SetUp.
    std::string peer = "udp:127.0.0.1:" + std::to_string(port_);
    // An enterprise-specific trap, then a generic linkDown.
    ASSERT_EQ(std::system(("snmptrap -v 1 -c public " + peer +
                           " 1.3.6.1.4.1.99999 127.0.0.1 6 17 '' 1.3.6.1.2.1.1.5.0 s printer-1 >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("snmptrap -v 1 -c traps " + peer +
                           " 1.3.6.1.4.1.99999 127.0.0.1 2 0 '' 1.3.6.1.2.1.2.2.1.1.3 i 3 >/dev/null 2>&1")
                              .c_str()),
              0);
    // The traps are expected in the order they were sent.
    std::vector<Seen> seen = r.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].trap_oid, "1.3.6.1.4.1.99999.0.17");
    EXPECT_EQ(seen[0].community, "public");
    EXPECT_EQ(seen[0].sender, "127.0.0.1");
    ASSERT_EQ(seen[0].oids.size(), 1u);
    // The sender's single variable binding comes through unchanged.
    EXPECT_EQ(seen[0].oids[0], "1.3.6.1.2.1.1.5.0");
    // The codec keeps a generic trap as snmpTraps.0.(generic + 1).
    EXPECT_EQ(seen[1].trap_oid, "1.3.6.1.6.3.1.1.5.0.3");
    EXPECT_EQ(seen[1].community, "traps");
    ASSERT_EQ(seen[1].oids.size(), 1u);
    EXPECT_EQ(seen[1].oids[0], "1.3.6.1.2.1.2.2.1.1.3");
}

// Datagrams that do not decode (garbage, an SNMPv2c trap the codec does not take) are dropped
// and reception goes on.
TEST_F(TrapSession, UndecodableDatagramsAreDroppedSilently) {
    Recorder r;
    ASSERT_EQ(session_->attach(&r), 0);
    // A truncated sequence header and then an empty datagram; neither is delivered.
    send_to(port_, {0x30, 0x82, 0xFF, 0xFF, 0x02});
    send_to(port_, {});
    // The SNMPv2c trap is sent only where snmptrap exists; the test passes either way.
    if (access("/usr/bin/snmptrap", X_OK) == 0)
        std::system(("snmptrap -v 2c -c public udp:127.0.0.1:" + std::to_string(port_) +
                     " '' 1.3.6.1.6.3.1.1.5.1 >/dev/null 2>&1")
                        .c_str());
    send_to(port_, v1_trap(5));
    // Only the valid trap sent last arrives, so the undecodable datagrams before it did not stop
    // reception.
    std::vector<Seen> seen = r.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].trap_oid, "1.3.6.1.4.1.99.0.5");
}

TEST_F(TrapSession, TenTrapsToASlowObserverAllArriveInOrder) {
    // Each delivery takes 30 ms, so ten take at least 300 ms, well inside wait_for's 20 seconds.
    Recorder r(30);
    ASSERT_EQ(session_->attach(&r), 0);
    for (uint32_t n = 1; n <= 10; ++n) send_to(port_, v1_trap(n));
    std::vector<Seen> seen = r.wait_for(10);
    ASSERT_EQ(seen.size(), 10u);
    // Trap n must be the n-th seen: delivery keeps the order of arrival even while the observer is
    // slow.
    for (uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(seen[n - 1].trap_oid, "1.3.6.1.4.1.99.0." + std::to_string(n));
}

TEST_F(TrapSession, DetachRemovesEveryEntryOfTheObserver) {
    Recorder twice, once;
    ASSERT_EQ(session_->attach(&twice), 0);
    // Attaching the same observer twice makes two entries, and each trap is then delivered to it
    // twice.
    ASSERT_EQ(session_->attach(&twice), 0);
    ASSERT_EQ(session_->attach(&once), 0);
    send_to(port_, v1_trap(1));
    ASSERT_EQ(once.wait_for(1).size(), 1u);
    EXPECT_EQ(twice.wait_for(2).size(), 2u);
    ASSERT_EQ(session_->detach(&twice), 0);
    send_to(port_, v1_trap(2));
    // Waiting for the second trap at once shows it was delivered before twice's count is checked.
    ASSERT_EQ(once.wait_for(2).size(), 2u);
    EXPECT_EQ(twice.count(), 2u);
    // Null arguments are refused with -2.
    EXPECT_EQ(session_->attach(nullptr), -2);
    EXPECT_EQ(session_->detach(nullptr), -2);
    EXPECT_EQ(session_->get_local_address(nullptr), -2);
}

TEST_F(TrapSession, ASecondSessionOnATakenPortFails) {
    int32_t err = 0;
    IPmcTrapSession* other = create_trap_session(PMC_ADDRESS_IPV4, port_, &err);
    EXPECT_EQ(other, nullptr);
    // Binding a port another session holds fails with -202 and no session.
    EXPECT_EQ(err, -202);
    EXPECT_EQ(create_trap_session(PMC_ADDRESS_NONE, 0, &err), nullptr);
    // An address family of none is refused with -2.
    EXPECT_EQ(err, -2);
}

// A request the invoker does not know is refused with an error; the process goes on and so
// does delivery.
TEST(ObserverInvoker, UnknownRequestIsRefusedAndDeliveryGoesOn) {
    // The invoker is a thread: created, started, then stopped by a destroy request and joined.
    auto* invoker = new pmc::ObserverInvoker;
    ASSERT_EQ(invoker->create(nullptr, 0), 0);
    invoker->start();
    Recorder r;
    ASSERT_EQ(invoker->attach(&r), 0);
    // Request 7 is unknown and is refused with -2.
    EXPECT_EQ(invoker->post(7, create_packet(nullptr)), -2);
    EXPECT_EQ(invoker->post(-1, nullptr), -2);
    // A fire request without a packet is refused too.
    EXPECT_EQ(invoker->post(pmc::PMC_TRAP_FIRE, nullptr), -2);
    IPmsSnmpPacket* p = create_packet(nullptr);
    p->set_pdu(create_pdu(nullptr));
    p->set_target(create_community_target(nullptr));
    // A packet with a PDU and a target is delivered, although it has no trap identifier or sender
    // address; Recorder records those as empty.
    ASSERT_EQ(invoker->post(pmc::PMC_TRAP_FIRE, p), 0);
    EXPECT_EQ(r.wait_for(1).size(), 1u);
    // The destroy request ends the invoker's thread, so join returns and is_running is false.
    ASSERT_EQ(invoker->post(pmc::PMC_TRAP_DESTROY, nullptr), 0);
    invoker->join();
    EXPECT_FALSE(invoker->is_running());
    invoker->release();
}

}  // namespace
