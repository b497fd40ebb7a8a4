// CPmsTransStreamEncoder: SNMPv1/v2c messages in BER, written backwards in one pass.
#include <new>
#include <vector>

#include "pmc_log.h"
#include "trans_stream.h"

namespace {
constexpr const char* kGenericTrapPrefix = "1.3.6.1.6.3.1.1.5";
}

void CPmsTransStreamEncoder::destroy(uint32_t flags) {
    delete writer_;
    writer_ = nullptr;
    if (flags & 1) delete this;
}

int32_t CPmsTransStreamEncoder::message(IPmsSnmpPacket* packet) {
    if (!packet || !block_) return -2;
    IPmsSnmpTarget* target = packet->get_target();
    IPmsPdu* p = packet->get_pdu();
    if (!target || !p) return -2;
    version_ = target->get_version();
    bindings_written_ = 0;
    if (!block_->allocate(target->get_max_size())) return -3;
    writer_ = new (std::nothrow) CPmsBerWriter(block_->base(), block_->size());
    if (!writer_) return -3;
    int32_t r = pdu(p);
    if (r == 0) r = target->accept(this);
    if (r == 0) {
        writer_->put_length(writer_->written());
        writer_->put_byte(0x30);
        if (writer_->overflow())
            r = -211;
        else
            block_->set_data_start(writer_->position());
    }
    delete writer_;
    writer_ = nullptr;
    return r;
}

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

int32_t CPmsTransStreamEncoder::pdu(IPmsPdu* p) {
    IPmsVarBindList* list = p->get_var_bind_list();
    if (!list) {
        int32_t e = 0;
        list = create_var_bind_list(&e);
        if (!list) return e;
        p->set_var_bind_list(list);
    }
    uint64_t start = writer_->written();
    int32_t r = var_bind_list(list);
    if (r != 0) return r;
    int32_t type = p->get_type();
    if (type == PMS_PDU_TRAP)
        r = version_ == PMS_SNMP_V1 ? v1_trap_header(p) : v2_trap_header(p);
    else
        r = request_header(p);
    if (r != 0) return r;
    writer_->put_length(writer_->written() - start);
    writer_->put_byte(static_cast<uint8_t>(0xA0 + type));
    return overflowed();
}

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

int32_t CPmsTransStreamEncoder::request_header(IPmsPdu* p) {
    write_integer(p->get_error_index());
    write_integer(p->get_error_status());
    write_integer(p->get_request_id());
    return 0;
}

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
            static const uint8_t any[4] = {0, 0, 0, 0};
            writer_->put(any, 4);
            writer_->put_length(4);
            writer_->put_byte(0x40);
            r = visit_oid(wv);
        }
    }
    wv->release();
    return r;
}

// ---- values

void CPmsTransStreamEncoder::write_integer(int32_t value) {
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
    uint32_t n = value < 0x80u ? 1 : value < 0x8000u ? 2 : value < 0x800000u ? 3 : value < 0x80000000u ? 4 : 5;
    for (uint32_t i = 0; i < n; ++i) bytes[n - 1 - i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
    writer_->put(bytes, n);
    writer_->put_byte(static_cast<uint8_t>(n));
    writer_->put_byte(tag);
    last_length_ = n + 2;
}

int32_t CPmsTransStreamEncoder::write_unsigned_value(IPmsValue* v) {
    write_unsigned(static_cast<uint8_t>(v->get_type()), v->get_uint32(nullptr));
    return 0;
}

int32_t CPmsTransStreamEncoder::visit_integer(IPmsValue* v) {
    write_integer(v->get_int32(nullptr));
    return 0;
}

int32_t CPmsTransStreamEncoder::visit_null(IPmsValue*) {
    writer_->put_byte(0);
    writer_->put_byte(0x05);
    last_length_ = 2;
    return 0;
}

int32_t CPmsTransStreamEncoder::visit_exception(IPmsValue* v) {
    writer_->put_byte(0);
    writer_->put_byte(static_cast<uint8_t>(v->get_type()));
    last_length_ = 2;
    return 0;
}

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

int32_t CPmsTransStreamEncoder::visit_oid(IPmsValue* v) {
    uint32_t length = 0;
    const uint8_t* text = v->get_raw(&length, nullptr);
    return write_oid_text(reinterpret_cast<const char*>(text), text ? length : 0);
}

int32_t CPmsTransStreamEncoder::write_oid_text(const char* text, uint32_t length) {
    // Sub-identifiers of the dotted text (a digit run per dot-separated field).
    uint32_t small[64];
    std::vector<uint32_t> large;
    uint32_t* subids = small;
    uint32_t count = 0;
    if (length) {
        uint32_t fields = 1;
        for (uint32_t i = 0; i < length; ++i)
            if (text[i] == '.') ++fields;
        if (fields > 64) {
            large.resize(fields);
            subids = large.data();
        }
        uint32_t i = 0;
        while (count < fields) {
            uint32_t value = 0;
            while (i < length && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<uint32_t>(text[i++] - '0');
            while (i < length && text[i] != '.') ++i;
            ++i;
            subids[count++] = value;
        }
    }
    if (count == 1) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "encode error:oid size is 1.");
        return -2;
    }
    uint64_t start = writer_->written();
    auto put_subid = [this](uint64_t value) {
        writer_->put_byte(static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
        while (value) {
            writer_->put_byte(static_cast<uint8_t>(0x80 | (value & 0x7F)));
            value >>= 7;
        }
    };
    for (uint32_t k = count; k > 2; --k) put_subid(subids[k - 1]);
    if (count >= 2) put_subid(static_cast<uint64_t>(subids[0]) * 40 + subids[1]);
    writer_->put_length(writer_->written() - start);
    writer_->put_byte(0x06);
    last_length_ = writer_->written() - start;
    return 0;
}
