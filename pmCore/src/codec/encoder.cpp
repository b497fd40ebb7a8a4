// CPmsTransStreamEncoder: SNMPv1/v2c messages in BER, written backwards in one pass.
#include <new>
#include <vector>

#include "pmc_log.h"
#include "trans_stream.h"

namespace {
// Dotted prefix that v1_trap_header compares with the trap OID after its last two sub-identifiers
// are cut off; on a match the trap is sent as a generic trap rather than an enterprise-specific
// one.
constexpr const char* kGenericTrapPrefix = "1.3.6.1.6.3.1.1.5";
}

// Clears writer_ so no pointer to the stack writer of a finished message survives; the object is
// deleted only when bit 0 of flags is set, which release() always passes.
void CPmsTransStreamEncoder::destroy(uint32_t flags) {
    writer_ = nullptr;
    if (flags & 1) delete this;
}

// The writer fills the block from its end toward its start, so the PDU is encoded first and the
// header that precedes it second. The whole message is then closed with its SEQUENCE length and
// tag. Returns -2 for a missing packet, block, target or PDU, -3 when the block cannot be
// allocated, and -211 when the message does not fit.
int32_t CPmsTransStreamEncoder::message(IPmsSnmpPacket* packet) {
    if (!packet || !block_) return -2;
    IPmsSnmpTarget* target = packet->get_target();
    IPmsPdu* p = packet->get_pdu();
    if (!target || !p) return -2;
    version_ = target->get_version();
    // Reset so that bindings_written() reports this message alone, also when it fails partway.
    bindings_written_ = 0;
    // The block is sized to the target's maximum message size, and any earlier area in the block
    // is freed first.
    if (!block_->allocate(target->get_max_size())) return -3;
    CPmsBerWriter writer(block_->base(), block_->size());
    // writer_ points at a local object, so it is cleared again before every return below.
    writer_ = &writer;
    int32_t r = pdu(p);
    // Runs only after the PDU is in place, so the header the target writes through this encoder
    // lands in front of it.
    if (r == 0) r = target->accept(this);
    if (r == 0) {
        // At this point written() covers header plus PDU, which is exactly the contents of the
        // outer SEQUENCE.
        writer_->put_length(writer_->written());
        writer_->put_byte(0x30);
        // A single check is enough here because the writer's overflow flag stays set once any
        // earlier write ran past the start of the block.
        if (writer_->overflow())
            r = -211;
        else
            block_->set_data_start(writer_->position());
    }
    writer_ = nullptr;
    return r;
}

// Writes in reverse: the community as an OCTET STRING (bytes, then length, then tag 0x04), then
// the version INTEGER in front of it. A missing community part or a null community gives a
// zero-length string.
int32_t CPmsTransStreamEncoder::community_header(IPmsSnmpTarget* target) {
    if (!writer_ || !target) return -2;
    IPmsCommunityPart* part = pms_community_part(target);
    const char* community = part ? part->get_community() : nullptr;
    if (!community) community = "";
    uint32_t n = static_cast<uint32_t>(std::strlen(community));
    writer_->put(reinterpret_cast<const uint8_t*>(community), n);
    writer_->put_length(n);
    writer_->put_byte(0x04);
    write_integer(target->get_version());
    return overflowed();
}

// Returns -2 for a type outside the range or equal to 7. The tag is 0xA0 plus the type, so a type
// value of 4 gives tag 0xA4.
int32_t CPmsTransStreamEncoder::pdu(IPmsPdu* p) {
    // A type outside the table has no tag of its own.
    int32_t type = p->get_type();
    if (type < PMS_PDU_GET || type > PMS_PDU_REPORT || type == 7) return -2;
    IPmsVarBindList* list = p->get_var_bind_list();
    // A PDU without a list gets a new empty list attached, so it still encodes an empty SEQUENCE;
    // the error from creating it is passed back unchanged.
    if (!list) {
        int32_t e = 0;
        list = create_var_bind_list(&e);
        if (!list) return e;
        p->set_var_bind_list(list);
    }
    // Taken before the bindings, so the length written below spans the bindings and the header
    // written after them.
    uint64_t start = writer_->written();
    int32_t r = var_bind_list(list);
    if (r != 0) return r;
    // Traps under any version other than v1 go to v2_trap_header, which returns -5.
    if (type == PMS_PDU_TRAP)
        r = version_ == PMS_SNMP_V1 ? v1_trap_header(p) : v2_trap_header(p);
    else
        r = request_header(p);
    if (r != 0) return r;
    writer_->put_length(writer_->written() - start);
    writer_->put_byte(static_cast<uint8_t>(0xA0 + type));
    return overflowed();
}

// Bindings are written from last to first so that, read forward, they appear in list order.
// bindings_written_ counts how many from the end of the list are already encoded; with n = 3 it
// becomes 1 after index 2 and 3 after index 0.
int32_t CPmsTransStreamEncoder::var_bind_list(IPmsVarBindList* list) {
    uint64_t start = writer_->written();
    uint32_t n = list->count();
    for (uint32_t i = n; i > 0; --i) {
        int32_t r = var_bind(list->get_at(i - 1));
        if (r != 0) return r;
        bindings_written_ = n - i + 1;
    }
    writer_->put_length(writer_->written() - start);
    writer_->put_byte(0x30);
    return overflowed();
}

// Returns -2 when the binding, its OID or its value is missing. The value is written before the
// OID because the output is built backwards.
int32_t CPmsTransStreamEncoder::var_bind(IPmsVarBind* binding) {
    if (!binding || !binding->get_oid() || !binding->get_value()) return -2;
    uint64_t start = writer_->written();
    int32_t r = binding->get_value()->accept(this);
    if (r != 0) return r;
    r = visit_oid(pms_value_of(binding->get_oid()));
    if (r != 0) return r;
    writer_->put_length(writer_->written() - start);
    writer_->put_byte(0x30);
    return overflowed();
}

// Reverse order puts request-id, error-status and error-index in that order in the output.
// Overflow is not checked here; pdu() checks it after the header.
int32_t CPmsTransStreamEncoder::request_header(IPmsPdu* p) {
    write_integer(p->get_error_index());
    write_integer(p->get_error_status());
    write_integer(p->get_request_id());
    return 0;
}

// The trap OID is cloned so cutting sub-identifiers does not change the PDU's own OID. The
// second-to-last sub-identifier must be 0, and at least two must exist; otherwise -2. The last
// one, n, becomes the specific code. If what remains equals kGenericTrapPrefix, generic is n - 1
// and specific is 0. For an OID ending in .0.3, a matching prefix gives generic 2 and specific 0,
// and any other prefix gives generic 6 and specific 3.
int32_t CPmsTransStreamEncoder::v1_trap_header(IPmsPdu* p) {
    IPmsValue* stamp = p->get_time_stamp();
    IPmsValue* trap = p->get_trap_oid();
    if (!stamp || !trap || !trap->as_oid()) return -2;
    int32_t e = 0;
    IPmsOid* work = trap->as_oid()->clone(&e);
    if (!work) return e;
    IPmsValue* wv = pms_value_of(work);
    uint32_t count = wv->get_length();
    int32_t r = 0;
    if (count < 2 || wv->get_element(count - 2, nullptr) != 0) r = -2;
    if (r == 0) {
        uint32_t n = wv->get_element(count - 1, nullptr);
        // Removes from index count - 2 on, leaving the enterprise OID that is written last below.
        work->remove(count - 2, -1);
        int32_t generic = 6;
        int32_t specific = static_cast<int32_t>(n);
        if (work->compare_text(kGenericTrapPrefix, nullptr) == 0) {
            generic = static_cast<int32_t>(n) - 1;
            specific = 0;
        }
        // Backwards: time-stamp, specific, generic, agent-addr, enterprise.
        r = write_unsigned_value(stamp);
        if (r == 0) {
            write_integer(specific);
            write_integer(generic);
            // The agent address is always four zero bytes under tag 0x40.
            static const uint8_t any[4] = {0, 0, 0, 0};
            writer_->put(any, 4);
            writer_->put_length(4);
            writer_->put_byte(0x40);
            r = visit_oid(wv);
        }
    }
    // Releases the clone on every path once cloning succeeded.
    wv->release();
    return r;
}

// ---- values

void CPmsTransStreamEncoder::write_integer(int32_t value) {
    // Uses the fewest two's-complement bytes that keep the sign. For example, 200 needs 2 bytes
    // (0x00 0xC8), and -1 needs 1 byte (0xFF). The contents are followed by a one-byte length and
    // tag 0x02, so last_length_ is n + 2.
    uint8_t bytes[4];
    uint32_t n;
    if (value >= -128 && value <= 127)
        n = 1;
    else if (value >= -32768 && value <= 32767)
        n = 2;
    else if (value >= -8388608 && value <= 8388607)
        n = 3;
    else
        n = 4;
    uint32_t u = static_cast<uint32_t>(value);
    for (uint32_t i = 0; i < n; ++i) bytes[n - 1 - i] = static_cast<uint8_t>(u >> (8 * i));
    writer_->put(bytes, n);
    writer_->put_byte(static_cast<uint8_t>(n));
    writer_->put_byte(0x02);
    last_length_ = n + 2;
}

void CPmsTransStreamEncoder::write_unsigned(uint8_t tag, uint32_t value) {
    uint8_t bytes[5];
    // A value with its top bit set in the chosen width needs one more byte so it is not read as
    // negative. For example, 0x80 becomes 0x00 0x80, and 0x80000000 becomes five bytes led by 0
    // (the i < 4 test supplies that zero byte).
    uint32_t n = value < 0x80u ? 1 : value < 0x8000u ? 2 : value < 0x800000u ? 3 : value < 0x80000000u ? 4 : 5;
    for (uint32_t i = 0; i < n; ++i) bytes[n - 1 - i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
    writer_->put(bytes, n);
    writer_->put_byte(static_cast<uint8_t>(n));
    writer_->put_byte(tag);
    last_length_ = n + 2;
}

int32_t CPmsTransStreamEncoder::write_unsigned_value(IPmsValue* v) {
    // The tag is the value's type truncated to a byte; the error out-parameter of get_uint32 is
    // not used.
    write_unsigned(static_cast<uint8_t>(v->get_type()), v->get_uint32(nullptr));
    return 0;
}

int32_t CPmsTransStreamEncoder::visit_integer(IPmsValue* v) {
    write_integer(v->get_int32(nullptr));
    return 0;
}

int32_t CPmsTransStreamEncoder::visit_null(IPmsValue*) {
    // NULL has no contents: a zero length and tag 0x05.
    writer_->put_byte(0);
    writer_->put_byte(0x05);
    last_length_ = 2;
    return 0;
}

// Exception values are written as zero-length elements tagged with the value's own type.
int32_t CPmsTransStreamEncoder::visit_exception(IPmsValue* v) {
    writer_->put_byte(0);
    writer_->put_byte(static_cast<uint8_t>(v->get_type()));
    last_length_ = 2;
    return 0;
}

// A value with no raw bytes is written as a zero-length string. last_length_ includes the tag and
// length bytes, and the length can take more than one byte here.
int32_t CPmsTransStreamEncoder::visit_octet_string(IPmsValue* v) {
    uint32_t n = 0;
    const uint8_t* bytes = v->get_raw(&n, nullptr);
    uint64_t start = writer_->written();
    writer_->put(bytes, bytes ? n : 0);
    writer_->put_length(bytes ? n : 0);
    writer_->put_byte(static_cast<uint8_t>(v->get_type()));
    last_length_ = writer_->written() - start;
    return 0;
}

// With a zero high word, the value is the plain unsigned encoding of the low word under the
// Counter64 tag. Otherwise the high word is encoded minimally (with a leading 0 if its top bit is
// set), followed by all four bytes of the low word. For example, high 1 and low 0 give 01 00 00 00
// 00, a length of 5 and last_length_ 7.
int32_t CPmsTransStreamEncoder::visit_counter64(IPmsValue* v) {
    uint32_t high = v->get_high32(nullptr);
    uint32_t low = v->get_low32(nullptr);
    if (high == 0) {
        write_unsigned(PMS_COUNTER64, low);
        return 0;
    }
    uint8_t bytes[9];
    uint32_t hn = high < 0x80u ? 1 : high < 0x8000u ? 2 : high < 0x800000u ? 3 : high < 0x80000000u ? 4 : 5;
    for (uint32_t i = 0; i < hn; ++i) bytes[hn - 1 - i] = i < 4 ? static_cast<uint8_t>(high >> (8 * i)) : 0;
    for (uint32_t i = 0; i < 4; ++i) bytes[hn + 3 - i] = static_cast<uint8_t>(low >> (8 * i));
    writer_->put(bytes, hn + 4);
    writer_->put_byte(static_cast<uint8_t>(hn + 4));
    writer_->put_byte(PMS_COUNTER64);
    last_length_ = hn + 6;
    return 0;
}

// OID values are held as dotted text, which write_oid_text converts to BER sub-identifiers.
int32_t CPmsTransStreamEncoder::visit_oid(IPmsValue* v) {
    uint32_t length = 0;
    const uint8_t* text = v->get_raw(&length, nullptr);
    return write_oid_text(reinterpret_cast<const char*>(text), text ? length : 0);
}

namespace {

// The sub-identifier of one dot-separated field: its leading digit run.
inline uint32_t field_value(const char* p, const char* end) {
    // Stops at the first non-digit, so "12a" gives 12 and an empty field gives 0. Values above 32
    // bits wrap.
    uint32_t v = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    return v;
}

// Base-128, written backwards: the low seven bits go last without the continuation bit. For
// example, 300 gives 0x82 0x2C.
inline uint8_t* put_subid(uint8_t* o, uint64_t v) {
    *--o = static_cast<uint8_t>(v & 0x7F);
    while (v >>= 7) *--o = static_cast<uint8_t>(0x80 | (v & 0x7F));
    return o;
}

}  // namespace

// The first two fields are merged as first * 40 + second, so "1.3.6" gives contents 0x2B 0x06.
// Empty text gives a zero-length OID, while text with no dot logs an error and returns -2.
int32_t CPmsTransStreamEncoder::write_oid_text(const char* text, uint32_t length) {
    const char* end = text + length;
    const char* dot1 = text;
    while (dot1 < end && *dot1 != '.') ++dot1;
    if (dot1 == end) dot1 = nullptr;
    if (length && !dot1) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "encode error:oid size is 1.");
        return -2;
    }
    // Contents are built backwards in a local buffer: no field needs more bytes than
    // its characters and its dot, plus one.
    uint8_t small[512];
    std::vector<uint8_t> large;
    size_t room = 2 * static_cast<size_t>(length) + 8;
    // The stack buffer is used whenever the estimated room fits, and then all 512 bytes count as
    // room.
    uint8_t* buf = small;
    if (room > sizeof small) {
        large.resize(room);
        buf = large.data();
    } else {
        room = sizeof small;
    }
    // o starts one past the end of the buffer and moves down as sub-identifiers are prepended.
    uint8_t* o = buf + room;
    if (length) {
        const char* second = dot1 + 1;
        const char* dot2 = second;
        while (dot2 < end && *dot2 != '.') ++dot2;
        if (dot2 == end) dot2 = nullptr;
        if (dot2) {
            // Fields after the second, from the last one back; digits are summed from the
            // right, which gives the same 32 bits as reading them from the left.
            const char* fe = end;
            uint32_t v = 0, place = 1;
            bool digits_only = true;
            for (const char* q = end; q > dot2;) {
                char c = *--q;
                if (c == '.') {
                    // A field containing a non-digit is re-read from the left by field_value,
                    // which keeps only its leading digits. For "12a3" that gives 12, not the
                    // right-summed 123.
                    o = put_subid(o, digits_only ? v : field_value(q + 1, fe));
                    fe = q;
                    v = 0;
                    place = 1;
                    digits_only = true;
                } else if (static_cast<unsigned>(c - '0') < 10) {
                    v += static_cast<uint32_t>(c - '0') * place;
                    place *= 10;
                } else {
                    digits_only = false;
                }
            }
        }
        uint64_t first = field_value(text, dot1);
        // When there is no second dot, the second field runs to the end of the text.
        uint64_t two = first * 40 + field_value(second, dot2 ? dot2 : end);
        o = put_subid(o, two);
    }
    // The bytes used are those from o to the end of the buffer.
    uint32_t n = static_cast<uint32_t>(buf + room - o);
    uint64_t start = writer_->written();
    writer_->put(o, n);
    writer_->put_length(n);
    writer_->put_byte(0x06);
    last_length_ = writer_->written() - start;
    return 0;
}
