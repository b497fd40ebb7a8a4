/*
 * Tests the SNMP value classes that are created by type code. It covers which codes the factory
 * accepts, interface lookup, parsing and printing text, numeric and raw accessors, and assignment,
 * cloning and equality. It also covers writing values into OID indexes and reading them back out.
 * Every value is held in a ValuePtr so each test releases what it creates, while OIDs are released
 * by hand through pms_release_oid. The last test covers the byte buffer with its own create and
 * destroy pair.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pms_value.h"
#include "snmp_test_util.h"

using snmptest::oid_text;
using snmptest::text_of;

namespace {

// Release goes through the object's own release and skips a null pointer, so a ValuePtr holding a
// failed factory result is harmless.
struct ValueDeleter {
    void operator()(IPmsValue* v) const {
        if (v) v->release();
    }
};
using ValuePtr = std::unique_ptr<IPmsValue, ValueDeleter>;

// No error pointer is passed; callers use only type codes that FactoryKnowsTheTypeTable shows are
// accepted.
ValuePtr make(uint16_t type) { return ValuePtr(create_value(type, nullptr)); }

// Appends the value's index form to a fresh empty OID and returns its text, so the result is just
// that encoding. With implied the length prefix is left out, for example "ab" gives 2.97.98 or
// 97.98.
std::string index_of(IPmsValue* v, bool implied) {
    IPmsOid* oid = create_oid(nullptr);
    EXPECT_EQ(v->append_to_oid(oid, implied), 0);
    std::string s = oid_text(oid);
    pms_release_oid(oid);
    return s;
}

}  // namespace

TEST(Value, FactoryKnowsTheTypeTable) {
    const uint16_t good[] = {0x02, 0x04, 0x05, 0x06, 0x40, 0x41, 0x42, 0x43, 0x44, 0x46, 0x48, 0x80, 0x81, 0x82, 0xFF02, 0xFF03};
    for (uint16_t t : good) {
        // err starts at 1 here and at 0 below, so each check proves the factory wrote the code.
        int32_t err = 1;
        ValuePtr v(create_value(t, &err));
        ASSERT_NE(v, nullptr) << t;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(v->get_type(), t);
    }
    for (uint16_t t : {0x45, 0x47, 0x00, 0x83, 0xFF01}) {
        int32_t err = 0;
        EXPECT_EQ(create_value(t, &err), nullptr) << t;
        EXPECT_EQ(err, -2);
    }
}

TEST(Value, QueryInterfaceIds) {
    ValuePtr ip = make(PMS_IP_ADDRESS);
    void* p = nullptr;
    // The same p is reused without resetting. The null expected from 0xF0000002 therefore shows
    // that a failed lookup writes null rather than leaving the earlier pointer.
    ip->query_interface(0xF0000040, &p);
    EXPECT_NE(p, nullptr);
    ip->query_interface(0xF0000004, &p);
    EXPECT_NE(p, nullptr) << "the octet-string part of an IpAddress";
    ip->query_interface(PMS_IID_VALUE, &p);
    EXPECT_EQ(p, static_cast<void*>(ip.get()));
    ip->query_interface(0xF0000002, &p);
    EXPECT_EQ(p, nullptr);
    ValuePtr ex = make(PMS_END_OF_MIB_VIEW);
    ex->query_interface(0xF000FF01, &p);
    EXPECT_NE(p, nullptr);
    ValuePtr oid = make(PMS_OID);
    oid->query_interface(6, &p);
    EXPECT_NE(p, nullptr);
    // as_oid gives a pointer only for OID values; an IpAddress returns null.
    EXPECT_NE(oid->as_oid(), nullptr);
    EXPECT_EQ(ip->as_oid(), nullptr);
}

// INTEGER parsing is lenient: it keeps the leading digits of "12x" and gives 0 for "abc", both
// with success, while Counter64 rejects "12a" with -2. Counter32 wraps -1 to 4294967295. IPv6 text
// must spell all eight groups, comes back lower case without leading zeros, and the :: form is
// refused. The IPX port is read as hex (451 comes back as 0x451 below), so 10000 stands for 65536,
// more than 16 bits, and is refused.
TEST(Value, TextForms) {
    struct Case {
        uint16_t type;
        const char* in;
        int32_t result;
        const char* out;  // null: not compared
    } cases[] = {
        {PMS_INTEGER, "-42", 0, "-42"},
        {PMS_INTEGER, "12x", 0, "12"},
        {PMS_INTEGER, "abc", 0, "0"},
        {PMS_GAUGE32, "4294967295", 0, "4294967295"},
        {PMS_COUNTER32, "-1", 0, "4294967295"},
        {PMS_TIMETICKS, "100", 0, "100"},
        {PMS_COUNTER64, "18446744073709551615", 0, "18446744073709551615"},
        {PMS_COUNTER64, "4294967296", 0, "4294967296"},
        {PMS_COUNTER64, "", 0, "0"},
        {PMS_COUNTER64, "12a", -2, nullptr},
        {PMS_OCTET_STRING, "hello", 0, "hello"},
        {PMS_IP_ADDRESS, "10.0.0.1", 0, "10.0.0.1"},
        {PMS_IP_ADDRESS, "192.168.1.300", -2, nullptr},
        {PMS_IP_ADDRESS, "1.2.3", -2, nullptr},
        {PMS_IPV6_ADDRESS, "fe80:0:0:0:0:0:0:1", 0, "fe80:0:0:0:0:0:0:1"},
        {PMS_IPV6_ADDRESS, "FE80:0:0:0:0:0:0:00AB", 0, "fe80:0:0:0:0:0:0:ab"},
        {PMS_IPV6_ADDRESS, "fe80::1", -2, nullptr},
        {PMS_IPV4_PREFIX, "10.1.2.3/24", 0, "10.1.2.3/24"},
        {PMS_IPV4_PREFIX, "10.1.2.3/65536", -2, nullptr},
        {PMS_IPV4_PREFIX, "10.1.2.256/8", -2, nullptr},
        {PMS_IPX_ADDRESS, "0000000a:00001b2c3d4e/451", 0, "0000000a:00001b2c3d4e/451"},
        {PMS_IPX_ADDRESS, "0000000a:00001b2c3d4e/10000", -2, nullptr},
        {PMS_IPX_ADDRESS, "0000000a:00001b2c3d4e", -2, nullptr},
        {PMS_OID, "1.3.6.1", 0, "1.3.6.1"},
    };
    for (const Case& c : cases) {
        ValuePtr v = make(c.type);
        EXPECT_EQ(v->set_from_text(c.in), c.result) << c.type << " " << c.in;
        if (c.out) {
            EXPECT_EQ(text_of(v.get()), c.out) << c.type << " " << c.in;
        }
    }
    // Null text is refused for INTEGER but accepted for OCTET STRING. NULL has no text form and an
    // exception value takes none, and both report -5.
    EXPECT_EQ(make(PMS_INTEGER)->set_from_text(nullptr), -2);
    EXPECT_EQ(make(PMS_OCTET_STRING)->set_from_text(nullptr), 0);
    int32_t err = 0;
    EXPECT_EQ(make(PMS_NULL)->to_text_new(&err), nullptr);
    EXPECT_EQ(err, -5);
    EXPECT_EQ(make(PMS_NO_SUCH_OBJECT)->set_from_text("x"), -5);
}

TEST(Value, NumbersAndWords) {
    // A high word of 1 and a low word of 0 make 1 × 2^32 = 4294967296.
    ValuePtr c64(create_counter64(1, 0, nullptr));
    EXPECT_EQ(text_of(c64.get()), "4294967296");
    ValuePtr max = make(PMS_COUNTER64);
    max->set_from_text("18446744073709551615");
    EXPECT_EQ(max->get_high32(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(max->get_low32(nullptr), 0xFFFFFFFFu);
    // Setting through the 32-bit setter clears the high word as well, so 7 replaces the whole
    // maximum.
    max->set_uint32(7);
    EXPECT_EQ(max->get_high32(nullptr), 0u);
    EXPECT_EQ(max->get_uint32(nullptr), 7u);

    ValuePtr ip = make(PMS_IP_ADDRESS);
    ip->set_from_text("10.0.0.1");
    EXPECT_EQ(ip->get_uint32(nullptr), 167772161u);
    EXPECT_EQ(ip->get_length(), 4u);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // A 5-byte raw value does not fit an IpAddress; it is refused and the old address stays.
    EXPECT_EQ(ip->set_raw(five, 5), -2);
    EXPECT_EQ(text_of(ip.get()), "10.0.0.1");
    // clear zeroes the address but keeps its fixed 4-byte length.
    ip->clear();
    EXPECT_EQ(text_of(ip.get()), "0.0.0.0");
    EXPECT_EQ(ip->get_length(), 4u);

    int32_t err = 0;
    ValuePtr g = make(PMS_GAUGE32);
    // Gauge32 has no signed view: the getters report -5 and return the all-ones values -1 and
    // 0xFFFF, and the signed setter is refused too.
    EXPECT_EQ(g->get_int32(&err), -1);
    EXPECT_EQ(err, -5);
    EXPECT_EQ(g->get_uint16(&err), 0xFFFF);
    EXPECT_EQ(err, -5);
    EXPECT_EQ(g->set_int32(1), -5);

    ValuePtr ipx = make(PMS_IPX_ADDRESS);
    ipx->set_from_text("0000000a:00001b2c3d4e/451");
    // For IPX the 16-bit getter returns the port. The raw form is 12 bytes: 4 of network, 6 of
    // node and 2 of port, here 0000000A, 00001B2C3D4E and 0451.
    EXPECT_EQ(ipx->get_uint16(nullptr), 0x451);
    uint32_t n = 0;
    const uint8_t* raw = ipx->get_raw(&n, nullptr);
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(snmptest::to_hex(raw, n), "0000000A00001B2C3D4E0451");
    ValuePtr prefix = make(PMS_IPV4_PREFIX);
    prefix->set_from_text("10.1.2.3/24");
    // For a prefix the 16-bit getter gives the length, 24, and the 32-bit getter gives the
    // address, 0x0A010203 for 10.1.2.3. Raw access is refused with -2.
    EXPECT_EQ(prefix->get_uint16(nullptr), 24);
    EXPECT_EQ(prefix->get_uint32(nullptr), 0x0A010203u);
    EXPECT_EQ(prefix->get_raw(nullptr, &err), nullptr);
    EXPECT_EQ(err, -2);
}

TEST(Value, AssignCloneEquals) {
    // Counter32 and Gauge32 may not be assigned to each other and do not compare equal, while a
    // clone keeps both value and type.
    ValuePtr counter = make(PMS_COUNTER32);
    ValuePtr gauge = make(PMS_GAUGE32);
    gauge->set_uint32(5);
    EXPECT_EQ(counter->assign(gauge.get()), -2) << "related classes, different type codes";
    EXPECT_FALSE(counter->equals(gauge.get()));
    ValuePtr g2(gauge->clone(nullptr));
    EXPECT_TRUE(g2->equals(gauge.get()));
    EXPECT_EQ(g2->get_type(), PMS_GAUGE32);

    ValuePtr s1 = make(PMS_OPAQUE), s2 = make(PMS_OPAQUE);
    s1->set_from_text("abc");
    EXPECT_EQ(s2->assign(s1.get()), 0);
    EXPECT_TRUE(s2->equals(s1.get()));
    ValuePtr s3(s1->clone(nullptr));
    EXPECT_EQ(text_of(s3.get()), "abc");
    EXPECT_EQ(s3->get_type(), PMS_OPAQUE);
    ValuePtr os = make(PMS_OCTET_STRING);
    os->set_from_text("abc");
    // Equality also needs the same type code: OPAQUE and OCTET STRING holding "abc" differ.
    EXPECT_FALSE(os->equals(s1.get()));
    ValuePtr e1 = make(PMS_NO_SUCH_OBJECT), e2 = make(PMS_NO_SUCH_INSTANCE);
    // The two exception kinds differ from each other, a clone of one equals it, and comparing with
    // null gives false.
    EXPECT_FALSE(e1->equals(e2.get()));
    EXPECT_TRUE(e1->equals(ValuePtr(e1->clone(nullptr)).get()));
    EXPECT_FALSE(e1->equals(nullptr));
}

TEST(Value, FactoriesFromNumbersAndText) {
    int32_t err = 0;
    ValuePtr i(create_value_from_int32(-5, PMS_INTEGER, &err));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->get_int32(nullptr), -5);
    // The int32 factory refuses Gauge32 with -5, as set_int32 does, while the uint32 factory
    // builds TimeTicks.
    EXPECT_EQ(create_value_from_int32(5, PMS_GAUGE32, &err), nullptr);
    EXPECT_EQ(err, -5);
    ValuePtr u(create_value_from_uint32(9, PMS_TIMETICKS, &err));
    EXPECT_EQ(u->get_uint32(nullptr), 9u);
    // Text factories follow set_from_text: a trailing dot in an OID and null text give -2, while
    // "12x" still makes INTEGER 12.
    EXPECT_EQ(create_value_from_text("1.3.6.1.", PMS_OID, &err), nullptr);
    EXPECT_EQ(err, -2);
    ValuePtr t(create_value_from_text("12x", PMS_INTEGER, &err));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->get_int32(nullptr), 12);
    EXPECT_EQ(create_value_from_text(nullptr, PMS_INTEGER, &err), nullptr);
    EXPECT_EQ(err, -2);
}

TEST(Value, IndexForms) {
    ValuePtr ab = make(PMS_OCTET_STRING);
    ab->set_from_text("ab");
    // A non-implied octet string starts with its length, 2, then one sub-identifier per byte, 97
    // and 98. index_length counts that prefix, giving 3.
    EXPECT_EQ(index_of(ab.get(), false), "2.97.98");
    EXPECT_EQ(index_of(ab.get(), true), "97.98");
    EXPECT_EQ(ab->index_length(false), 3u);
    ValuePtr prefix = make(PMS_IPV4_PREFIX);
    prefix->set_from_text("10.1.2.3/24");
    // The prefix index starts with 1, then 6 for the six bytes that follow: four of address and
    // two of prefix length, 0 and 24. Implied drops only the 6.
    EXPECT_EQ(index_of(prefix.get(), false), "1.6.10.1.2.3.0.24");
    EXPECT_EQ(index_of(prefix.get(), true), "1.10.1.2.3.0.24");
    EXPECT_EQ(prefix->index_length(false), 8u);
    ValuePtr ipx = make(PMS_IPX_ADDRESS);
    ipx->set_from_text("00000001:000000000002/3");
    // IPX likewise starts with 5 and its byte count 12, followed by the network, node and port
    // bytes.
    EXPECT_EQ(index_of(ipx.get(), false), "5.12.0.0.0.1.0.0.0.0.0.2.0.3");
    ValuePtr n = make(PMS_INTEGER);
    n->set_int32(-1);
    // A negative INTEGER is written as its unsigned 32-bit pattern, so -1 becomes 4294967295.
    EXPECT_EQ(index_of(n.get(), false), "4294967295");
    ValuePtr oid = make(PMS_OID);
    oid->set_from_text("1.3.6");
    // An OID index is prefixed with its component count, 3, unless implied.
    EXPECT_EQ(index_of(oid.get(), false), "3.1.3.6");
    EXPECT_EQ(index_of(oid.get(), true), "1.3.6");
    IPmsOid* target = create_oid(nullptr);
    // Counter64 and NULL cannot be written into an index and return -5, while index_length still
    // reports 1 and 0.
    EXPECT_EQ(make(PMS_COUNTER64)->append_to_oid(target, false), -5);
    EXPECT_EQ(make(PMS_NULL)->append_to_oid(target, false), -5);
    EXPECT_EQ(make(PMS_COUNTER64)->index_length(false), 1u);
    EXPECT_EQ(make(PMS_NULL)->index_length(false), 0u);
    pms_release_oid(target);
}

TEST(Value, FromOidIndexes) {
    // Each case parses the index text into an OID and decodes it as the given type from the first
    // sub-identifier; count is -1 except where it limits an implied read. Sub-identifiers beyond
    // what the type needs are ignored, as in 10.0.0.1.7, 3.1.3.6.9 and 4294967295.1.
    struct Case {
        uint16_t type;
        const char* oid;
        bool implied;
        int32_t count;
        int32_t result;
        const char* text;
    } cases[] = {
        {PMS_OCTET_STRING, "2.97.98", false, -1, 0, "ab"},
        {PMS_OCTET_STRING, "4.97.98", false, -1, -401, nullptr},
        {PMS_OCTET_STRING, "3.97.98", false, -1, -7, nullptr},
        {PMS_OCTET_STRING, "2.97.300", false, -1, -401, nullptr},
        {PMS_OCTET_STRING, "97.98.99", true, -1, 0, "abc"},
        {PMS_OCTET_STRING, "97.98.99", true, 2, 0, "ab"},
        {PMS_OCTET_STRING, "97.98", true, 10, 0, "ab"},
        {PMS_IP_ADDRESS, "4.10.0.0.1", false, -1, 0, "10.0.0.1"},
        {PMS_IP_ADDRESS, "5.10.0.0.1", false, -1, -401, nullptr},
        {PMS_IP_ADDRESS, "10.0.0.1.7", true, -1, 0, "10.0.0.1"},
        {PMS_IP_ADDRESS, "10.0.0", true, -1, -7, nullptr},
        {PMS_IPV4_PREFIX, "1.6.10.1.2.3.0.24", false, -1, 0, "10.1.2.3/24"},
        {PMS_IPV4_PREFIX, "1.10.1.2.3.0.24", true, -1, 0, "10.1.2.3/24"},
        {PMS_IPV4_PREFIX, "2.6.10.1.2.3.0.24", false, -1, -401, nullptr},
        {PMS_IPX_ADDRESS, "5.12.0.0.0.1.0.0.0.0.0.2.0.3", false, -1, 0, "00000001:000000000002/3"},
        {PMS_IPX_ADDRESS, "5.11.0.0.0.1.0.0.0.0.0.2.0.3", false, -1, -401, nullptr},
        {PMS_OID, "3.1.3.6.9", false, -1, 0, "1.3.6"},
        {PMS_OID, "5.1.3.6", false, -1, -401, nullptr},
        {PMS_OID, "4.1.3.6", false, -1, -7, nullptr},
        {PMS_OID, "1.3.6", true, 5, -7, nullptr},
        {PMS_INTEGER, "4294967295.1", false, -1, 0, "-1"},
        {PMS_GAUGE32, "", false, -1, -8, nullptr},
    };
    // A length prefix that does not match the data fails with -401 or -7 depending on the case. A
    // byte above 255 gives -401 and an empty OID gives -8. An implied count larger than what
    // remains succeeds for an octet string (10 over 97.98) but gives -7 for an OID (5 over 1.3.6).
    for (const Case& c : cases) {
        ValuePtr v = make(c.type);
        IPmsOid* oid = create_oid(nullptr);
        pms_value_of(oid)->set_from_text(c.oid);
        EXPECT_EQ(v->from_oid(oid, c.implied, c.count), c.result) << c.type << " " << c.oid;
        if (c.text) {
            EXPECT_EQ(text_of(v.get()), c.text) << c.type << " " << c.oid;
        }
        EXPECT_EQ(oid_text(oid), c.oid) << "from_oid removes nothing";
        pms_release_oid(oid);
    }
}

TEST(Buffer, Operations) {
    // A new buffer has no data pointer and equals an empty null range. Appending null text adds
    // nothing, and STREQ on data() passes only if a zero byte follows the five bytes.
    IPmsBuffer* b = pms_create_buffer(nullptr);
    EXPECT_EQ(b->length(), 0u);
    EXPECT_EQ(b->data(), nullptr);
    EXPECT_TRUE(b->equals(nullptr, 0));
    b->assign_text("abc");
    b->append("de", 2);
    b->append_text(nullptr);
    EXPECT_EQ(b->length(), 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b->data()), "abcde");
    EXPECT_TRUE(b->equals_text("abcde"));
    EXPECT_FALSE(b->equals_text(nullptr));
    IPmsBuffer* c = nullptr;
    // clone fills c with a buffer the test destroys later; append_buffer adds b's bytes to the end
    // of c.
    EXPECT_EQ(b->clone(&c), 0);
    EXPECT_TRUE(c->equals_buffer(b));
    c->append_buffer(b);
    EXPECT_TRUE(c->equals_text("abcdeabcde"));
    // Assigning an empty null range returns the buffer to a null data pointer, and destroying null
    // is accepted.
    b->assign(nullptr, 0);
    EXPECT_EQ(b->data(), nullptr);
    pms_destroy_buffer(b);
    pms_destroy_buffer(c);
    pms_destroy_buffer(nullptr);
}
