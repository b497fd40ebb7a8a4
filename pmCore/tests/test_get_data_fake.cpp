// Request sessions and the get-data object against the test's own agent on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/session/request_session.h"
#include "fake_agent.h"
#include "pmc_get_data.h"
#include "sandbox.h"
#include "win/registry.h"
#define PRT_WINSOCK_PREFIX_ONLY
#include "win/winsock.h"

using snmptest::FakeAgent;

namespace {

// Builds the INTEGER value that fake answers carry; echo_numbers and several tests use it so an
// answer's number can be matched to the binding that asked for it.
IPmsValue* integer(int32_t n) { return create_value_from_int32(n, PMS_INTEGER, nullptr); }

// The last sub-identifier of a binding's OID.
int32_t last_number(IPmsVarBind* b) {
    // Takes the element at index length minus one, so for 1.3.6.1.4.1.99.1.5 the result is 5.
    IPmsValue* o = pms_value_of(b->get_oid());
    return static_cast<int32_t>(o->get_element(o->get_length() - 1, nullptr));
}

// Answers every binding with INTEGER of its OID's last number.
void echo_numbers(FakeAgent& a, FakeAgent::Request& r) {
    // Gives one value per binding in request order, so OIDs ending 1..n come back as 1..n and a
    // wrong merge of split or fragmented requests shows up in the order; a null list gives an
    // answer with no values.
    std::vector<IPmsValue*> values;
    IPmsVarBindList* l = r.pdu->get_var_bind_list();
    for (uint32_t i = 0; l && i < l->count(); ++i) values.push_back(integer(last_number(l->get_at(i))));
    a.send(r, FakeAgent::answer(r.pdu, values));
}

// Each test gets a fresh sandbox directory, and TearDown releases whatever g_ holds, so a test
// that opens a second object first releases the first one and sets g_ to null to keep TearDown
// from releasing it again.
class GetDataFake : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override {
        if (g_) g_->release();
        prt::sandbox::remove_temp(dir_);
    }
    // Opens on IPv4 loopback at the fake agent's port, with timeout, retries and max as the last
    // three open arguments and the rest empty or zero; err starts at 1 so the check fails if the
    // factory never writes 0 into it.
    IPmcGetData* open(uint16_t port, int32_t timeout = 300, int32_t retries = 0, uint32_t max = 0) {
        int32_t err = 1;
        g_ = pmc_create_get_data(&err);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(g_->open("127.0.0.1", PMC_ADDRESS_IPV4, port, 0, "", 0, 0, 0, "", "", "", timeout, retries, max), 0);
        return g_;
    }
    // Queues OIDs 1.3.6.1.4.1.99.1.first through .first+count-1, so add(1, 5) queues .1 to .5 and
    // echo_numbers answers 1 to 5.
    void add(int first, int count) {
        for (int i = first; i < first + count; ++i)
            ASSERT_EQ(g_->add_oid(("1.3.6.1.4.1.99.1." + std::to_string(i)).c_str(), false), 0);
    }
    std::string dir_;
    IPmcGetData* g_ = nullptr;
};

// The handler never answers; with 2 retries the agent counts 1 + 2 = 3 requests before the get
// gives up with -203.
TEST_F(GetDataFake, SilentPortTimesOutAfterEveryTry) {
    FakeAgent agent([](FakeAgent&, FakeAgent::Request&) {});
    open(agent.port(), 100, 2);
    add(1, 1);
    int32_t n = 0;
    EXPECT_EQ(g_->get_integer(&n), -203);
    EXPECT_EQ(agent.requests(), 3);
}

// The first object runs with no setting, so it checks the default community; the second is opened
// after a Community value is written under the sandboxed machine key, and must send that value
// instead.
TEST_F(GetDataFake, CommunityDefaultsToVortexAndFollowsTheSetting) {
    std::string seen;
    FakeAgent agent([&](FakeAgent& a, FakeAgent::Request& r) {
        seen = r.community;
        echo_numbers(a, r);
    });
    open(agent.port());
    add(5, 1);
    int32_t n = 0;
    ASSERT_EQ(g_->get_integer(&n), 0);
    EXPECT_EQ(seen, "vortex");
    // The first object is released before the value is written, so the next open creates a new
    // object that reads the setting.
    g_->release();
    g_ = nullptr;

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\PrinterTools\\prtstatus", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    // sizeof value counts the terminating zero char16_t, so the REG_SZ data holds the whole string
    // with its terminator.
    const char16_t value[] = u"site-ro";
    ASSERT_EQ(RegSetValueExW(key, u"Community", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value), 0);
    RegCloseKey(key);
    open(agent.port());
    add(5, 1);
    ASSERT_EQ(g_->get_integer(&n), 0);
    EXPECT_EQ(seen, "site-ro");
    EXPECT_EQ(g_->set_community("public"), 7);
}

// Each request gets three answers: one with the request id plus one, one sent with the true flag
// that the test name calls a foreign sender, and then the right one. Only 42 may be taken, and a
// count of 1 request shows that the dropped answers caused no retry.
TEST_F(GetDataFake, ForeignRequestIdAndForeignSenderAreDropped) {
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) {
        // The wrong id is passed to answer through a pointer and used in place of the request's
        // own id.
        int32_t wrong = r.pdu->get_request_id() + 1;
        a.send(r, FakeAgent::answer(r.pdu, {integer(666)}, 0, 0, &wrong));
        a.send(r, FakeAgent::answer(r.pdu, {integer(777)}), true);
        a.send(r, FakeAgent::answer(r.pdu, {integer(42)}));
    });
    open(agent.port());
    add(1, 1);
    int32_t n = 0;
    EXPECT_EQ(g_->get_integer(&n), 0);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(agent.requests(), 1);
}

// With 1 retry, two requests go out and each gets only the foreign answer; either -203 or -251 is
// accepted, and n must keep its 5 because the get failed.
TEST_F(GetDataFake, OnlyAForeignSenderAnswersMeansNoAnswer) {
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) { a.send(r, FakeAgent::answer(r.pdu, {integer(1)}), true); });
    open(agent.port(), 150, 1);
    add(1, 1);
    int32_t n = 5;
    int32_t r = g_->get_integer(&n);
    EXPECT_TRUE(r == -203 || r == -251) << r;
    EXPECT_EQ(n, 5);
    EXPECT_EQ(agent.requests(), 2);
}

// Any request over three bindings is refused with status 1 and index 0. Five bindings go out as 5,
// are refused, then go out as 3 and 2, both echoed; the recorded sizes are {5, 3, 2} and the
// merged values read 1 to 5 in order.
TEST_F(GetDataFake, TooBigSplitsInTwoAndMergesInOrder) {
    std::vector<uint32_t> sizes;
    FakeAgent agent([&](FakeAgent& a, FakeAgent::Request& r) {
        uint32_t n = r.pdu->get_var_bind_list()->count();
        sizes.push_back(n);
        if (n > 3)
            a.send(r, FakeAgent::answer(r.pdu, {}, 1, 0));
        else
            echo_numbers(a, r);
    });
    open(agent.port());
    add(1, 5);
    int32_t n[5] = {};
    ASSERT_EQ(g_->get_integers(n, 5), 0);
    EXPECT_EQ(std::vector<int32_t>(n, n + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{5, 3, 2}));
}

// The last open argument, 90, caps the datagram size, so every request the agent sees is at most
// 90 bytes; five bindings then need at least two requests, whose binding counts add up to 5.
TEST_F(GetDataFake, OverLongRequestIsSentInFragmentsThatFit) {
    std::vector<uint32_t> sizes;
    FakeAgent agent([&](FakeAgent& a, FakeAgent::Request& r) {
        sizes.push_back(r.pdu->get_var_bind_list()->count());
        EXPECT_LE(r.bytes.size(), 90u);
        echo_numbers(a, r);
    });
    open(agent.port(), 300, 0, 90);
    add(1, 5);
    int32_t n[5] = {};
    ASSERT_EQ(g_->get_integers(n, 5), 0);
    EXPECT_EQ(std::vector<int32_t>(n, n + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_GE(sizes.size(), 2u);
    uint32_t total = 0;
    for (uint32_t s : sizes) total += s;
    EXPECT_EQ(total, 5u);
}

// Fragment a has three bindings and fragment b has two, with status 2 at index 1. The merged
// request has 3 + 2 = 5 bindings, b's index becomes 3 + 1 = 4, and the response type comes from
// the fragments.
TEST_F(GetDataFake, SplitMergesTheFirstErrorWithItsOffset) {
    IPmsPdu* request = create_pdu(nullptr);
    for (int i = 0; i < 2; ++i) request->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.1.0", nullptr), nullptr);
    IPmcPtrList<IPmsPdu>* list = pms_create_pdu_list(nullptr);
    IPmsPdu* a = create_pdu(nullptr);
    for (int i = 0; i < 3; ++i) a->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.1.0", nullptr), nullptr);
    a->set_type(PMS_PDU_RESPONSE);
    IPmsPdu* b = create_pdu(nullptr);
    b->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.2.0", nullptr), nullptr);
    b->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.3.0", nullptr), nullptr);
    b->set_error_status(2);
    b->set_error_index(1);
    list->push_back(a);
    list->push_back(b);
    // The request's own two bindings are detached and released first, so the count of 5 comes only
    // from the fragments.
    request->detach_var_bind_list()->release();
    ASSERT_EQ(pmc::merge_fragments(list, request), 0);
    EXPECT_EQ(request->get_error_status(), 2);
    EXPECT_EQ(request->get_error_index(), 4);
    EXPECT_EQ(request->get_var_bind_list()->count(), 5u);
    EXPECT_EQ(request->get_type(), PMS_PDU_RESPONSE);
    list->release();
    request->release();
}

// A request of one binding that is refused with status 1 cannot be halved, so the get ends with
// -212 and does not split.
TEST_F(GetDataFake, OneBindingAnsweredTooBigCannotBeSplit) {
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) { a.send(r, FakeAgent::answer(r.pdu, {}, 1, 0)); });
    open(agent.port());
    add(1, 1);
    int32_t n = 0;
    EXPECT_EQ(g_->get_integer(&n), -212);
}

// For each status the agent answers every request with it, with index 1 when the status is
// nonzero. Status 0 succeeds, and each nonzero status tried gives -7 from both set and get.
TEST_F(GetDataFake, ErrorStatusIsNeverSuccess) {
    struct Case {
        int32_t status;
        int32_t set_result;
        int32_t get_result;
    };
    for (Case c : {Case{0, 0, 0}, Case{2, -7, -7}, Case{6, -7, -7}, Case{17, -7, -7}, Case{5, -7, -7}}) {
        FakeAgent agent([&](FakeAgent& a, FakeAgent::Request& r) {
            // The handler captures c by reference; each loop pass builds a new agent, so the
            // handler always reads the current case.
            a.send(r, FakeAgent::answer(r.pdu, {integer(3)}, c.status, c.status ? 1 : 0));
        });
        open(agent.port());
        // Queues 1.3.6.1.4.1.99.1 with the suffix "2" and the value 7, which set sends and the
        // following get asks for.
        ASSERT_EQ(g_->add_oid_integer("1.3.6.1.4.1.99.1", "2", 7), 0);
        EXPECT_EQ(g_->set(), c.set_result) << c.status;
        int32_t n = 0;
        EXPECT_EQ(g_->get_integer(&n), c.get_result) << c.status;
        char text[16] = "x";
        EXPECT_EQ(g_->get_string(text, sizeof text), c.status ? -7 : -7) << c.status;  // the get took the binding
        g_->release();
        g_ = nullptr;
    }
}

// Each request gets four datagrams, and only the last one is well formed; the get must skip the
// first three and return 9 from the fourth.
TEST_F(GetDataFake, GarbageAndTruncatedAnswersAreDroppedThenTheRightOneTaken) {
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) {
        std::vector<uint8_t> good = FakeAgent::answer(r.pdu, {integer(9)});
        a.send(r, {0x30, 0x82, 0xFF, 0xFF, 0x02});
        // The good answer with its last three bytes cut off.
        a.send(r, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size()) - 3));
        std::vector<uint8_t> lying = good;
        lying[1] = 0x7F;  // a length beyond the datagram
        a.send(r, lying);
        a.send(r, good);
    });
    open(agent.port());
    add(1, 1);
    int32_t n = 0;
    EXPECT_EQ(g_->get_integer(&n), 0);
    EXPECT_EQ(n, 9);
}

// Exchanges of one thread share a socket, so answers to an earlier request may still be
// queued on it: they must never be taken as the answer to the next one.
TEST_F(GetDataFake, LateAnswerToAnEarlierRequestIsNeverTheNextAnswer) {
    // When first_answered is true, the first request gets its answer twice, so one copy is still
    // queued; the second request is answered only with the answer to the first, so it must end
    // with -203 and leave n at 0. When it is false, the first request times out, and its answer
    // arrives just before the real 222.
    struct Case {
        bool first_answered;  // the first request gets its answer (twice) or none in time
        int32_t second_result;
        int32_t second_value;
    };
    const Case cases[] = {{true, -203, 0}, {false, 0, 222}};
    for (const Case& c : cases) {
        std::vector<uint8_t> late;
        std::vector<uint16_t> ports;
        FakeAgent agent([&](FakeAgent& a, FakeAgent::Request& r) {
            // The sender's port identifies the client socket, so two equal entries show that both
            // requests used one socket.
            ports.push_back(ntohs(r.from.sin_port));
            if (ports.size() == 1) {
                // The late answer is built from the first request, so it carries the first
                // request's id.
                late = FakeAgent::answer(r.pdu, {integer(111)});
                if (c.first_answered) {
                    a.send(r, late);
                    a.send(r, late);
                }
                return;
            }
            a.send(r, late);
            if (!c.first_answered) a.send(r, FakeAgent::answer(r.pdu, {integer(222)}));
        });
        open(agent.port(), 150);
        add(1, 1);
        int32_t n = 0;
        EXPECT_EQ(g_->get_integer(&n), c.first_answered ? 0 : -203);
        add(1, 1);
        n = 0;
        EXPECT_EQ(g_->get_integer(&n), c.second_result) << c.first_answered;
        EXPECT_EQ(n, c.second_value) << c.first_answered;
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_EQ(ports[0], ports[1]);  // the second went out on the same socket
        g_->release();
        g_ = nullptr;
    }
}

// A sandbox switch closes every socket underneath; the next exchange still goes out and is
// answered, and dropping the dead socket leaves alone another user's start of the library.
TEST_F(GetDataFake, ExchangeAfterASandboxSwitchStillWorks) {
    FakeAgent agent(echo_numbers);
    for (int round = 0; round < 3; ++round) {
        // In each round this test starts the socket library itself and opens its own socket before
        // the object runs. A 0 result from both closesocket and WSACleanup afterwards shows that
        // the object's exchange left this socket and this start of the library in place.
        prt::ws::WSADATA data{};
        ASSERT_EQ(prt::ws::WSAStartup(0x0202, &data), 0);
        prt::ws::SOCKET mine = prt::ws::socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
        ASSERT_NE(mine, WS_INVALID_SOCKET);
        open(agent.port());
        add(7, 1);
        int32_t n = 0;
        EXPECT_EQ(g_->get_integer(&n), 0) << round;
        EXPECT_EQ(n, 7) << round;
        g_->release();
        g_ = nullptr;
        EXPECT_EQ(prt::ws::closesocket(mine), 0) << round;
        EXPECT_EQ(prt::ws::WSACleanup(), 0) << round;
        // Switches the sandbox, and with it the sockets underneath, before the next round.
        ASSERT_TRUE(prt::sandbox::reset());
    }
    // One request per round, so no round needed a retry.
    EXPECT_EQ(agent.requests(), 3);
}

TEST_F(GetDataFake, OnlyGarbageGivesNoSuccess) {
    // The only answer is a short malformed datagram, so any nonzero result is accepted.
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) { a.send(r, {0x30, 0x03, 0x02, 0x01}); });
    open(agent.port(), 100);
    add(1, 1);
    int32_t n = 0;
    EXPECT_NE(g_->get_integer(&n), 0);
}

TEST_F(GetDataFake, AnswerLongerThanTheReceiveBufferIsAnErrorNotCut) {
    // A 3000-character string makes the answer larger than the receiver takes; the get must fail
    // with -204 even though the caller's 4096-byte buffer could hold the text.
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) {
        std::string big(3000, 'a');
        a.send(r, FakeAgent::answer(r.pdu, {create_value_from_text(big.c_str(), PMS_OCTET_STRING, nullptr)}));
    });
    open(agent.port());
    add(1, 1);
    char text[4096];
    EXPECT_EQ(g_->get_string(text, sizeof text), -204);
}

// The answer is 14 characters. A size of 14 leaves no room for the terminating zero, so the result
// is -2 and text is left untouched. A size of 15 fits the text and its zero and leaves text[15] as
// '#'.
TEST_F(GetDataFake, GetStringKeepsToTheCallersBuffer) {
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) {
        a.send(r, FakeAgent::answer(r.pdu, {create_value_from_text("Demo Color MFP", PMS_OCTET_STRING, nullptr)}));
    });
    open(agent.port());
    char text[32];
    // The '#' fill shows any byte written beyond the allowed size; the last byte is zero so the
    // buffer is still a C string.
    std::memset(text, '#', sizeof text);
    text[sizeof text - 1] = 0;
    add(1, 1);
    EXPECT_EQ(g_->get_string(text, 14), -2);
    EXPECT_EQ(text[0], '#');
    // Queues the binding again for the second get.
    add(1, 1);
    EXPECT_EQ(g_->get_string(text, 15), 0);
    EXPECT_STREQ(text, "Demo Color MFP");
    EXPECT_EQ(text[15], '#');
}

// A walk handler that records the text of each response's first binding OID and releases every pdu
// it is handed.
struct Collect final : IPmcWalkHandler {
    void on_response(IPmsPdu* pdu) override {
        oids.push_back(snmptest_oid(pdu));
        pdu->release();
    }
    static std::string snmptest_oid(IPmsPdu* pdu) {
        // The text is copied into the std::string before pms_destroy_buffer frees the buffer.
        IPmsBuffer* b = pms_value_of(pdu->get_var_bind_list()->get_at(0)->get_oid())->to_text_new(nullptr);
        std::string s(reinterpret_cast<const char*>(b->data()));
        pms_destroy_buffer(b);
        return s;
    }
    std::vector<std::string> oids;
};

// The agent answers each request with the OID that follows the asked one in its four-entry tree.
// The walk must report .1, .2 and .3, and stop at .99.2.1 without reporting it, because that OID
// lies outside the root 1.3.6.1.4.1.99.1.
TEST_F(GetDataFake, WalkVisitsTheSubtreeAndStopsAtItsEnd) {
    // The agent's tree: .1.1 .1.2 .1.3 then .2.1 outside the subtree.
    FakeAgent agent([](FakeAgent& a, FakeAgent::Request& r) {
        std::string asked = Collect::snmptest_oid(r.pdu);
        std::string next = asked == "1.3.6.1.4.1.99.1" ? "1.3.6.1.4.1.99.1.1"
                           : asked == "1.3.6.1.4.1.99.1.1" ? "1.3.6.1.4.1.99.1.2"
                           : asked == "1.3.6.1.4.1.99.1.2" ? "1.3.6.1.4.1.99.1.3"
                                                            : "1.3.6.1.4.1.99.2.1";
        // A clone of the request keeps its request id while only the OID changes; the clone is
        // released once answer has encoded it.
        IPmsPdu* p = r.pdu->clone(nullptr);
        p->get_var_bind_list()->get_at(0)->set_oid(create_oid_from_text(next.c_str(), nullptr));
        a.send(r, FakeAgent::answer(p, {integer(1)}));
        p->release();
    });
    open(agent.port());
    ASSERT_EQ(g_->add_oid("1.3.6.1.4.1.99.1", false), 0);
    Collect c;
    EXPECT_EQ(g_->walk(&c, "1.3.6.1.4.1.99.1"), 0);
    EXPECT_EQ(c.oids, (std::vector<std::string>{"1.3.6.1.4.1.99.1.1", "1.3.6.1.4.1.99.1.2", "1.3.6.1.4.1.99.1.3"}));
}

TEST_F(GetDataFake, WalkEndsWhenTheAgentEchoesTheBindingOrAnswersAnError) {
    struct Case {
        int32_t status;
        int32_t result;
    };
    // Each answer carries no values. Status 0 or 2 ends the walk with 0, and status 5 ends it with
    // -7; in every case the handler records nothing and the agent counts a single request.
    for (Case c : {Case{0, 0}, Case{2, 0}, Case{5, -7}}) {
        FakeAgent agent([&](FakeAgent& a, FakeAgent::Request& r) {
            a.send(r, FakeAgent::answer(r.pdu, {}, c.status, c.status ? 1 : 0));
        });
        open(agent.port());
        ASSERT_EQ(g_->add_oid("1.3.6.1.4.1.99.1.5", false), 0);
        Collect col;
        EXPECT_EQ(g_->walk(&col, "1.3.6.1.4.1.99.1"), c.result) << c.status;
        EXPECT_TRUE(col.oids.empty());
        EXPECT_EQ(agent.requests(), 1);
        g_->release();
        g_ = nullptr;
    }
}

TEST_F(GetDataFake, OpenClampsTheMaximumMessageSize) {
    struct Case {
        int32_t kind;
        const char* address;
        uint32_t asked;
        uint32_t expected;
    };
    // The clamp shows in the fragments a long request needs: checked on the target through a
    // session's encoding is indirect, so check the rule on what reaches the wire instead.
    std::vector<size_t> seen;
    FakeAgent agent([&](FakeAgent& a, FakeAgent::Request& r) {
        seen.push_back(r.bytes.size());
        echo_numbers(a, r);
    });
    // A requested maximum of 0 or 5000 should be clamped to 1400, and 800 is kept. 120 bindings
    // make the request long enough to need fragments; every datagram must fit the cap, and the
    // largest must exceed half of it, so a cap set far below the expected value also fails.
    for (Case c : {Case{1, "127.0.0.1", 0, 1400}, Case{1, "127.0.0.1", 5000, 1400}, Case{1, "127.0.0.1", 800, 800}}) {
        seen.clear();
        int32_t err = 0;
        g_ = pmc_create_get_data(&err);
        ASSERT_EQ(g_->open(c.address, c.kind, agent.port(), 0, "", 0, 0, 0, "", "", "", 300, 0, c.asked), 0);
        add(1, 120);
        std::vector<int32_t> n(120);
        ASSERT_EQ(g_->get_integers(n.data(), 120), 0);
        for (size_t s : seen) EXPECT_LE(s, c.expected);
        EXPECT_GT(*std::max_element(seen.begin(), seen.end()), c.expected / 2);
        g_->release();
        g_ = nullptr;
    }
}

// Consecutive ids differ by one modulo 2^31; the mask keeps the sum within 0..0x7FFFFFFF, so
// 0x7FFFFFFF is followed by 0.
TEST(RequestIds, CountUpByOne) {
    int32_t a = pmc::next_request_id();
    int32_t b = pmc::next_request_id();
    EXPECT_EQ(static_cast<uint32_t>(b), (static_cast<uint32_t>(a) + 1) & 0x7FFFFFFFu);
}

// Both factories are called with a null error pointer and must still return an object.
TEST(FactoryExports, NullErrorPointerIsAllowed) {
    IPmcGetData* g = pmc_create_get_data(nullptr);
    ASSERT_NE(g, nullptr);
    g->release();
    IPmcPtrList<IPmsPdu>* l = pms_create_pdu_list(nullptr);
    ASSERT_NE(l, nullptr);
    l->release();
}

}  // namespace
