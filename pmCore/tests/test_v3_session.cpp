// The SNMPv3 request session behind the dispatcher and the get-data object, against snmpd's
// users over IPv4 and IPv6; its peer texts, status mapping and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/session/request_session.h"
#include "../src/v3/v3_session.h"
#include "pmc_get_data.h"
#include "pms_print.h"
#include "sandbox.h"
#include "snmpd_fixture.h"

namespace {

// Builds an address of the given kind from text and checks that the parse returned 0, naming the
// text if it did not, before setting the port. The caller gets the object and must release it, as
// every use below does.
CPmcNetworkAddress* address(const char* text, int32_t kind, uint16_t port) {
    CPmcNetworkAddress* a = new_network_address(nullptr);
    a->set_kind(kind);
    EXPECT_EQ(a->set_from_text(text), 0) << text;
    a->set_port(port);
    return a;
}

// The expected texts show how the port is chosen. The address port 161 appears when target_port is
// 0, and target_port 1161 appears when the address port is 0. With both zero no port is written at
// all. IPv6 and IPX get a transport prefix and IPv4 none, and IPX puts its port after a slash.
TEST(V3Session, PeerNames) {
    struct Case {
        const char* text;
        int32_t kind;
        uint16_t port, target_port;
        const char* peer;
    } cases[] = {
        {"fe80::1", PMC_ADDRESS_IPV6, 161, 0, "udp6:[fe80::1]:161"},
        {"192.0.2.7", PMC_ADDRESS_IPV4, 0, 1161, "192.0.2.7:1161"},
        {"192.0.2.7", PMC_ADDRESS_IPV4, 0, 0, "192.0.2.7"},
        {"00000001:00a0c9123456", PMC_ADDRESS_IPX, 36879, 0, "ipx:00000001:00a0c9123456/36879"},
    };
    for (const Case& c : cases) {
        CPmcNetworkAddress* a = address(c.text, c.kind, c.port);
        std::string peer;
        EXPECT_EQ(pmc::v3_peer_name(a, c.target_port, &peer), 0);
        EXPECT_EQ(peer, c.peer);
        a->release();
    }
    std::string peer;
    // An address that never received text or a kind makes v3_peer_name fail with -2 instead of
    // producing a text.
    CPmcNetworkAddress* none = new_network_address(nullptr);
    EXPECT_EQ(pmc::v3_peer_name(none, 161, &peer), -2);
    none->release();
}

TEST(V3Session, AnswerErrorStatus) {
    // The cases expect 0, 2 and 18 to pass through unchanged, and 19, 25 and -1 all to come out as
    // 100.
    for (auto [in, out] : std::vector<std::pair<long, int32_t>>{{0, 0}, {2, 2}, {18, 18}, {19, 100}, {25, 100}, {-1, 100}})
        EXPECT_EQ(pmc::v3_answer_error_status(in), out) << in;
}

class V3SessionSnmpd : public ::testing::Test {
protected:
    // Each test gets its own sandbox directory and agent, and ASSERT_TRUE ends the test if the
    // agent cannot start.
    void SetUp() override {
        if (!snmptest::Snmpd::available()) GTEST_SKIP() << "snmpd is not installed";
        dir_ = prt::sandbox::make_temp();
        ASSERT_TRUE(agent_.start(dir_));
    }
    void TearDown() override {
        agent_.stop();
        // GTEST_SKIP leaves dir_ empty, and TearDown still runs after a skip, so the directory is
        // removed only when one was made.
        if (!dir_.empty()) prt::sandbox::remove_temp(dir_);
    }
    // A USM target for one of the agent's users.
    IPmsSnmpTarget* usm(const char* host, int32_t kind, const char* user, int32_t level, int32_t auth, int32_t priv,
                        const char* auth_pass, const char* priv_pass) {
        // The level, auth and priv codes are passed straight through; the tests pair them with
        // users, for example 2, 2, 2 with shaaes and 2, 1, 1 with md5des. A timeout of 1000 with
        // one retry bounds each request, and the port comes from the running agent.
        IPmsSnmpTarget* t = create_usm_target(nullptr);
        t->set_version(PMS_SNMP_V3);
        t->set_timeout(1000);
        t->set_retries(1);
        CPmcNetworkAddress* a = address(host, kind, static_cast<uint16_t>(agent_.port));
        EXPECT_EQ(t->set_address(a), 0);
        a->release();
        IPmsUsmPart* p = pms_usm_part(t);
        p->set_security_name(user);
        p->set_security_level(level);
        p->set_auth_protocol(auth);
        p->set_priv_protocol(priv);
        p->set_auth_pass_phrase(auth_pass);
        p->set_priv_pass_phrase(priv_pass);
        return t;
    }
    // Builds a GET with one binding per OID text and no value, expecting each add to return 0. The
    // caller releases the PDU.
    IPmsPdu* get_pdu(std::vector<const char*> oids) {
        IPmsPdu* pdu = create_pdu(nullptr);
        pdu->set_type(PMS_PDU_GET);
        for (const char* o : oids) EXPECT_EQ(pdu->add_var_bind(create_oid_from_text(o, nullptr), nullptr), 0);
        return pdu;
    }
    std::string dir_;
    snmptest::Snmpd agent_;
};

// Through the dispatcher: the answer, the engine and the sender land in the PDU and the target;
// the second request reuses the engine found by the first.
TEST_F(V3SessionSnmpd, DispatcherServesUsmTargets) {
    // Each address family gets a fresh target and dispatcher. Both rounds share that target, so
    // anything the first request stored on it is present for the second.
    for (auto [host, kind] : {std::pair{"127.0.0.1", PMC_ADDRESS_IPV4}, std::pair{"::1", PMC_ADDRESS_IPV6}}) {
        IPmsSnmpTarget* t = usm(host, kind, "shaaes", 2, 2, 2, "shaaespass", "shaaesprivpass");
        pmc::SessionDispatcher* d = pmc::create_session_dispatcher(nullptr);
        for (int round = 0; round < 2; ++round) {
            IPmsPdu* pdu = get_pdu({"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.2.0"});
            ASSERT_EQ(d->send_sync(pdu, t), 0) << host;
            EXPECT_EQ(pdu->get_type(), PMS_PDU_RESPONSE);
            EXPECT_EQ(pdu->get_error_status(), 0);
            ASSERT_EQ(pdu->get_var_bind_list()->count(), 3u);
            EXPECT_EQ(pms_print::binding(pdu->get_var_bind_list()->get_at(0)), ".1.3.6.1.2.1.1.5.0 = STRING: \"demo-mfp\"");
            // The third binding is checked against snmpget over SNMPv1 with the public community.
            // A newline is appended because the command output is compared together with its line
            // end.
            EXPECT_EQ(pms_print::binding(pdu->get_var_bind_list()->get_at(2)) + "\n",
                      snmptest::run_command("snmpget -v1 -c public -On udp:127.0.0.1:" + std::to_string(agent_.port) +
                                            " 1.3.6.1.2.1.1.2.0"));
            // An engine ID longer than 4 bytes on the target shows that one was stored. The
            // security name, level and port must come back unchanged after each round.
            EXPECT_GT(pms_usm_part(t)->get_engine_id()->length(), 4u);
            EXPECT_STREQ(pms_usm_part(t)->get_security_name(), "shaaes");
            EXPECT_EQ(pms_usm_part(t)->get_security_level(), 2);
            EXPECT_EQ(t->get_address()->get_port(), agent_.port);
            pdu->release();
        }
        d->release();
        t->release();
    }
}

TEST_F(V3SessionSnmpd, RefusalsBeforeAnythingIsSent) {
    pmc::SessionDispatcher* d = pmc::create_session_dispatcher(nullptr);
    // SNMPv2c on a USM target has no session; a privacy protocol outside the table stops the
    // bridge.
    IPmsSnmpTarget* t = usm("127.0.0.1", PMC_ADDRESS_IPV4, "md5des", 2, 1, 3, "md5despass", "md5desprivpass");
    IPmsPdu* pdu = get_pdu({"1.3.6.1.2.1.1.5.0"});
    // Both refusals return -2 from the dispatcher, so the code alone does not tell the two causes
    // apart. The same PDU is reused for the calls further down.
    EXPECT_EQ(d->send_sync(pdu, t), -2);
    t->set_version(PMS_SNMP_V2C);
    EXPECT_EQ(d->send_sync(pdu, t), -2);
    t->release();
    // The SNMPv3 session serves USM targets only.
    pmc::IPmsRequestSession* s = pmc::create_v3_request_session(nullptr);
    IPmsSnmpTarget* c = create_community_target(nullptr);
    c->set_version(PMS_SNMP_V3);
    CPmcNetworkAddress* a = address("127.0.0.1", PMC_ADDRESS_IPV4, static_cast<uint16_t>(agent_.port));
    c->set_address(a);
    a->release();
    // A community target set to version 3 is turned away with -5. A null PDU gets -2 even on that
    // wrong kind of target, so the PDU is checked before the target kind.
    EXPECT_EQ(s->send_sync(pdu, c), -5);
    EXPECT_EQ(s->send_sync(nullptr, c), -2);
    c->release();
    s->release();
    pdu->release();
    d->release();
}

// SNMPv2c community requests go through the community session (version 1 on the wire).
TEST_F(V3SessionSnmpd, CommunityTargetsSpeakV2c) {
    IPmsSnmpTarget* t = create_community_target(nullptr);
    t->set_version(PMS_SNMP_V2C);
    t->set_max_size(1400);
    t->set_timeout(1000);
    t->set_retries(1);
    pms_community_part(t)->set_community("public");
    CPmcNetworkAddress* a = address("127.0.0.1", PMC_ADDRESS_IPV4, static_cast<uint16_t>(agent_.port));
    t->set_address(a);
    a->release();
    pmc::SessionDispatcher* d = pmc::create_session_dispatcher(nullptr);
    // The second OID does not exist on the agent, yet the request succeeds with error status 0
    // because the miss comes back inside the binding.
    IPmsPdu* pdu = get_pdu({"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.99.0"});
    ASSERT_EQ(d->send_sync(pdu, t), 0);
    EXPECT_EQ(pdu->get_error_status(), 0);
    ASSERT_EQ(pdu->get_var_bind_list()->count(), 2u);
    // Only SNMPv2c has exceptions in place of noSuchName.
    EXPECT_EQ(pms_print::binding(pdu->get_var_bind_list()->get_at(1)),
              ".1.3.6.1.2.1.1.99.0 = No Such Object available on this agent at this OID");
    pdu->release();
    d->release();
    t->release();
}

// The exported object with version 2 reaches the agent through the SNMPv3 session.
TEST_F(V3SessionSnmpd, GetDataObjectWithVersion3) {
    // The four users cover both privacy protocols, authentication only and no security, with codes
    // following the same pairing as the usm helper above.
    struct User {
        const char* name;
        int32_t level, auth, priv;
        const char *auth_pass, *priv_pass;
    } users[] = {{"md5des", 2, 1, 1, "md5despass", "md5desprivpass"},
                 {"shaaes", 2, 2, 2, "shaaespass", "shaaesprivpass"},
                 {"authonly", 1, 2, 0, "authonlypass", ""},
                 {"noauth", 0, 0, 0, "", ""}};
    for (const User& u : users) {
        // Each user gets a fresh object over IPv6. sysName is added without its .0 instance and
        // read back as text into a zeroed 64-byte buffer.
        IPmcGetData* g = pmc_create_get_data(nullptr);
        ASSERT_EQ(g->open("::1", PMC_ADDRESS_IPV6, static_cast<uint16_t>(agent_.port), 2, u.name, u.level, u.auth,
                          u.priv, u.auth_pass, u.priv_pass, "", 1000, 1, 0),
                  0);
        ASSERT_EQ(g->add_oid("1.3.6.1.2.1.1.5", true), 0);
        char text[64] = {};
        EXPECT_EQ(g->get_string(text, sizeof text), 0) << u.name;
        EXPECT_STREQ(text, "demo-mfp") << u.name;
        g->release();
    }
    // A wrong authentication pass phrase, with timeout 500 and no retries, fails with -214. That
    // is the same code pms_v3_request gives for a wrong pass in the snmpd tests.
    IPmcGetData* g = pmc_create_get_data(nullptr);
    ASSERT_EQ(g->open("127.0.0.1", PMC_ADDRESS_IPV4, static_cast<uint16_t>(agent_.port), 2, "md5des", 2, 1, 1,
                      "wrong-pass", "md5desprivpass", "", 500, 0, 0),
              0);
    ASSERT_EQ(g->add_oid("1.3.6.1.2.1.1.5", true), 0);
    int32_t n = 0;
    EXPECT_EQ(g->get_integer(&n), -214);
    g->release();
}

}  // namespace
