/*
 * Covers OID objects: parsing and validity, the codes returned by comparison, element access with
 * its error codes, stripping, popping and removing leading or inner elements, and appending or
 * extracting other values as OID elements. The Oid helper owns one IPmsOid built from text and
 * releases it when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <string>

#include "pms_value.h"
#include "snmp_test_util.h"

using snmptest::oid_text;

namespace {

// Non-copyable, so each wrapped IPmsOid is released exactly once. The default text "" gives an
// empty OID.
struct Oid {
    explicit Oid(const char* text = "") : p(create_oid(nullptr)) { pms_value_of(p)->set_from_text(text); }
    ~Oid() { pms_release_oid(p); }
    Oid(const Oid&) = delete;
    Oid& operator=(const Oid&) = delete;
    IPmsOid* operator->() const { return p; }
    IPmsValue* v() const { return pms_value_of(p); }
    std::string text() const { return oid_text(p); }
    IPmsOid* p;
};

}  // namespace

TEST(Oid, CompareCodes) {
    struct Case {
        const char* a;
        const char* b;
        int32_t code;
    } cases[] = {
        {"1.3.6.1.2.1", "1.3.6.1", 2}, {"1.3.6.1", "1.3.6.1.2.1", 1}, {"1.3.6.10", "1.3.6.1", 4},
        {"1.3.6.1", "1.3.6.1", 0},     {"1.10", "1.9", 3},            {"1.9", "1.10", 4},
        {"", "", 0},                   {"", ".1", 1},                 {"", "1", 3},
        {"1.3", "", 4},                {"1.3.6.1", "1.3.6.10", 3},
    };
    for (const Case& c : cases) {
        Oid a(c.a);
        int32_t err = 1;
        EXPECT_EQ(a->compare_text(c.b, &err), c.code) << c.a << " vs " << c.b;
        EXPECT_EQ(err, 0);
        Oid b(c.b);
        EXPECT_EQ(a->compare(b.p, nullptr), c.code);
    }
    Oid a("1");
    int32_t err = 0;
    // A null argument returns -1 and sets err to -2.
    EXPECT_EQ(a->compare_text(nullptr, &err), -1);
    EXPECT_EQ(err, -2);
    EXPECT_EQ(a->compare(nullptr, &err), -1);
}

TEST(Oid, Validity) {
    // Rejected forms include a leading zero, an empty element, a leading or trailing dot, a
    // non-digit, "00" and a leading space. The empty text, a single 0 and an element wider than 32
    // bits are all valid.
    for (const char* bad : {"1.03.6", "1..3", ".1.3", "1.3.", "1.a", "00", " 1"}) EXPECT_FALSE(Oid(bad).v()->is_valid()) << bad;
    for (const char* good : {"", "0", "1.0.3", "1.3.6.1.4.1.99999999999"}) EXPECT_TRUE(Oid(good).v()->is_valid()) << good;
    int32_t err = 0;
    EXPECT_EQ(create_oid_from_text("1..2", &err), nullptr);
    EXPECT_EQ(err, -2);
}

TEST(Oid, Elements) {
    Oid o("1.3.6");
    int32_t err = 0;
    EXPECT_EQ(o.v()->get_length(), 3u);
    EXPECT_EQ(o.v()->get_element(2, &err), 6u);
    // An index equal to the length returns all ones with err -7; any index into an empty OID gives
    // err -8.
    EXPECT_EQ(o.v()->get_element(3, &err), 0xFFFFFFFFu);
    EXPECT_EQ(err, -7);
    Oid empty;
    EXPECT_EQ(empty.v()->get_element(0, &err), 0xFFFFFFFFu);
    EXPECT_EQ(err, -8);
    // On an OID, get_uint32 returns the first element.
    EXPECT_EQ(o.v()->get_uint32(nullptr), 1u);
    Oid big;
    big->append_number(4294967295u);
    EXPECT_EQ(big.text(), "4294967295");
    EXPECT_EQ(big.v()->get_element(0, &err), 4294967295u);
    Oid wrap("4294967296");
    EXPECT_EQ(wrap.v()->get_element(0, nullptr), 0u) << "a larger number wraps modulo 2^32";
}

TEST(Oid, StripPrefix) {
    Oid o("1.3.6.1.2.1.1.0");
    EXPECT_EQ(o->strip_prefix_text("1.3.6.1"), 0);
    EXPECT_EQ(o.text(), "2.1.1.0");
    // A non-matching or empty prefix returns -2 and leaves the OID unchanged.
    EXPECT_EQ(o->strip_prefix_text("1.3.6.2"), -2);
    EXPECT_EQ(o->strip_prefix_text(""), -2);
    EXPECT_EQ(o.text(), "2.1.1.0");
    Oid p("2.1");
    EXPECT_EQ(o->strip_prefix(p.p), 0);
    EXPECT_EQ(o.text(), "1.0");
    EXPECT_EQ(o.v()->get_length(), 2u);
    EXPECT_EQ(o->strip_prefix_text("1.0"), 0);
    EXPECT_EQ(o.text(), "");
}

TEST(Oid, Remove) {
    struct Case {
        uint32_t start;
        int32_t n;
        int32_t result;
        const char* text;
    } cases[] = {{1, 2, 0, "1.1"}, {2, -1, 0, "1.3"}, {4, 1, -2, "1.3.6.1"}, {0, 1, 0, "3.6.1"},
                 {0, -1, 0, ""},   {3, 5, 0, "1.3.6"}, {1, 0, 0, "1.3.6.1"}};
    for (const Case& c : cases) {
        Oid o("1.3.6.1");
        EXPECT_EQ(o->remove(c.start, c.n), c.result) << c.start << "," << c.n;
        EXPECT_EQ(o.text(), c.text) << c.start << "," << c.n;
        // The stored length must match a fresh parse of the resulting text.
        EXPECT_EQ(o.v()->get_length(), Oid(c.text).v()->get_length());
        EXPECT_TRUE(o.v()->is_valid());
    }
}

TEST(Oid, PopPrefix) {
    Oid o("1.3.6.1");
    int32_t err = 0;
    // pop_prefix_new moves the first n elements into a new OID owned by the caller; n equal to the
    // length empties the source.
    IPmsOid* all = o->pop_prefix_new(4, &err);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(oid_text(all), "1.3.6.1");
    EXPECT_EQ(o.text(), "");
    pms_release_oid(all);
    Oid q("1.3.6.1");
    IPmsOid* none = q->pop_prefix_new(0, &err);
    EXPECT_EQ(oid_text(none), "");
    EXPECT_EQ(q.text(), "1.3.6.1");
    pms_release_oid(none);
    IPmsBuffer* b = q->pop_prefix_text_new(2, &err);
    EXPECT_TRUE(b->equals_text("1.3"));
    EXPECT_EQ(q.text(), "6.1");
    pms_destroy_buffer(b);
    EXPECT_EQ(q->pop_front_number(&err), 6u);
    EXPECT_EQ(q.text(), "1");
    q->pop_front_number(nullptr);
    // Popping from an empty OID returns all ones with err -8.
    EXPECT_EQ(q->pop_front_number(&err), 0xFFFFFFFFu);
    EXPECT_EQ(err, -8);
    EXPECT_EQ(q->pop_prefix_into(nullptr, 1), -2);
}

TEST(Oid, AppendKeepsCountTrue) {
    Oid o;
    o->append_number(1);
    o->append_number(3);
    EXPECT_EQ(o.v()->get_length(), 2u);
    o->append_text("6.1");
    EXPECT_EQ(o.text(), "1.3.6.1");
    EXPECT_EQ(o.v()->get_length(), 4u);
    IPmsValue* s = create_value(PMS_OCTET_STRING, nullptr);
    s->set_from_text("ab");
    // With false, the string is added as its length followed by its bytes, so "ab" adds 2, 97, 98,
    // for 7 elements. With true, no length is added, so the address adds just its 4 elements, for
    // 11.
    EXPECT_EQ(o->append_value(s, false), 0);
    EXPECT_EQ(o.text(), "1.3.6.1.2.97.98");
    EXPECT_EQ(o.v()->get_length(), 7u);
    s->release();
    EXPECT_EQ(o->append_value_text("10.0.0.1", PMS_IP_ADDRESS, true), 0);
    EXPECT_EQ(o.v()->get_length(), 11u);
    // Both refused appends leave the count at 11, as the 13 after appending "9.9" shows.
    EXPECT_EQ(o->append_value_text("300.0.0.1", PMS_IP_ADDRESS, true), -2);
    EXPECT_EQ(o->append_value_text("x", 0x45, true), -2);
    Oid other("9.9");
    o->append_oid(other.p);
    EXPECT_EQ(o.v()->get_length(), 13u);
    // Appending the OID to itself doubles it from 13 to 26 elements.
    o->append_oid(o.p);
    EXPECT_EQ(o.v()->get_length(), 26u);
    EXPECT_TRUE(o.v()->is_valid());
    o->append_text("");
    EXPECT_EQ(o.v()->get_length(), 26u);
    EXPECT_EQ(o->append_oid(nullptr), -2);
}

TEST(Oid, PopValueAndSetFromValue) {
    Oid row("2.97.98.10.0.0.1.7");
    int32_t err = 0;
    // With false, the first element is read as the length: 2 takes 97 and 98, giving "ab". With
    // true, the address type takes exactly 4 elements.
    IPmsValue* s = row->pop_value_new(PMS_OCTET_STRING, false, -1, &err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(snmptest::text_of(s), "ab");
    EXPECT_EQ(row.text(), "10.0.0.1.7");
    IPmsValue* ip = row->pop_value_new(PMS_IP_ADDRESS, true, -1, &err);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(snmptest::text_of(ip), "10.0.0.1");
    EXPECT_EQ(row.text(), "7");
    // get_value_new reads the same way as pop_value_new but leaves the OID as it was.
    IPmsValue* n = row->get_value_new(PMS_INTEGER, false, &err);
    EXPECT_EQ(n->get_int32(nullptr), 7);
    EXPECT_EQ(row.text(), "7");
    EXPECT_EQ(row->set_from_value(s, false), 0);
    EXPECT_EQ(row.text(), "2.97.98");
    EXPECT_EQ(row->set_from_value(n, false), 0);
    EXPECT_EQ(row.text(), "7");
    Oid two("97.98.99");
    // An explicit length of 2 takes two elements and leaves "99".
    IPmsValue* part = two->pop_value_new(PMS_OCTET_STRING, true, 2, &err);
    EXPECT_EQ(snmptest::text_of(part), "ab");
    EXPECT_EQ(two.text(), "99");
    for (IPmsValue* v : {s, ip, n, part}) v->release();
    // Row is now "7", a length of 7 with no elements after it, so nothing is popped and err is
    // -401.
    EXPECT_EQ(row->pop_value_new(PMS_OCTET_STRING, false, -1, &err), nullptr);
    EXPECT_EQ(err, -401);
}

TEST(Oid, ValueInterface) {
    Oid o("1.3.6.1");
    IPmsValue* copy = o.v()->clone(nullptr);
    EXPECT_TRUE(copy->equals(o.v()));
    Oid other("1.3");
    EXPECT_EQ(other.v()->assign(copy), 0);
    EXPECT_EQ(other.text(), "1.3.6.1");
    IPmsValue* i = create_value(PMS_INTEGER, nullptr);
    // Assigning from an INTEGER value is refused with -2 and leaves the OID as it was.
    EXPECT_EQ(other.v()->assign(i), -2);
    EXPECT_FALSE(other.v()->equals(i));
    uint32_t n = 0;
    // The raw form of an OID is its dotted text, with n set to the text length.
    const char* raw = reinterpret_cast<const char*>(o.v()->get_raw(&n, nullptr));
    EXPECT_EQ(std::string(raw, n), "1.3.6.1");
    other.v()->set_uint32(42);
    EXPECT_EQ(other.text(), "42");
    EXPECT_EQ(other.v()->set_raw(nullptr, 0), -2);
    // set_raw parses the bytes as dotted text, so "2.5" gives 2 elements.
    other.v()->set_raw(reinterpret_cast<const uint8_t*>("2.5"), 3);
    EXPECT_EQ(other.v()->get_length(), 2u);
    other.v()->clear();
    EXPECT_EQ(other.v()->get_length(), 0u);
    IPmsOid* c2 = o->clone(nullptr);
    EXPECT_EQ(oid_text(c2), "1.3.6.1");
    pms_release_oid(c2);
    copy->release();
    i->release();
}
