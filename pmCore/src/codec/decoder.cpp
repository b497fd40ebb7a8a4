// CPmsTransStreamDecoder: SNMPv1/v2c messages from BER; every length must match its contents.
#include <new>

#include "pmc_log.h"
#include "trans_stream.h"

namespace {

// Logs the text as an error and returns -250, the result shared by every decode failure in this
// file.
int32_t fail(const char* text) {
    pmc_snmp_log().log(PMC_LOG_ERROR, "%s", text);
    return -250;
}

// Exactly the value tags a binding may carry here; 0x48 (PMS_IPV6_ADDRESS) is not among them, so
// var_bind reports it as an unknown type.
bool known_value_tag(uint8_t tag) {
    switch (tag) {
        case 0x02: case 0x04: case 0x05: case 0x06: case 0x40: case 0x41: case 0x42:
        case 0x43: case 0x44: case 0x46: case 0x80: case 0x81: case 0x82: return true;
        default: return false;
    }
}

// Both 0xA4 and 0xA7 map to PMS_PDU_TRAP; pdu then chooses the v1 or v2 trap header from the
// message version.
int32_t pdu_type_of(uint8_t tag) {
    switch (tag) {
        case 0xA0: return PMS_PDU_GET;
        case 0xA1: return PMS_PDU_GETNEXT;
        case 0xA2: return PMS_PDU_RESPONSE;
        case 0xA3: return PMS_PDU_SET;
        case 0xA4: return PMS_PDU_TRAP;
        case 0xA5: return PMS_PDU_GETBULK;
        case 0xA6: return PMS_PDU_INFORM;
        case 0xA7: return PMS_PDU_TRAP;
        case 0xA8: return PMS_PDU_REPORT;
        default: return PMS_PDU_UNSET;
    }
}

// Room for the dotted text that n content bytes can give: at most n + 1 sub-identifiers
// of up to ten digits and a dot each. n is what the message really holds, never the
// length it claims.
class OidText {
public:
    // For example 3 content bytes need (3 + 1) * 11 + 1 = 45 bytes and use small_; 46 bytes would
    // need 518, so those go to the heap. A failed allocation leaves data_ null, and read_oid
    // answers -3.
    explicit OidText(uint32_t content_bytes) {
        uint64_t need = (static_cast<uint64_t>(content_bytes) + 1) * 11 + 1;
        if (need > sizeof small_) data_ = new (std::nothrow) char[need];
    }
    OidText(const OidText&) = delete;
    OidText& operator=(const OidText&) = delete;
    ~OidText() {
        // Only heap storage is freed; small_ is part of the object.
        if (data_ != small_) delete[] data_;
    }
    // Null when the heap allocation failed.
    char* data() const { return data_; }

private:
    char small_[512];
    char* data_ = small_;
};

// Writes value in decimal at p and returns the end.
inline char* put_decimal(char* p, uint32_t value) {
    // Short paths for the common one- and two-digit values; for example 7 writes "7" and 42 writes
    // "42".
    if (value < 10) {
        *p = static_cast<char>('0' + value);
        return p + 1;
    }
    if (value < 100) {
        p[0] = static_cast<char>('0' + value / 10);
        p[1] = static_cast<char>('0' + value % 10);
        return p + 2;
    }
    // Ten digits hold any 32-bit value; the digits are gathered in reverse order and copied back,
    // so 1234 goes into tmp as "4321" and is written as "1234".
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *p++ = tmp[--n];
    return p;
}

}  // namespace

// Bit 1 of flags deletes the decoder; without it the decoder only forgets the reader and can be
// used again.
void CPmsTransStreamDecoder::destroy(uint32_t flags) {
    reader_ = nullptr;
    if (flags & 1) delete this;
}

// The BER reader lives on this stack frame, and reader_ points to it only for the length of the
// call.
int32_t CPmsTransStreamDecoder::message(IPmsSnmpPacket* packet) {
    if (!packet || !block_) return -2;
    const uint8_t* start = block_->data_start();
    size_t available = start ? block_->remaining() : 0;
    CPmsBerReader reader(start, available);
    reader_ = &reader;
    // The lambda sends every early return through the reset of reader_ below, so no path leaves it
    // pointing at the dead local reader.
    int32_t r = [&]() -> int32_t {
        uint32_t length = 0;
        int32_t e = reader_->read_tag_length(0x30, &length);
        if (e != 0) return e;
        // For example a sequence length of 40 after a 2-byte header gives 42; with 50 bytes
        // available the last 8 are cut off, and with 30 available decoding fails.
        uint64_t total = static_cast<uint64_t>(length) + reader_->position();
        if (total < available) {
            pmc_snmp_log().log(PMC_LOG_INFO, "received packet is redundancy. be cut down.");
            reader_->set_end(static_cast<size_t>(total));
        } else if (total > available) {
            return fail("decode error: lack of received packet. can't go on decoding any more.");
        }
        // A target already on the packet is reused; otherwise one of target_kind_ is made, and -1
        // means no kind is known.
        IPmsSnmpTarget* target = packet->get_target();
        if (!target) {
            if (target_kind_ == -1) {
                pmc_snmp_log().log(PMC_LOG_ERROR, "decode error: unknown translate type.");
                return -2;
            }
            target = create_target_of_kind(target_kind_, &e);
            if (!target) return e;
            packet->set_target(target);
        }
        IPmsPdu* p = packet->get_pdu();
        if (!p) {
            p = create_pdu(&e);
            if (!p) return e;
            packet->set_pdu(p);
        }
        // The target's accept is given this decoder before the PDU is read, and any nonzero result
        // ends decoding.
        e = target->accept(this);
        if (e != 0) return e;
        return pdu(p);
    }();
    // Cleared after the call so that no later call sees the local reader.
    reader_ = nullptr;
    return r;
}

// Reads the tag and length, then exactly that many content bytes as the integer.
int32_t CPmsTransStreamDecoder::read_int(uint8_t tag, uint32_t* value) {
    uint32_t n = 0;
    int32_t e = reader_->read_tag_length(tag, &n);
    if (e != 0) return e;
    return reader_->read_integer_contents(n, value);
}

int32_t CPmsTransStreamDecoder::community_header(IPmsSnmpTarget* target) {
    if (!reader_ || !target) return -2;
    uint32_t version = 0;
    // Only versions 0 and 1 are accepted; version_ decides later which trap header pdu reads.
    int32_t e = read_int(0x02, &version);
    if (e != 0) return e;
    if (version != 0 && version != 1) return fail("decode error: unsupported snmp version.");
    version_ = static_cast<int32_t>(version);
    target->set_version(version_);
    uint32_t n = 0;
    if ((e = reader_->read_tag_length(0x04, &n)) != 0) return e;
    const uint8_t* bytes = reader_->take(n);
    if (!bytes) return -250;
    // The community is text: it ends at its first zero byte.
    const void* zero = std::memchr(bytes, 0, n);
    // For example the bytes "pub", 0, "x" with n = 5 give len = 3 and the community "pub".
    uint32_t len = zero ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - bytes) : n;
    char small[128];
    // Communities shorter than 128 bytes use the stack; longer ones get len + 1 heap bytes for the
    // closing zero.
    char* text = len < sizeof small ? small : new (std::nothrow) char[static_cast<size_t>(len) + 1];
    if (!text) return -3;
    std::memcpy(text, bytes, len);
    text[len] = 0;
    IPmsCommunityPart* part = pms_community_part(target);
    // The text is freed right after this call, so set_community must not keep the pointer.
    e = part ? part->set_community(text) : -2;
    if (text != small) delete[] text;
    return e;
}

int32_t CPmsTransStreamDecoder::pdu(IPmsPdu* p) {
    uint8_t tag = 0;
    if (!reader_->read_byte(&tag)) return -250;
    int32_t type = pdu_type_of(tag);
    p->set_type(type);
    if (type == PMS_PDU_UNSET) return fail("decode error: unknown pdu type.");
    uint32_t length = 0;
    int32_t e = reader_->read_length(&length);
    if (e != 0) return e;
    // The PDU must fill the message exactly to its end; a single spare or missing byte fails.
    if (reader_->end() - reader_->position() != length) return fail("decode error: pdu length is wrong.");
    if (type == PMS_PDU_TRAP)
        e = version_ == PMS_SNMP_V1 ? v1_trap_header(p) : v2_trap_header(p);
    else
        e = request_header(p);
    // With header_only_ set, decoding stops after the header and the bindings are left as they
    // were.
    if (e != 0 || header_only_) return e;
    IPmsVarBindList* list = p->get_var_bind_list();
    if (!list) {
        list = create_var_bind_list(&e);
        if (!list) return e;
        p->set_var_bind_list(list);
    }
    e = var_bind_list(list);
    if (e != 0) return e;
    // A trap carries no error status; for a response with nonzero status, the error is marked on
    // the list using the error index.
    if (type != PMS_PDU_TRAP && p->get_error_status() != 0)
        list->mark_error(p->get_error_status(), p->get_error_index());
    else
        list->set_all_status(0);
    return 0;
}

int32_t CPmsTransStreamDecoder::request_header(IPmsPdu* p) {
    uint32_t id = 0, status = 0, index = 0;
    int32_t e = read_int(0x02, &id);
    if (e != 0) return e;
    p->set_request_id(static_cast<int32_t>(id));
    if ((e = read_int(0x02, &status)) != 0) return e;
    // The cast catches values of 2^31 and above, which become negative; only statuses 0 to 18
    // pass.
    if (static_cast<int32_t>(status) < 0 || status > 18) return fail("decode error: error_status's value is wrong.");
    p->set_error_status(static_cast<int32_t>(status));
    if ((e = read_int(0x02, &index)) != 0) return e;
    p->set_error_index(static_cast<int32_t>(index));
    return 0;
}

// An existing trap OID is reused and filled in place.
int32_t CPmsTransStreamDecoder::v1_trap_header(IPmsPdu* p) {
    int32_t e = 0;
    IPmsValue* trap = p->get_trap_oid();
    if (!trap) {
        trap = create_value(PMS_OID, &e);
        if (!trap) return e;
        p->set_trap_oid(trap);
    }
    if ((e = visit_oid(trap)) != 0) return e;
    // The agent address is read into a local object only to check it and move past it; it is not
    // stored on the PDU.
    CPmsIpAddress agent;
    agent.init_storage();
    if ((e = visit_octet_string(&agent)) != 0) return e;
    uint32_t generic = 0, specific = 0;
    if ((e = read_int(0x02, &generic)) != 0) return e;
    if ((e = read_int(0x02, &specific)) != 0) return e;
    IPmsOid* oid = trap->as_oid();
    // Read as signed, so a value of 2^31 or more becomes negative and falls through to the failure
    // branch.
    int32_t g = static_cast<int32_t>(generic);
    // Generic 6 makes the identifier enterprise.0.specific; for example enterprise 1.3.6.1.4.1.9
    // with specific 5 becomes 1.3.6.1.4.1.9.0.5.
    if (g == 6) {
        oid->append_number(0);
        oid->append_number(specific);
    } else if (g >= 0 && g <= 5) {
        trap->set_from_text("1.3.6.1.6.3.1.1.5.0");
        oid->append_number(generic + 1);
    } else {
        return fail("decode error: generic trap No. > 6. ");
    }
    IPmsValue* stamp = p->get_time_stamp();
    if (!stamp) {
        stamp = create_value(PMS_TIMETICKS, &e);
        if (!stamp) return e;
        p->set_time_stamp(stamp);
    }
    // The time stamp is read with the TimeTicks tag, taken from the value's own type.
    return read_unsigned(stamp);
}

int32_t CPmsTransStreamDecoder::var_bind_list(IPmsVarBindList* list) {
    uint32_t length = 0;
    int32_t e = reader_->read_tag_length(0x30, &length);
    if (e != 0) return e;
    // The list must fill the rest of the PDU exactly.
    if (reader_->end() - reader_->position() != length) return fail("decode error: length of var bind list is wrong.");
    uint32_t j = 0;
    // Bindings already in the list are reused by position, and new ones are appended when the
    // answer has more.
    while (reader_->position() < reader_->end()) {
        IPmsVarBind* b = list->get_at(j);
        if (!b) {
            b = create_var_bind(&e);
            if (!b) return e;
            // A binding the list did not accept is released here, because nothing else holds it.
            if ((e = list->append(b)) != 0) {
                b->release();
                return e;
            }
        }
        if ((e = var_bind(b)) != 0) return e;
        ++j;
    }
    // Bindings of the request beyond the answer's are dropped.
    for (uint32_t n = list->count(); n > j; --n) list->remove_at(n - 1, nullptr);
    return 0;
}

int32_t CPmsTransStreamDecoder::var_bind(IPmsVarBind* b) {
    uint32_t length = 0;
    int32_t e = reader_->read_tag_length(0x30, &length);
    if (e != 0) return e;
    // Taken after the sequence header, so the check at the end compares only the binding's
    // contents with length.
    size_t begin = reader_->position();
    IPmsOid* oid = b->get_oid();
    if (!oid) {
        oid = create_oid(&e);
        if (!oid) return e;
        b->set_oid(oid);
    }
    if ((e = visit_oid(pms_value_of(oid))) != 0) return e;
    uint8_t tag = 0;
    if (!reader_->peek_byte(&tag) || !known_value_tag(tag)) return fail("decode error: unknown asn type.");
    IPmsValue* value = b->get_value();
    // A value of another type is replaced by a new one made for the wire tag, which works because
    // type codes equal the tags.
    if (!value || value->get_type() != tag) {
        value = create_value(tag, &e);
        if (!value) return e;
        b->set_value(value);
    }
    if ((e = value->accept(this)) != 0) return e;
    // Catches a binding whose stated length differs from what its OID and value used.
    if (reader_->position() - begin != length) return fail("decode error: length of var bind is wrong.");
    return 0;
}

// ---- values

int32_t CPmsTransStreamDecoder::visit_oid(IPmsValue* v) {
    // Values that are not identifiers are refused before the cast in CPmsOid::from.
    IPmsOid* oid = v->as_oid();
    if (!oid) return -2;
    CPmsOid* target = CPmsOid::from(oid);
    // A failure leaves the identifier empty.
    int32_t e = read_oid(target);
    if (e != 0) target->clear();
    return e;
}

int32_t CPmsTransStreamDecoder::read_oid(CPmsOid* target) {
    uint32_t n = 0;
    int32_t e = reader_->read_tag_length(0x06, &n);
    if (e != 0) return e;
    // A zero-length identifier is accepted and becomes empty.
    if (n == 0) {
        target->clear();
        return 0;
    }
    size_t left = reader_->end() - reader_->position();
    // The text is sized from the bytes really left, so a large claimed length cannot force a large
    // allocation.
    OidText text(static_cast<uint32_t>(n < left ? n : left));
    char* const out = text.data();
    if (!out) return -3;
    char* w = out;
    int32_t count = 0;
    const uint8_t* data = reader_->data();
    size_t pos = reader_->position();
    const size_t end = reader_->end();
    // A sub-identifier that crosses stop but stays inside the message is read to its end and then
    // rejected by the check after the inner loop.
    const size_t stop = pos + n;  // the last sub-identifier may run past it
    const size_t limit = stop < end ? stop : end;
    while (pos < stop) {
        // Most sub-identifiers are single bytes.
        if (count != 0) {
            // Only bytes below 0x80 are single-byte sub-identifiers; the fast path stops at limit
            // so it never reads beyond the message.
            while (pos < limit && data[pos] < 0x80) {
                *w++ = '.';
                w = put_decimal(w, data[pos++]);
                ++count;
            }
            if (pos >= stop) break;
        }
        uint32_t value = 0;
        uint8_t b = 0;
        do {
            // A sub-identifier still going at the end of the message fails after the reader is
            // moved to that point.
            if (pos >= end) {
                reader_->seek(pos);
                return fail("decode error. oid format is wrong.");
            }
            b = data[pos++];
            // A sub-identifier beyond 32 bits cannot be held.
            if (value >> 25) return -250;
            value = (value << 7) | (b & 0x7F);
        } while (b & 0x80);
        // The last sub-identifier ended beyond the OID's own length.
        if (pos > stop) return -250;
        if (count == 0) {
            uint32_t head = value < 40 ? 0 : value < 80 ? 1 : 2;
            w = put_decimal(w, head);
            *w++ = '.';
            w = put_decimal(w, value - 40 * head);
            count = 2;
        } else {
            *w++ = '.';
            w = put_decimal(w, value);
            ++count;
        }
    }
    // The reader moves past exactly the bytes consumed, which var_bind then checks against the
    // binding length.
    reader_->seek(pos);
    // The counted form takes the count already gathered, so the text is not parsed again.
    target->set_text_counted(out, static_cast<uint32_t>(w - out), count);
    return 0;
}

int32_t CPmsTransStreamDecoder::visit_octet_string(IPmsValue* v) {
    uint32_t n = 0;
    // The value's type is used as the expected tag, so Opaque, IpAddress and the octet string each
    // accept only their own tag.
    int32_t e = reader_->read_tag_length(static_cast<uint8_t>(v->get_type()), &n);
    if (e != 0) return e;
    const uint8_t* bytes = reader_->take(n);
    if (!bytes) return -250;
    // set_raw decides what the byte count must be, and its result is the result of the call.
    return v->set_raw(bytes, n);
}

int32_t CPmsTransStreamDecoder::visit_integer(IPmsValue* v) {
    uint32_t value = 0;
    int32_t e = read_int(0x02, &value);
    if (e != 0) return e;
    // The 32 bits read are stored as signed without change.
    return v->set_int32(static_cast<int32_t>(value));
}

// Shared by Counter32, Gauge32 and TimeTicks, with each value's type as the expected tag.
int32_t CPmsTransStreamDecoder::read_unsigned(IPmsValue* v) {
    uint32_t value = 0;
    int32_t e = read_int(static_cast<uint8_t>(v->get_type()), &value);
    if (e != 0) return e;
    return v->set_uint32(value);
}

// NULL and the exception kinds must have zero length; any contents fail.
int32_t CPmsTransStreamDecoder::read_empty(IPmsValue* v) {
    uint32_t n = 0;
    int32_t e = reader_->read_tag_length(static_cast<uint8_t>(v->get_type()), &n);
    if (e != 0) return e;
    return n == 0 ? 0 : -250;
}

int32_t CPmsTransStreamDecoder::visit_counter64(IPmsValue* v) {
    uint32_t n = 0;
    int32_t e = reader_->read_tag_length(0x46, &n);
    if (e != 0) return e;
    const uint8_t* bytes = reader_->take(n);
    if (!bytes) return fail("decode error: counter64 format is wrong.");
    uint32_t high = 0, low = 0;
    // The last four bytes go to low and earlier ones to high; for example 00 01 02 03 04 05 06 07
    // 08 gives high 0x01020304 and low 0x05060708, with the leading sign byte shifted out of high.
    for (uint32_t i = 0; i < n; ++i) {
        if (n - i > 4)
            high = (high << 8) | bytes[i];
        else
            low = (low << 8) | bytes[i];
    }
    v->set_high32(high);
    v->set_low32(low);
    return 0;
}

// ---- factory

CPmsTransStream* CPmsTransStreamFactory::create_encoder(int32_t* err) {
    // Allocation does not throw; err gets -3 and the result is null when it fails.
    auto* s = new (std::nothrow) CPmsTransStreamEncoder;
    if (err) *err = s ? 0 : -3;
    return s;
}

CPmsTransStream* CPmsTransStreamFactory::create_decoder(int32_t* err) {
    auto* s = new (std::nothrow) CPmsTransStreamDecoder;
    if (err) *err = s ? 0 : -3;
    return s;
}

// Registration happens in the constructor, so the static instance below registers itself when the
// library loads.
CPmsTransStreamFactory::CPmsTransStreamFactory() { register_factory(this); }

namespace {
// Registered while the library loads, so "TransStream" is current from then on.
CPmsTransStreamFactory g_trans_stream_factory;
}  // namespace
