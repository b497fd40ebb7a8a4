/*
 * Checks the SNMP codec singleton: byte blocks, encoding PDUs into BER, and decoding both captured
 * and hand-built messages. Helpers build community targets and encode into hexadecimal text. They
 * decode through a packet whose PDU and target are detached into a Decoded holder, and build
 * messages from hex pieces with one-byte lengths. Tests that expect a log line run inside an
 * SnmpLogCapture and compare the text after the header, plus the level word at offset 63.
 * Registry.TransStreamIsCurrentFromLoad deselects the codec and selects it again before it ends,
 * because every other test encodes or decodes through the current codec.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pms_codec.h"
#include "snmp_test_util.h"

using snmptest::borrow;
using snmptest::fixture;
using snmptest::from_hex;
using snmptest::oid_text;
using snmptest::text_of;
using snmptest::to_hex;

namespace {

// The caller owns the new OID and hands it on to a binding or a value.
IPmsOid* oid(const char* text) { return create_oid_from_text(text, nullptr); }

// Version 0 is SNMPv1 and 1 is SNMPv2c, as the decoder tests read back from captured messages.
IPmsSnmpTarget* community_target(const char* community, int32_t version, uint32_t max_size = 1400) {
    IPmsSnmpTarget* t = create_community_target(nullptr);
    pms_community_part(t)->set_community(community);
    t->set_version(version);
    t->set_max_size(max_size);
    return t;
}

// Encodes and returns the message bytes in hexadecimal, or the error as text.
std::string encode_hex(IPmsPdu* pdu, IPmsSnmpTarget* target, int32_t* result = nullptr, uint32_t* count = nullptr) {
    IPmsByteBlock* block = create_byte_block(nullptr);
    int32_t r = CPmsCodecRegistry::instance()->encode(pdu, target, block, count);
    if (result) *result = r;
    std::string out = r == 0 ? to_hex(block->data_start(), block->remaining()) : "error " + std::to_string(r);
    block->release();
    return out;
}

// Encodes a single value in a binding of 1.3 and returns the value's element.
std::string value_element(IPmsValue* v) {
    IPmsPdu* pdu = create_pdu(nullptr);
    pdu->set_type(PMS_PDU_GET);
    pdu->add_var_bind(oid("1.3"), v);
    IPmsSnmpTarget* t = community_target("", 0);
    std::string hex = encode_hex(pdu, t);
    pdu->release();
    t->release();
    // 30 L 020100 0400 A0 L 020100 020100 020100 30 L 30 L 06012B <value>
    size_t at = hex.find("06012B");
    return at == std::string::npos ? hex : hex.substr(at + 6);
}

// Owns the PDU and target detached from a decoded packet and releases them when the holder is
// destroyed.
struct Decoded {
    int32_t result = 0;
    IPmsPdu* pdu = nullptr;
    IPmsSnmpTarget* target = nullptr;
    ~Decoded() {
        if (pdu) pdu->release();
        if (target) target->release();
    }
};

// bytes is a copy that the borrowed block points into for the whole decode; kind is passed to
// decode_packet unchanged.
std::unique_ptr<Decoded> decode(std::vector<uint8_t> bytes, int32_t kind = 0) {
    auto d = std::make_unique<Decoded>();
    IPmsByteBlock* block = borrow(bytes);
    IPmsSnmpPacket* packet = create_packet(nullptr);
    d->result = CPmsCodecRegistry::instance()->decode_packet(block, packet, kind);
    // The PDU and target are detached even when decoding fails, so a test can still read what was
    // filled in before the error.
    d->pdu = packet->detach_pdu();
    d->target = packet->detach_target();
    packet->release();
    block->release();
    return d;
}

std::string community_of(IPmsSnmpTarget* t) {
    const char* c = pms_community_part(t)->get_community();
    // "(none)" marks a target without a community.
    return c ? c : "(none)";
}

}  // namespace

// ---- registry and byte blocks

TEST(Registry, TransStreamIsCurrentFromLoad) {
    CPmsCodecRegistry* r = CPmsCodecRegistry::instance();
    ASSERT_STREQ(r->codec_name(), "TransStream");
    // Names are matched case-sensitively: "transstream" is refused with -2 and the current codec
    // stays selected.
    EXPECT_EQ(r->select_codec("transstream"), -2);
    EXPECT_STREQ(r->codec_name(), "TransStream");
    // A null name deselects the codec, after which encode, decode and peek_header all give -8.
    EXPECT_EQ(r->select_codec(nullptr), 0);
    EXPECT_EQ(r->codec_name(), nullptr);
    IPmsByteBlock* b = create_byte_block(nullptr);
    IPmsPdu* p = create_pdu(nullptr);
    IPmsSnmpTarget* t = community_target("public", 0);
    int32_t es = 0, id = 0;
    EXPECT_EQ(r->encode(p, t, b, nullptr), -8);
    EXPECT_EQ(r->decode(b, p, t, -1), -8);
    EXPECT_EQ(r->peek_header(b, &es, &id, 0), -8);
    // Selected again, so the other tests find TransStream current; null arguments now give -2
    // instead of -8.
    EXPECT_EQ(r->select_codec("TransStream"), 0);
    EXPECT_EQ(r->encode_packet(nullptr, b, nullptr), -2);
    EXPECT_EQ(r->peek_header(b, nullptr, &id, 0), -2);
    p->release();
    t->release();
    b->release();
}

TEST(Registry, PeekHeaderReadsOnlyTheHeader) {
    // Response, request-id 42, error-status 1 (tooBig), followed by a broken binding list.
    std::vector<uint8_t> bytes = from_hex("3018 020101 0406 7075626C6963 A20B 02012A 020101 020100 3000");
    bytes.back() = 0x05;  // the list claims more than there is
    IPmsByteBlock* b = borrow(bytes);
    int32_t es = -1, id = -1;
    // peek_header succeeds because it stops after the error-status, before the broken list.
    EXPECT_EQ(CPmsCodecRegistry::instance()->peek_header(b, &es, &id, 0), 0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(es, 1);
    b->release();
}

TEST(ByteBlock, OwnershipAndStart) {
    IPmsByteBlock* b = create_byte_block(nullptr);
    EXPECT_EQ(b->base(), nullptr);
    ASSERT_TRUE(b->allocate(16));
    EXPECT_EQ(b->size(), 16u);
    EXPECT_EQ(b->remaining(), 16u);
    // 16 bytes with the start at 10 leave 16 - 10 = 6 remaining.
    b->set_data_start(10);
    EXPECT_EQ(b->remaining(), 6u);
    EXPECT_EQ(b->memory(), b->base());
    uint32_t size = 0;
    // After detach the block is empty and the caller owns the memory, which is freed with
    // delete[].
    uint8_t* mem = b->detach(&size);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(b->base(), nullptr);
    delete[] mem;
    uint8_t stack[4] = {1, 2, 3, 4};
    b->attach(stack, 4, PMS_BLOCK_BORROWED);
    b->free_memory();  // borrowed memory is never freed
    // free_memory drops the borrowed bytes without touching them.
    EXPECT_EQ(b->size(), 0u);
    EXPECT_EQ(stack[0], 1);
    b->release();
}

// ---- encoder

TEST(Encoder, GetRequestExample) {
    IPmsPdu* p = create_pdu(nullptr);
    p->set_type(PMS_PDU_GET);
    p->set_request_id(1);
    p->add_var_bind(oid("1.3.6.1.2.1.1.1.0"), nullptr);
    IPmsSnmpTarget* t = community_target("public", 0);
    // Request-id 1, error-status and error-index 0, and one binding with NULL; the community bytes
    // are built from "public" instead of being written out.
    EXPECT_EQ(encode_hex(p, t), "30260201000406" + to_hex(reinterpret_cast<const uint8_t*>("public"), 6) +
                                    "A019020101020100020100300E300C06082B060102010101000500");
    p->release();
    t->release();
}

TEST(Encoder, MatchesTheCapturedSnmpgetRequests) {
    for (const char* name : {"v2c_get_syscontact_request", "v1_get_syscontact_request", "v2c_get_system_request",
                             "v1_get_nosuchname_request", "v2c_get_counters_request"}) {
        std::vector<uint8_t> wire = fixture(name);
        ASSERT_FALSE(wire.empty()) << name;
        auto d = decode(wire);
        ASSERT_EQ(d->result, 0) << name;
        // Each decoded target gets the 1400-byte limit before it is encoded again, and the result
        // must equal the captured bytes exactly.
        d->target->set_max_size(1400);
        EXPECT_EQ(encode_hex(d->pdu, d->target), to_hex(wire.data(), wire.size())) << name;
    }
}

// INTEGER uses the fewest two's-complement bytes: 128 needs a leading 00 (0080), -129 is FF7F, and
// -128 fits in 80. Unsigned types add 00 when the top bit is set, so 4294967295 becomes
// 00FFFFFFFF. create_counter64 takes the high half first, so (1, 0) is 2^32: 01 and four zero
// bytes. An OID's first two arcs form 40·X + Y, so 1.3 gives 43 = 2B and 2.999 gives 1079 = 88 37;
// arc 128 needs two bytes, 81 00.
TEST(Encoder, ValueElements) {
    struct Case {
        IPmsValue* v;
        const char* hex;
    } cases[] = {
        {create_value_from_int32(128, PMS_INTEGER, nullptr), "02020080"},
        {create_value_from_int32(-129, PMS_INTEGER, nullptr), "0202FF7F"},
        {create_value_from_int32(-128, PMS_INTEGER, nullptr), "020180"},
        {create_value_from_int32(8388607, PMS_INTEGER, nullptr), "02037FFFFF"},
        {create_value_from_int32(-8388609, PMS_INTEGER, nullptr), "0204FF7FFFFF"},
        {create_value_from_uint32(4294967295u, PMS_GAUGE32, nullptr), "420500FFFFFFFF"},
        {create_value_from_uint32(127, PMS_COUNTER32, nullptr), "41017F"},
        {create_value_from_uint32(32768, PMS_TIMETICKS, nullptr), "4303008000"},
        {create_counter64(1, 0, nullptr), "46050100000000"},
        {create_counter64(0, 200, nullptr), "460200C8"},
        {create_counter64(0x80000000u, 1, nullptr), "4609008000000000000001"},
        {create_value_from_text("10.0.0.1", PMS_IP_ADDRESS, nullptr), "40040A000001"},
        {create_value_from_text("ab", PMS_OPAQUE, nullptr), "44026162"},
        {create_value(PMS_NO_SUCH_INSTANCE, nullptr), "8100"},
        {create_value_from_text("fe80:0:0:0:0:0:0:1", PMS_IPV6_ADDRESS, nullptr), "4810FE800000000000000000000000000001"},
        {pms_value_of(oid("1.3")), "06012B"},
        {pms_value_of(oid("")), "0600"},
        {pms_value_of(oid("1.3.128")), "06032B8100"},
        {pms_value_of(oid("2.999")), "06028837"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_element(c.v), c.hex);
    // An IPv4 prefix value cannot be encoded and gives -5.
    EXPECT_EQ(value_element(create_value_from_text("10.1.2.3/24", PMS_IPV4_PREFIX, nullptr)), "error -5");
}

TEST(Encoder, LongLengths) {
    IPmsValue* s200 = create_value_from_text(std::string(200, 'x').c_str(), PMS_OCTET_STRING, nullptr);
    // 200 is above 127, so the length takes the long form 81 C8; 256 needs two length bytes, 82 01
    // 00.
    EXPECT_EQ(value_element(s200).substr(0, 6), "0481C8");
    IPmsValue* s256 = create_value_from_text(std::string(256, 'x').c_str(), PMS_OCTET_STRING, nullptr);
    EXPECT_EQ(value_element(s256).substr(0, 8), "04820100");
}

TEST(Encoder, SingleSubidentifierOidIsRefused) {
    snmptest::SnmpLogCapture log;
    // A one-arc OID is refused with -2 and exactly one Error line.
    EXPECT_EQ(value_element(pms_value_of(oid("1"))), "error -2");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "encode error:oid size is 1.");
    EXPECT_EQ(log.lines()[0].substr(63, 7), "Error, ");
}

TEST(Encoder, OverflowReportsBindingsThatFit) {
    IPmsPdu* p = create_pdu(nullptr);
    p->set_type(PMS_PDU_GET);
    for (int i = 0; i < 5; ++i) p->add_var_bind(oid("1.3.6.1.2.1.1.1.0"), nullptr);
    IPmsSnmpTarget* t = community_target("public", 1, 1400);
    int32_t r = 0;
    std::string hex = encode_hex(p, t, &r);
    ASSERT_EQ(r, 0);
    // exact is the byte size of the whole message, at two hex digits per byte.
    size_t exact = hex.size() / 2;
    t->set_max_size(static_cast<uint32_t>(exact));
    // The encoder overwrites the 99, so the checks below see the value it wrote.
    uint32_t count = 99;
    encode_hex(p, t, &r, &count);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(count, 5u);
    t->set_max_size(static_cast<uint32_t>(exact - 1));
    encode_hex(p, t, &r, &count);
    EXPECT_EQ(r, -211) << "one byte short";
    EXPECT_EQ(count, 5u) << "all bindings fitted, the header did not";
    t->set_max_size(40);
    encode_hex(p, t, &r, &count);
    EXPECT_EQ(r, -211);
    EXPECT_EQ(count, 2u) << "each binding takes 16 bytes";
    p->release();
    t->release();
}

TEST(Encoder, Refusals) {
    IPmsPdu* p = create_pdu(nullptr);
    p->set_type(PMS_PDU_GET);
    IPmsSnmpTarget* usm = create_usm_target(nullptr);
    usm->set_max_size(1400);
    int32_t r = 0;
    // A USM target is refused with -5.
    encode_hex(p, usm, &r);
    EXPECT_EQ(r, -5);
    IPmsSnmpTarget* plain = community_target("public", 1);
    // Types -1, 7 and 9 have no PDU tag and give -2; afterwards the type is set back to GET.
    for (int32_t type : {-1, 7, 9}) {
        p->set_type(type);
        encode_hex(p, plain, &r);
        EXPECT_EQ(r, -2) << "type " << type << " has no PDU tag";
    }
    plain->release();
    p->set_type(PMS_PDU_GET);
    // A binding appended without a value is refused with -2. This differs from add_var_bind with
    // nullptr, which encodes NULL (0500 in Encoder.GetRequestExample).
    IPmsVarBind* b = create_var_bind(nullptr);
    b->set_oid(oid("1.3"));
    p->append_var_bind(b);
    IPmsSnmpTarget* t = community_target("public", 0);
    encode_hex(p, t, &r);
    EXPECT_EQ(r, -2) << "a binding without value";
    IPmsSnmpPacket* packet = create_packet(nullptr);
    IPmsByteBlock* block = create_byte_block(nullptr);
    // A fresh packet holding neither a PDU nor a target gives -2.
    EXPECT_EQ(CPmsCodecRegistry::instance()->encode_packet(packet, block, nullptr), -2);
    block->release();
    packet->release();
    p->release();
    t->release();
    usm->release();
}

// Each expected header ends at the 43 tag that begins the time stamp. 1.3.6.1.6.3.1.1.5.3 and "1"
// are refused with -2, and a v2c target is refused with -5.
TEST(Encoder, V1Traps) {
    struct Case {
        const char* trap;
        int32_t version;
        int32_t result;
        const char* header;  // enterprise, agent, generic, specific
    } cases[] = {
        {"1.3.6.1.6.3.1.1.5.0.3", 0, 0, "06082B0601060301010540040000000002010202010043"},
        {"1.3.6.1.4.1.99.0.7", 0, 0, "06062B0601040163400400000000020106020107" "43"},
        {"1.3.6.1.6.3.1.1.5.3", 0, -2, nullptr},
        {"1", 0, -2, nullptr},
        {"1.3.6.1.6.3.1.1.5.0.3", 1, -5, nullptr},
    };
    for (const Case& c : cases) {
        IPmsPdu* p = create_pdu(nullptr);
        p->set_type(PMS_PDU_TRAP);
        p->set_time_stamp(create_value_from_uint32(5, PMS_TIMETICKS, nullptr));
        IPmsValue* trap = create_value(PMS_OID, nullptr);
        trap->set_from_text(c.trap);
        p->set_trap_oid(trap);
        IPmsSnmpTarget* t = community_target("public", c.version);
        int32_t r = 0;
        std::string hex = encode_hex(p, t, &r);
        EXPECT_EQ(r, c.result) << c.trap;
        if (c.header) {
            EXPECT_NE(hex.find(c.header), std::string::npos) << c.trap << " " << hex;
        }
        p->release();
        t->release();
    }
    // A trap with neither a time stamp nor a trap OID gives -2.
    IPmsPdu* p = create_pdu(nullptr);
    p->set_type(PMS_PDU_TRAP);
    IPmsSnmpTarget* t = community_target("public", 0);
    int32_t r = 0;
    encode_hex(p, t, &r);
    EXPECT_EQ(r, -2) << "no time stamp or trap OID";
    p->release();
    t->release();
}

TEST(Encoder, RoundTripsTheCapturedV1Trap) {
    std::vector<uint8_t> wire = fixture("v1_trap_enterprise");
    auto d = decode(wire);
    ASSERT_EQ(d->result, 0);
    d->target->set_max_size(1400);
    std::string hex = encode_hex(d->pdu, d->target);
    // Our agent-addr is always 0.0.0.0; snmptrap sent 127.0.0.1.
    std::string expected = to_hex(wire.data(), wire.size());
    // Twelve hex digits (tag 40, length 04 and four address bytes) are swapped for the all-zero
    // address.
    size_t at = expected.find("40047F000001");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 12, "400400000000");
    EXPECT_EQ(hex, expected);
}

// ---- decoder

TEST(Decoder, CapturedAnswers) {
    {
        auto d = decode(fixture("v2c_get_syscontact_response"));
        ASSERT_EQ(d->result, 0);
        // Version 1 here is SNMPv2c and 0 in the next block is SNMPv1; a binding without an error
        // has status 0.
        EXPECT_EQ(d->target->get_version(), 1);
        EXPECT_EQ(community_of(d->target), "public");
        EXPECT_EQ(d->pdu->get_type(), PMS_PDU_RESPONSE);
        IPmsVarBindList* l = d->pdu->get_var_bind_list();
        ASSERT_EQ(l->count(), 1u);
        EXPECT_EQ(oid_text(l->get_at(0)->get_oid()), "1.3.6.1.2.1.1.4.0");
        EXPECT_EQ(l->get_at(0)->get_value()->get_type(), PMS_OCTET_STRING);
        EXPECT_EQ(text_of(l->get_at(0)->get_value()), "admin@example.test");
        EXPECT_EQ(l->get_at(0)->get_status(), 0);
    }
    {
        auto d = decode(fixture("v1_get_syscontact_response"));
        ASSERT_EQ(d->result, 0);
        EXPECT_EQ(d->target->get_version(), 0);
        EXPECT_EQ(text_of(d->pdu->get_var_bind_list()->get_at(0)->get_value()), "admin@example.test");
    }
    {
        auto d = decode(fixture("v2c_get_system_response"));
        ASSERT_EQ(d->result, 0);
        IPmsVarBindList* l = d->pdu->get_var_bind_list();
        ASSERT_EQ(l->count(), 6u);
        const char* names[] = {"1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0",
                               "1.3.6.1.2.1.2.1.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.2.0"};
        uint16_t types[] = {PMS_OCTET_STRING, PMS_OCTET_STRING, PMS_OCTET_STRING, PMS_INTEGER, PMS_TIMETICKS, PMS_OID};
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(oid_text(l->get_at(i)->get_oid()), names[i]);
            EXPECT_EQ(l->get_at(i)->get_value()->get_type(), types[i]) << i;
        }
        EXPECT_EQ(text_of(l->get_at(1)->get_value()), "demo-mfp");
        EXPECT_EQ(text_of(l->get_at(2)->get_value()), "Lab 3");
        EXPECT_EQ(text_of(l->get_at(5)->get_value()), "1.3.6.1.4.1.8072.3.2.10");
        EXPECT_GT(l->get_at(3)->get_value()->get_int32(nullptr), 0);
    }
    {
        auto d = decode(fixture("v2c_get_exceptions_response"));
        ASSERT_EQ(d->result, 0);
        IPmsVarBindList* l = d->pdu->get_var_bind_list();
        ASSERT_EQ(l->count(), 2u);
        EXPECT_EQ(l->get_at(0)->get_value()->get_type(), PMS_NO_SUCH_OBJECT);
        EXPECT_EQ(l->get_at(1)->get_value()->get_type(), PMS_NO_SUCH_INSTANCE);
    }
    {
        auto d = decode(fixture("v2c_getnext_end_response"));
        ASSERT_EQ(d->result, 0);
        EXPECT_EQ(d->pdu->get_var_bind_list()->get_at(0)->get_value()->get_type(), PMS_END_OF_MIB_VIEW);
    }
    {
        auto d = decode(fixture("v1_get_nosuchname_response"));
        ASSERT_EQ(d->result, 0);
        EXPECT_EQ(d->pdu->get_error_status(), 2);
        EXPECT_EQ(d->pdu->get_error_index(), 2);
        IPmsVarBindList* l = d->pdu->get_var_bind_list();
        // error-index 2 counts from 1, so binding get_at(1) takes error-status 2 while the other
        // binding gets 100.
        EXPECT_EQ(l->get_at(0)->get_status(), 100);
        EXPECT_EQ(l->get_at(1)->get_status(), 2);
    }
    {
        auto d = decode(fixture("v2c_get_counters_response"));
        ASSERT_EQ(d->result, 0);
        IPmsVarBindList* l = d->pdu->get_var_bind_list();
        ASSERT_EQ(l->count(), 4u);
        EXPECT_EQ(l->get_at(0)->get_value()->get_type(), PMS_COUNTER32);
        EXPECT_EQ(l->get_at(1)->get_value()->get_type(), PMS_COUNTER64);
        EXPECT_EQ(l->get_at(2)->get_value()->get_type(), PMS_GAUGE32);
        // The Gauge32 comes back unsigned, as 10000000.
        EXPECT_EQ(l->get_at(2)->get_value()->get_uint32(nullptr), 10000000u);
        EXPECT_EQ(text_of(l->get_at(3)->get_value()), "127.0.0.1");
    }
}

TEST(Decoder, CapturedV1Traps) {
    auto d = decode(fixture("v1_trap_enterprise"));
    ASSERT_EQ(d->result, 0);
    EXPECT_EQ(d->pdu->get_type(), PMS_PDU_TRAP);
    EXPECT_EQ(text_of(d->pdu->get_trap_oid()), "1.3.6.1.4.1.99.0.5");
    EXPECT_EQ(d->pdu->get_time_stamp()->get_uint32(nullptr), 12345u);
    ASSERT_EQ(d->pdu->get_var_bind_list()->count(), 1u);
    EXPECT_EQ(text_of(d->pdu->get_var_bind_list()->get_at(0)->get_value()), "jam");
    auto c = decode(fixture("v1_trap_coldstart"));
    ASSERT_EQ(c->result, 0);
    EXPECT_EQ(text_of(c->pdu->get_trap_oid()), "1.3.6.1.6.3.1.1.5.0.1");
    EXPECT_EQ(c->pdu->get_time_stamp()->get_uint32(nullptr), 42u);
}

// A v2c trap is refused with -5, not with the -250 of a malformed message.
TEST(Decoder, V2cTrapIsNotDecoded) {
    auto d = decode(fixture("v2c_trap"));
    EXPECT_EQ(d->result, -5);
}

// Every cut, from zero bytes up to one byte short of the whole, gives -250; the capture keeps the
// decoder's error lines out of the real log.
TEST(Decoder, EveryStrictPrefixIsRefused) {
    snmptest::SnmpLogCapture log;
    for (const char* name : {"v2c_get_syscontact_response", "v2c_get_system_response", "v2c_get_counters_response",
                             "v1_trap_enterprise", "v2c_get_exceptions_response"}) {
        std::vector<uint8_t> wire = fixture(name);
        for (size_t n = 0; n < wire.size(); ++n) {
            std::vector<uint8_t> part(wire.begin(), wire.begin() + static_cast<long>(n));
            EXPECT_EQ(decode(part)->result, -250) << name << " cut at " << n;
        }
    }
}

// Extra bytes after the message do not fail the decode; they are dropped with one Info line.
TEST(Decoder, TrailingBytesAreIgnored) {
    snmptest::SnmpLogCapture log;
    std::vector<uint8_t> wire = fixture("v2c_get_syscontact_response");
    wire.insert(wire.end(), {0xDE, 0xAD, 0x00});
    auto d = decode(wire);
    ASSERT_EQ(d->result, 0);
    EXPECT_EQ(text_of(d->pdu->get_var_bind_list()->get_at(0)->get_value()), "admin@example.test");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "received packet is redundancy. be cut down.");
    EXPECT_EQ(log.lines()[0].substr(63, 7), "Info , ");
}

namespace {
// Wraps a PDU body (after the PDU tag) into a v2c message with community "c".
std::string message(const std::string& pdu_hex, int version = 1) {
    // The version and the one-byte community (04 01 63) go before the PDU. The total length is a
    // single hex byte, the short form, which holds only for contents under 128 bytes. Example:
    // message("A000", 3) has 3 + 3 + 2 = 8 content bytes and gives "3008020103040163A000".
    std::vector<uint8_t> pdu = from_hex(pdu_hex);
    std::string inner = "02010" + std::to_string(version) + "040163" + to_hex(pdu.data(), pdu.size());
    std::vector<uint8_t> in = from_hex(inner);
    char len[8];
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(in.size()));
    return std::string("30") + len + inner;
}
std::string with_len(const std::string& tag, const std::string& body) {
    // with_len("30", "0500") gives "30020500". The body may contain spaces, which from_hex skips
    // but which still land in the returned text.
    std::vector<uint8_t> b = from_hex(body);
    char len[8];
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(b.size()));
    return tag + len + body;
}
// A Response with one binding of the given contents.
std::string binding_with(const std::string& inner) {
    // Request-id 1 and zero error-status and error-index, followed by the list holding the one
    // binding.
    return message(with_len("A2", "020101 020100 020100" + with_len("30", with_len("30", inner))));
}
// A Response with one binding whose element after the OID 1.3 is value_hex.
std::string response_with(const std::string& value_hex) { return binding_with("06012B" + value_hex); }
}  // namespace

// A 5-byte IpAddress gives -2 rather than -250. "3010020101" claims 16 bytes but 3 are present; 30
// 80 is an indefinite length, and 85 announces five length bytes. 8F FF FF FF 7F packs 4 + 4·7 =
// 32 one-bits, the largest sub-identifier accepted, while 90 80 80 80 00 needs 33 bits. 84
// 01000000 claims 16777216 bytes. Error-status 13 is 19 and FF is -1.
TEST(Decoder, MalformedMessages) {
    struct Case {
        const char* what;
        std::string hex;
        int32_t result;
        const char* log;  // null: no line
    } cases[] = {
        {"short of its length", "3010020101", -250, "decode error: lack of received packet. can't go on decoding any more."},
        {"not a sequence", "31000000", -250, nullptr},
        {"indefinite length", "3080020101", -250, nullptr},
        {"five length bytes", "30850000000005020101", -250, nullptr},
        {"version 3", message("A000", 3), -250, "decode error: unsupported snmp version."},
        {"unknown pdu tag", message("A900"), -250, "decode error: unknown pdu type."},
        {"pdu length", message("A2" "10" "020101020100020100"), -250, "decode error: pdu length is wrong."},
        {"list length", message(with_len("A2", "020101 020100 020100 3005")), -250, "decode error: length of var bind list is wrong."},
        {"binding length", message(with_len("A2", "020101 020100 020100" + with_len("30", "3006 06012B 0500 0500"))), -250,
         "decode error: length of var bind is wrong."},
        {"error-status 19", message(with_len("A2", "020101 020113 020100 3000")), -250, "decode error: error_status's value is wrong."},
        {"error-status -1", message(with_len("A2", "020101 0201FF 020100 3000")), -250, "decode error: error_status's value is wrong."},
        {"IPv6 tag", response_with("4810FE800000000000000000000000000001"), -250, "decode error: unknown asn type."},
        {"NsapAddress tag", response_with("4500"), -250, "decode error: unknown asn type."},
        {"NULL with content", response_with("050100"), -250, nullptr},
        {"exception with content", response_with("800100"), -250, nullptr},
        {"IpAddress of 5 bytes", response_with("40050A00000001"), -2, nullptr},
        {"Gauge32 of 5 bytes, first not zero", response_with("42050100000000"), -250, nullptr},
        {"oid ends inside a sub-identifier", message(with_len("A2", "020101 020100 020100" + with_len("30", with_len("30", "060181")))),
         -250, "decode error. oid format is wrong."},
        {"oid sub-identifier runs past its length", binding_with("060181 0500"), -250, nullptr},
        {"sub-identifier beyond 32 bits", binding_with("06062B9080808000 0500"), -250, nullptr},
        {"largest 32-bit sub-identifier", binding_with("06062B8FFFFFFF7F 0500"), 0, nullptr},
        {"oid claiming 16 MiB", binding_with("068401000000 2B06"), -250, "decode error. oid format is wrong."},
        {"counter64 cut short", message(with_len("A2", "020101 020100 020100" + with_len("30", with_len("30", "06012B 4609 0000")))),
         -250, "decode error: counter64 format is wrong."},
        {"generic trap 7", message(with_len("A4", "06012B 400400000000 020107 020100 430100 3000"), 0), -250,
         "decode error: generic trap No. > 6. "},
        {"generic trap -1", message(with_len("A4", "06012B 400400000000 0201FF 020100 430100 3000"), 0), -250,
         "decode error: generic trap No. > 6. "},
        {"SNMPv2 trap", message(with_len("A7", "020101 020100 020100 3000")), -5, nullptr},
    };
    // Each case gets its own capture, so only its own log lines are counted; a null log means no
    // line at all.
    for (const Case& c : cases) {
        snmptest::SnmpLogCapture log;
        auto d = decode(from_hex(c.hex));
        EXPECT_EQ(d->result, c.result) << c.what << ": " << c.hex;
        std::vector<std::string> m = log.messages();
        if (c.log) {
            ASSERT_EQ(m.size(), 1u) << c.what;
            EXPECT_EQ(m[0], c.log) << c.what;
            EXPECT_EQ(log.lines()[0].substr(63, 7), "Error, ") << c.what;
        } else {
            EXPECT_TRUE(m.empty()) << c.what << ": " << (m.empty() ? "" : m[0]);
        }
    }
}

// Kind -1 with no target in the packet gives -2 and one log line, and kind 1 also gives -2. A
// packet holding a USM target and decoded with kind -1 gives -5.
TEST(Decoder, NoTargetAndNoKind) {
    snmptest::SnmpLogCapture log;
    auto d = decode(fixture("v2c_get_syscontact_response"), -1);
    EXPECT_EQ(d->result, -2);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "decode error: unknown translate type.");
    EXPECT_EQ(decode(fixture("v2c_get_syscontact_response"), 1)->result, -2);
    IPmsSnmpPacket* packet = create_packet(nullptr);
    packet->set_target(create_usm_target(nullptr));
    std::vector<uint8_t> wire = fixture("v2c_get_syscontact_response");
    IPmsByteBlock* block = borrow(wire);
    EXPECT_EQ(CPmsCodecRegistry::instance()->decode_packet(block, packet, -1), -5);
    block->release();
    packet->release();
}

// INTEGER keeps only its last four bytes, so 0304050A gives 50595082. Counter32 FF is
// sign-extended to 4294967295. Counter64 keeps the last eight of ten bytes: 0102030400000001 =
// 72623859706101761. OID byte 00 gives 0.0, 50 gives 80, and 5A = 90 splits as 2.10.
TEST(Decoder, ValueContents) {
    struct Case {
        std::string value;
        uint16_t type;
        const char* text;
    } cases[] = {
        {"0204FFFFFFFF", PMS_INTEGER, "-1"},
        {"020100", PMS_INTEGER, "0"},
        {"0200", PMS_INTEGER, "0"},
        {"020601020304050A", PMS_INTEGER, "50595082"},  // only the last four bytes count
        {"420500FFFFFFFF", PMS_GAUGE32, "4294967295"},
        {"4101FF", PMS_COUNTER32, "4294967295"},  // sign extension
        {"46050100000000", PMS_COUNTER64, "4294967296"},
        {"4603010000", PMS_COUNTER64, "65536"},
        {"460A11220102030400000001", PMS_COUNTER64, "72623859706101761"},
        {"06032B0601", PMS_OID, "1.3.6.1"},
        {"0600", PMS_OID, ""},
        {"06020050", PMS_OID, "0.0.80"},
        {"0601", PMS_OID, nullptr},
        {"06015A", PMS_OID, "2.10"},
        {"44026162", PMS_OPAQUE, "ab"},
        {"0400", PMS_OCTET_STRING, ""},
    };
    for (const Case& c : cases) {
        // A case without text, such as 0601, is skipped and never decoded.
        if (!c.text) continue;
        auto d = decode(from_hex(response_with(c.value)));
        ASSERT_EQ(d->result, 0) << c.value;
        IPmsValue* v = d->pdu->get_var_bind_list()->get_at(0)->get_value();
        EXPECT_EQ(v->get_type(), c.type) << c.value;
        EXPECT_EQ(text_of(v), c.text) << c.value;
    }
}

TEST(Decoder, ReusesTheRequestBindings) {
    // Request of three bindings; the answer has two, then four.
    IPmsPdu* request = create_pdu(nullptr);
    for (const char* o : {"1.3.1", "1.3.2", "1.3.3"}) request->add_var_bind(oid(o), nullptr);
    IPmsVarBind* first = request->get_var_bind_list()->get_at(0);
    IPmsSnmpTarget* target = community_target("c", 1);
    std::string two = message(with_len("A2", "020107 020100 020100" + with_len("30", "3006 06022B09 0500" "3007 06022B0A 0201 05")));
    std::vector<uint8_t> bytes = from_hex(two);
    IPmsByteBlock* block = borrow(bytes);
    // The two-binding answer reuses the request's first two binding objects in order, overwrites
    // their OIDs and values, removes the third and sets request-id 7.
    EXPECT_EQ(CPmsCodecRegistry::instance()->decode(block, request, target, -1), 0);
    block->release();
    ASSERT_EQ(request->get_var_bind_list()->count(), 2u);
    EXPECT_EQ(request->get_var_bind_list()->get_at(0), first) << "bindings are reused in order";
    EXPECT_EQ(oid_text(first->get_oid()), "1.3.9");
    EXPECT_EQ(request->get_var_bind_list()->get_at(1)->get_value()->get_int32(nullptr), 5);
    EXPECT_EQ(request->get_request_id(), 7);
    std::string four = message(with_len("A2", "020108 020102 020102" +
                                                  with_len("30", "3006 06022B01 0500 3006 06022B02 0500 3006 06022B03 0500 3006 06022B04 0500")));
    bytes = from_hex(four);
    block = borrow(bytes);
    // Now the list grows to four. error-index 2 gives get_at(1) status 2 and the other bindings
    // 100, as in the captured noSuchName answer.
    EXPECT_EQ(CPmsCodecRegistry::instance()->decode(block, request, target, -1), 0);
    block->release();
    IPmsVarBindList* l = request->get_var_bind_list();
    ASSERT_EQ(l->count(), 4u);
    EXPECT_EQ(l->get_at(0)->get_status(), 100);
    EXPECT_EQ(l->get_at(1)->get_status(), 2);
    EXPECT_EQ(l->get_at(3)->get_status(), 100);
    EXPECT_EQ(community_of(target), "c");
    request->release();
    target->release();
}

TEST(Decoder, CommunityEndsAtZeroByte) {
    // The community's five bytes stop at the 00, so it reads "ab". b[1] is recomputed from the
    // real size so the outer length matches. The missing binding list then fails with -250, after
    // the community has already been set.
    std::string hex = "3015 020101 0405 61620063 64 A209 020101 020100 020100";
    std::vector<uint8_t> b = from_hex(hex);
    b[1] = static_cast<uint8_t>(b.size() - 2);
    auto d = decode(b);
    ASSERT_EQ(d->result, -250) << "no binding list";
    EXPECT_EQ(community_of(d->target), "ab");
}
