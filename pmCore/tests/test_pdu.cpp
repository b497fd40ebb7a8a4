/*
 * Exercises PDUs, binding lists, community and USM targets and packets. It checks starting values,
 * what clear keeps, deep cloning, type checks on trap fields, taking bindings out, and which
 * fields take part in equals. Every object comes from a create_ function and is given back with
 * release(), or with pms_release_oid for OIDs.
 */
#include <gtest/gtest.h>

#include <string>

#include "pms_pdu.h"
#include "snmp_test_util.h"

using snmptest::oid_text;

namespace {

// Parses with no error out, so invalid text yields nullptr.
IPmsOid* oid(const char* text) { return create_oid_from_text(text, nullptr); }

// Adds bindings 1.3.6.1.1 to 1.3.6.1.n, each holding INTEGER i.
IPmsPdu* pdu_with(int n) {
    IPmsPdu* p = create_pdu(nullptr);
    for (int i = 1; i <= n; ++i) p->add_var_bind(oid(("1.3.6.1." + std::to_string(i)).c_str()), create_value_from_int32(i, PMS_INTEGER, nullptr));
    return p;
}

}  // namespace

TEST(Pdu, InitialValuesAndClear) {
    IPmsPdu* p = create_pdu(nullptr);
    EXPECT_EQ(p->get_type(), PMS_PDU_UNSET);
    EXPECT_EQ(p->get_var_bind_list(), nullptr);
    EXPECT_EQ(p->get_error_status(), 0);
    p->set_request_id(9);
    p->add_var_bind(oid("1.3"), nullptr);
    // clear drops the bindings and sets error status to -1 but keeps request-id 9.
    p->clear();
    EXPECT_EQ(p->get_request_id(), 9);
    EXPECT_EQ(p->get_error_status(), -1);
    EXPECT_EQ(p->get_var_bind_list(), nullptr);
    EXPECT_EQ(p->pop_var_bind_object(), nullptr);
    p->release();
}

TEST(Pdu, CloneIsDeep) {
    IPmsPdu* p = pdu_with(3);
    p->set_type(PMS_PDU_GET);
    IPmsPdu* c = p->clone(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->equals(p));
    EXPECT_EQ(c->get_var_bind_list()->count(), 3u);
    // The clone holds its own binding objects, so changing its value leaves the original's 2 alone
    // and makes the two unequal.
    EXPECT_NE(c->get_var_bind_list()->get_at(0), p->get_var_bind_list()->get_at(0));
    c->get_var_bind_list()->get_at(1)->get_value()->set_int32(99);
    EXPECT_EQ(p->get_var_bind_list()->get_at(1)->get_value()->get_int32(nullptr), 2);
    EXPECT_FALSE(c->equals(p));
    p->release();
    c->release();
}

TEST(Pdu, TrapFields) {
    IPmsPdu* p = create_pdu(nullptr);
    IPmsValue* ts = create_value_from_uint32(5, PMS_TIMETICKS, nullptr);
    EXPECT_EQ(p->set_time_stamp(ts), 0);
    IPmsValue* wrong = create_value(PMS_INTEGER, nullptr);
    // Only TIMETICKS is accepted as a time stamp. The refused INTEGER leaves ts in place.
    EXPECT_EQ(p->set_time_stamp(wrong), -2);
    EXPECT_EQ(p->get_time_stamp(), ts);
    EXPECT_EQ(p->set_trap_oid(wrong), -2);
    wrong->release();
    EXPECT_EQ(p->set_trap_oid(pms_value_of(oid("1.3.6.1.6.3.1.1.5.0.1"))), 0);
    IPmsPdu* q = create_pdu(nullptr);
    IPmsValue* own = create_value_from_uint32(77, PMS_TIMETICKS, nullptr);
    q->set_time_stamp(own);
    IPmsPdu* bare = create_pdu(nullptr);
    q->copy_header(bare);
    EXPECT_EQ(q->get_time_stamp(), own) << "a header without time stamp keeps ours";
    q->copy_header(p);
    EXPECT_EQ(q->get_time_stamp()->get_uint32(nullptr), 5u);
    p->set_type(PMS_PDU_TRAP);
    q->set_type(PMS_PDU_TRAP);
    q->set_request_id(1234);
    // q carries request-id 1234, which p lacks, yet they compare equal as traps.
    EXPECT_TRUE(q->equals(p)) << "traps compare time stamps and trap OIDs";
    // detach_trap_oid hands the value to the caller, who must release it.
    IPmsValue* d = q->detach_trap_oid();
    EXPECT_EQ(q->get_trap_oid(), nullptr);
    d->release();
    for (IPmsPdu* x : {p, q, bare}) x->release();
}

TEST(Pdu, PopVarBind) {
    IPmsPdu* p = pdu_with(2);
    // Bindings are popped from the front, and null outs simply drop one. Here 1.3.6.1.1 goes, so
    // the next pop yields 1.3.6.1.2.
    p->pop_var_bind(nullptr, nullptr);
    EXPECT_EQ(p->get_var_bind_list()->count(), 1u);
    IPmsOid* o = nullptr;
    IPmsValue* v = nullptr;
    p->pop_var_bind(&o, &v);
    EXPECT_EQ(oid_text(o), "1.3.6.1.2");
    EXPECT_EQ(v->get_int32(nullptr), 2);
    IPmsOid* keep = o;
    p->pop_var_bind(&o, &v);
    // The caller owns o and v after a successful pop and releases them itself.
    EXPECT_EQ(o, keep) << "no binding leaves the outs as they were";
    pms_release_oid(o);
    v->release();
    p->release();
}

TEST(VarBindList, Operations) {
    IPmsPdu* p = pdu_with(3);
    IPmsVarBindList* l = p->get_var_bind_list();
    // Binding 2, counted from one, gets status 5 and the others 100. The call returns 3 for this
    // three-binding list.
    EXPECT_EQ(l->mark_error(5, 2), 3u);
    EXPECT_EQ(l->get_at(0)->get_status(), 100);
    EXPECT_EQ(l->get_at(1)->get_status(), 5);
    EXPECT_EQ(l->get_at(2)->get_status(), 100);
    int32_t err = 0;
    // A count past the end stops at the end, giving 2 bindings. A start equal to the count (3)
    // fails with -2.
    IPmsVarBindList* sub = l->sub_list(1, 10, &err);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->count(), 2u);
    EXPECT_TRUE(sub->get_at(0)->equals(l->get_at(1)));
    EXPECT_EQ(l->sub_list(3, 1, &err), nullptr);
    EXPECT_EQ(err, -2);
    // Asking for 4 moves all 3 bindings into a new list, leaving l empty.
    IPmsVarBindList* moved = l->take_first(4, &err);
    EXPECT_EQ(moved->count(), 3u);
    EXPECT_EQ(l->count(), 0u);
    EXPECT_EQ(l->add(nullptr, nullptr), -2);
    EXPECT_EQ(l->insert(oid("1.1"), nullptr), 0);
    EXPECT_EQ(l->get_at(0)->get_value()->get_type(), PMS_NULL) << "a missing value becomes NULL";
    EXPECT_EQ(l->remove_at(1, nullptr), -2);
    EXPECT_EQ(l->remove_at(0, nullptr), 0);
    IPmsVarBindList* empty = l->clone(&err);
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_TRUE(empty->equals(l));
    EXPECT_FALSE(moved->equals(l));
    moved->set_all_status(7);
    EXPECT_EQ(moved->get_at(2)->get_status(), 7);
    for (IPmsVarBindList* x : {sub, moved, empty}) x->release();
    p->release();
}

TEST(Target, CommunityTarget) {
    IPmsSnmpTarget* a = create_community_target(nullptr);
    // Kind 0 is the community target. Kind 1 is refused with -2 here, and USM targets come from
    // create_usm_target.
    IPmsSnmpTarget* b = create_target_of_kind(0, nullptr);
    int32_t err = 0;
    EXPECT_EQ(create_target_of_kind(1, &err), nullptr);
    EXPECT_EQ(err, -2);
    EXPECT_EQ(a->get_version(), -1);
    EXPECT_EQ(a->get_timeout(), -1);
    pms_community_part(a)->set_community("public");
    pms_community_part(b)->set_community("public");
    CPmcNetworkAddress* addr = new_network_address(nullptr);
    addr->set("10.0.0.1", PMC_ADDRESS_IPV4, 161);
    EXPECT_EQ(a->set_address(addr), 0);
    // set_address copies the address, so addr is still released separately at the end.
    EXPECT_NE(a->get_address(), addr) << "the target keeps its own copy";
    EXPECT_STREQ(a->get_address()->text(), "10.0.0.1");
    EXPECT_TRUE(a->equals(b)) << "addresses are not compared";
    EXPECT_EQ(a->set_address(nullptr), 0);
    EXPECT_EQ(a->get_address(), nullptr);
    a->set_address(addr);
    a->set_version(1);
    a->set_max_size(1400);
    IPmsSnmpTarget* c = a->clone(nullptr);
    EXPECT_EQ(c->get_version(), 1);
    EXPECT_EQ(c->get_max_size(), 1400u);
    EXPECT_STREQ(pms_community_part(c)->get_community(), "public");
    EXPECT_STREQ(c->get_address()->text(), "10.0.0.1");
    IPmsSnmpTarget* u = create_usm_target(nullptr);
    EXPECT_FALSE(a->equals(u));
    // Copying between a community and a USM target fails with -2.
    EXPECT_EQ(a->copy(u), -2);
    void* part = nullptr;
    a->query_part(4, &part);
    EXPECT_EQ(part, nullptr);
    a->clear();
    EXPECT_EQ(pms_community_part(a)->get_community(), nullptr);
    // clear drops the community, which does take part in equals, unlike the address.
    EXPECT_FALSE(a->equals(b));
    addr->release();
    for (IPmsSnmpTarget* t : {a, b, c, u}) t->release();
}

TEST(Target, UsmTarget) {
    IPmsSnmpTarget* t = create_usm_target(nullptr);
    IPmsUsmPart* u = pms_usm_part(t);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(t->get_kind(), 1);
    EXPECT_EQ(u->set_security_name(std::string(32, 'n').c_str()), 0);
    // Security names may have up to 32 characters; 33 is refused with -2 and the old name stays.
    EXPECT_EQ(u->set_security_name(std::string(33, 'm').c_str()), -2);
    EXPECT_EQ(std::string(u->get_security_name()), std::string(32, 'n'));
    u->set_security_level(2);
    u->set_auth_protocol(2);
    u->set_priv_protocol(2);
    u->set_auth_pass_phrase("authpass");
    u->set_priv_pass_phrase(nullptr);
    u->set_context_name("ctx");
    const uint8_t id[] = {0x80, 0, 0x1F, 0x88};
    u->set_engine_id(id, 4);
    IPmsSnmpTarget* c = t->clone(nullptr);
    EXPECT_TRUE(c->equals(t));
    EXPECT_TRUE(pms_usm_part(c)->get_engine_id()->equals(id, 4));
    u->set_engine_id(id, 0);
    EXPECT_EQ(u->get_engine_id()->length(), 0u);
    // The context name takes part in equals; the engine id does not.
    EXPECT_TRUE(c->equals(t)) << "the engine id is not compared";
    pms_usm_part(c)->set_context_name("other");
    EXPECT_FALSE(c->equals(t));
    t->release();
    c->release();
}

TEST(Packet, CloneAndEquals) {
    IPmsSnmpPacket* p = create_packet(nullptr);
    IPmsSnmpPacket* q = create_packet(nullptr);
    EXPECT_TRUE(p->equals(q));
    IPmsPdu* pdu = pdu_with(1);
    pdu->set_type(PMS_PDU_GET);
    p->set_pdu(pdu);
    p->set_target(create_community_target(nullptr));
    IPmsSnmpPacket* c = p->clone(nullptr);
    EXPECT_TRUE(c->equals(p));
    EXPECT_FALSE(q->equals(p));
    // detach_pdu hands the PDU to the caller and leaves the packet without one.
    IPmsPdu* d = c->detach_pdu();
    EXPECT_EQ(c->get_pdu(), nullptr);
    d->release();
    IPmsSnmpPacketList* list = create_packet_list(nullptr);
    list->push_back(p);
    list->push_back(q);
    list->release();
    c->release();
}
