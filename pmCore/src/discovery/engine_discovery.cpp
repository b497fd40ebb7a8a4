// SNMPv3 engine discovery by broadcast: our own probe message (noAuthNoPriv, reportable, empty
// user and engine identifier), sent on a broadcast-enabled socket; every REPORT to it names the
// responder's authoritative engine. Then a broadcast request is sent to each engine found.
#include <cstring>
#include <new>

#include "../net/datagram_socket.h"
#include "../session/request_session.h"
#include "pmc_log.h"
#include "pms_broadcast.h"
#include "win/sync.h"

namespace pmc {
namespace {

using Bytes = std::vector<uint8_t>;

// Receive buffer size; no UDP datagram is longer than this.
constexpr uint32_t kReceiveBuffer = 65535;
// Longer engine identifiers in a message make it fail to parse.
constexpr uint32_t kMaxEngineId = 32;  // snmpEngineID is 5 to 32 octets
// Default used when the target's time-out is zero or negative.
constexpr int32_t kDefaultTimeout = 1000;
// Default used when the target's retry count is negative.
constexpr int32_t kDefaultRetries = 5;
// Port used when neither the address nor the target gives one.
constexpr uint16_t kDefaultPort = 161;

// Writes a BER definite length: a single byte below 128, otherwise 0x80 plus the byte count, then
// the bytes, most significant first. Example: 300 = 0x012C gives 0x82 0x01 0x2C.
void put_length(Bytes& out, size_t n) {
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
        return;
    }
    // tmp gets the bytes least significant first; they are pushed back in reverse so the most
    // significant comes first.
    uint8_t tmp[8];
    int count = 0;
    while (n) {
        tmp[count++] = static_cast<uint8_t>(n);
        n >>= 8;
    }
    out.push_back(static_cast<uint8_t>(0x80 | count));
    while (count) out.push_back(tmp[--count]);
}

Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    put_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Picks the smallest byte count whose signed range holds v, up to 8. Example: 65507 is above the
// 2-byte limit of 32767, so it takes 3 bytes: 02 03 00 FF E3. 128 likewise becomes 02 02 00 80.
Bytes integer(int64_t v) {
    Bytes content;
    // Minimal two's complement, most significant byte first.
    int bytes = 1;
    while (bytes < 8) {
        int64_t lo = -(int64_t{1} << (bytes * 8 - 1)), hi = (int64_t{1} << (bytes * 8 - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++bytes;
    }
    // Shifting the unsigned form keeps the shift defined for negative values too.
    for (int i = bytes - 1; i >= 0; --i) content.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (i * 8)));
    return tlv(0x02, content);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Bounded reading of BER: every length is checked against what is left of its enclosure.
class Reader {
public:
    // A Reader only looks at memory owned by someone else; it must not outlive the bytes it was
    // given.
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool at_end() const { return pos_ >= size_; }

    // Reads one tag-length-value, hands its content out as a sub-reader and moves past it. It
    // fails on truncation, on multi-byte tags, on indefinite length (count 0), on lengths over 4
    // bytes, and on lengths running past the end. After a failure the position may have moved, so
    // callers give up on that reader.
    bool next(uint8_t* tag, Reader* content) {
        if (pos_ >= size_) return false;
        *tag = data_[pos_++];
        if ((*tag & 0x1F) == 0x1F) return false;  // multi-byte tags are never used here
        if (pos_ >= size_) return false;
        uint8_t first = data_[pos_++];
        size_t length = first;
        if (first & 0x80) {
            size_t count = first & 0x7F;
            // pos_ < size_ holds here, so size_ - pos_ cannot underflow.
            if (count == 0 || count > 4 || count > size_ - pos_) return false;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = (length << 8) | data_[pos_++];
        }
        // Comparing with what is left, rather than adding to pos_, cannot overflow.
        if (length > size_ - pos_) return false;
        *content = Reader(data_ + pos_, length);
        pos_ += length;
        return true;
    }

    bool expect(uint8_t want, Reader* content) {
        uint8_t tag = 0;
        return next(&tag, content) && tag == want;
    }

    // Accepts up to 5 content bytes, so an unsigned 32-bit value with its leading zero fits.
    // Values above INT32_MAX keep their bit pattern, e.g. 00 FF FF FF FF becomes 4294967295 and is
    // stored as -1.
    bool integer(int32_t* out) {
        Reader c(nullptr, 0);
        if (!expect(0x02, &c) || c.size_ == 0 || c.size_ > 5) return false;
        // Starts with all ones when the first byte is negative, which sign-extends the result.
        int64_t v = (c.data_[0] & 0x80) ? -1 : 0;
        for (size_t i = 0; i < c.size_; ++i) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | c.data_[i]);
        if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) return false;
        *out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }

    bool octets(Reader* content) { return expect(0x04, content); }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Any tag not listed gives PMS_PDU_UNSET, which makes the message parse fail.
int32_t pdu_type_of(uint8_t tag) {
    switch (tag) {
        case 0xA0: return PMS_PDU_GET;
        case 0xA1: return PMS_PDU_GETNEXT;
        case 0xA2: return PMS_PDU_RESPONSE;
        case 0xA3: return PMS_PDU_SET;
        case 0xA5: return PMS_PDU_GETBULK;
        case 0xA6: return PMS_PDU_INFORM;
        case 0xA7: return PMS_PDU_TRAP;
        case 0xA8: return PMS_PDU_REPORT;
        default: return PMS_PDU_UNSET;
    }
}

// Matches on the address text alone, port left out, so a device that answers twice, or through
// another port, is listed once. Iterator failure returns false with the code left in err.
bool known_address(IPmsDiscoveryList* list, const char* text, int32_t* err) {
    *err = 0;
    IPmcPtrListIterator* it = list->create_iterator(err);
    if (!it) return false;
    bool found = false;
    for (IPmsSnmpTarget* t = list->get_current(it); t && !found; t = list->get_current(list->move_next(it))) {
        const char* a = t->get_address() ? t->get_address()->text() : nullptr;
        found = a && std::strcmp(a, text) == 0;
    }
    list->release_iterator(it);
    return found;
}

// The new USM target carries version 3, the responder's address and its engine identifier. The
// list holds it once it is pushed; on any failure it is released here.
int32_t add_engine(IPmsDiscoveryList* list, CPmcNetworkAddress* sender, const Bytes& engine) {
    int32_t e = 0;
    IPmsSnmpTarget* t = create_usm_target(&e);
    if (!t) return e ? e : -3;
    t->set_version(PMS_SNMP_V3);
    int32_t r = t->set_address(sender);
    if (r == 0) r = pms_usm_part(t)->set_engine_id(engine.data(), static_cast<uint32_t>(engine.size()));
    if (r == 0) r = list->push_back(t);
    if (r != 0) t->release();
    return r;
}

int32_t discover(IPmsSnmpTarget* target, IPmsDiscoveryList* list) {
    CPmcNetworkAddress* given = target->get_address();
    int32_t e = 0;
    CPmcNetworkAddress* to_address = nullptr;
    // A clone is used so that setting the port below leaves the caller's address unchanged.
    int32_t r = given->clone(&to_address);
    if (r != 0) return r;
    struct AddressHold {
        CPmcNetworkAddress* a;
        ~AddressHold() { a->release(); }
    } address_hold{to_address};
    // Port order: the address's own, then the target's, then 161. Example: both zero gives 161.
    uint16_t port = to_address->get_port() ? to_address->get_port() : target->get_port();
    to_address->set_port(port ? port : kDefaultPort);

    DataGramSocket* socket = nullptr;
    // Port 0 is passed here, unlike the community broadcast, which passes the target's port.
    if ((r = create_datagram_socket(to_address->get_kind(), 0, &socket)) != 0) return r;
    struct SocketHold {
        DataGramSocket* s;
        ~SocketHold() { s->release(); }
    } socket_hold{socket};
    if ((r = socket->set_broadcast(true)) != 0) return r;
    SockAddr to;
    if (!socket->to_sockaddr(to_address, &to)) return -2;

    // Two ids: reports are matched by the message id, and plain responses also by the request id.
    const int32_t msg_id = next_request_id();
    const int32_t request_id = next_request_id();
    // The probe is built once; every try resends the same bytes.
    Bytes probe = v3_build_probe(msg_id, request_id);
    int32_t timeout = target->get_timeout() > 0 ? target->get_timeout() : kDefaultTimeout;
    int32_t retries = target->get_retries() >= 0 ? target->get_retries() : kDefaultRetries;
    auto* buffer = new (std::nothrow) uint8_t[kReceiveBuffer];
    if (!buffer) return -3;
    // attempt <= retries gives retries + 1 sends; with the defaults that is 6 sends, each waiting
    // up to 1000 ms. A failed send leaves r non-zero, which skips the receive loop and ends the
    // tries.
    for (int32_t attempt = 0; r == 0 && attempt <= retries; ++attempt) {
        r = socket->send_raw(probe.data(), static_cast<uint32_t>(probe.size()), to, to_address);
        int64_t remaining = timeout;
        DWORD start = GetTickCount();
        while (r == 0 && remaining > 0) {
            uint32_t received = 0;
            CPmcNetworkAddress* sender = nullptr;
            r = socket->receive(buffer, kReceiveBuffer, static_cast<int32_t>(remaining), &received, &sender);
            if (r != 0) break;
            DWORD now = GetTickCount();
            remaining -= static_cast<int64_t>(now - start);
            start = now;
            pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", "broadcast_callback");
            PmsV3MessageInfo info;
            // Reports answer by the probe's message id; an answer to anything else is not ours.
            bool ours = v3_parse_message(buffer, received, &info) == 0 && info.msg_id == msg_id &&
                        (info.pdu_type == PMS_PDU_REPORT || !info.pdu_readable ||
                         (info.pdu_type == PMS_PDU_RESPONSE && info.request_id == request_id)) &&
                        !info.engine_id.empty();
            // A responder already in the list is skipped. A failed search, or a failed add, ends
            // the discovery with that code.
            if (ours && !known_address(list, sender->text(), &e)) {
                if (e == 0) e = add_engine(list, sender, info.engine_id);
                if (e != 0) r = e;
            } else if (e != 0) {
                r = e;
            }
            sender->release();
            pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", "broadcast_callback");
        }
        // A try ending in a time-out lets the next one run.
        if (r == -203) r = 0;
    }
    delete[] buffer;
    return r;
}

}  // namespace

// Builds the version 3 message described in the header comment. It carries a 65507 max-size field,
// flags byte 0x04, security model 3, and all-empty USM parameters wrapped as an octet string. Its
// scoped PDU has an empty context engine and name and a GET with no bindings.
Bytes v3_build_probe(int32_t msg_id, int32_t request_id) {
    Bytes global = tlv(0x30, concat({integer(msg_id), integer(65507), tlv(0x04, Bytes{0x04}), integer(3)}));
    Bytes usm = tlv(0x30, concat({tlv(0x04, {}), integer(0), integer(0), tlv(0x04, {}), tlv(0x04, {}), tlv(0x04, {})}));
    Bytes pdu = tlv(0xA0, concat({integer(request_id), integer(0), integer(0), tlv(0x30, {})}));
    Bytes scoped = tlv(0x30, concat({tlv(0x04, {}), tlv(0x04, {}), pdu}));
    return tlv(0x30, concat({integer(3), global, tlv(0x04, usm), scoped}));
}

// Fills out from one SNMPv3 message and returns -250 for anything malformed or not version 3. The
// engine identifier is read only for security model 3. With the privacy flag set, reading stops
// after the encrypted octets and pdu_readable stays false. Otherwise the PDU's type and request id
// are read and pdu_readable becomes true.
int32_t v3_parse_message(const uint8_t* data, size_t size, PmsV3MessageInfo* out) {
    if (!out || (!data && size)) return -2;
    *out = PmsV3MessageInfo{};
    Reader all(data, size), message(nullptr, 0);
    if (!all.expect(0x30, &message)) return -250;
    int32_t version = 0;
    if (!message.integer(&version) || version != 3) return -250;
    Reader global(nullptr, 0);
    if (!message.expect(0x30, &global)) return -250;
    int32_t max_size = 0;
    Reader flags(nullptr, 0);
    if (!global.integer(&out->msg_id) || !global.integer(&max_size) || !global.octets(&flags) || flags.size() < 1 ||
        !global.integer(&out->security_model))
        return -250;
    // Only the first byte of the flags octets is used.
    out->flags = flags.data()[0];
    Reader security(nullptr, 0);
    if (!message.octets(&security)) return -250;
    if (out->security_model == 3) {
        Reader usm(nullptr, 0), engine(nullptr, 0);
        // An empty engine identifier passes here; discovery itself refuses it.
        if (!security.expect(0x30, &usm) || !usm.octets(&engine) || engine.size() > kMaxEngineId) return -250;
        out->engine_id.assign(engine.data(), engine.data() + engine.size());
    }
    if (out->flags & 0x02) {
        // The scoped PDU is encrypted: nothing more can be read without the user's key.
        Reader encrypted(nullptr, 0);
        return message.octets(&encrypted) ? 0 : -250;
    }
    Reader scoped(nullptr, 0), context_engine(nullptr, 0), context_name(nullptr, 0), pdu(nullptr, 0);
    uint8_t tag = 0;
    if (!message.expect(0x30, &scoped) || !scoped.octets(&context_engine) || !scoped.octets(&context_name) ||
        !scoped.next(&tag, &pdu))
        return -250;
    out->pdu_type = pdu_type_of(tag);
    // The request id is the first integer inside the PDU.
    if (out->pdu_type == PMS_PDU_UNSET || !pdu.integer(&out->request_id)) return -250;
    out->pdu_readable = true;
    return 0;
}

// out is cleared first and gets the list only on success; on failure the list is released. A
// missing target, address or out gives -2.
int32_t v3_get_engine_id_broad_cast(IPmsSnmpTarget* target, IPmsDiscoveryList** out) {
    constexpr const char* kName = "v3RequestSession::get_engine_id_broad_cast";
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", kName);
    int32_t r = -2;
    if (out) *out = nullptr;
    if (target && out && target->get_address()) {
        auto* list = new (std::nothrow) CPmcPtrList<IPmsSnmpTarget>;
        if (!list) {
            r = -3;
        } else {
            r = discover(target, list);
            if (r == 0)
                *out = list;
            else
                list->release();
        }
    }
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", kName);
    return r;
}

// Finds engines by broadcast, then sends the caller's request by unicast to each one, each time
// with clones of the target and PDU carrying that engine's address and identifier. Every exchanged
// request goes into the answer list, paired with its target.
int32_t v3_send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) {
    constexpr const char* kName = "v3RequestSession::send_broad_cast_sync(IPmsPdu*, IPmsSnmpTarget*, IPmsSnmpPacketList**)";
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", kName);
    // Writes the exit trace line on every return.
    struct Exit {
        const char* name;
        ~Exit() { pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", name); }
    } exit_line{kName};
    if (!pdu || !target || !out) return -2;
    *out = nullptr;
    IPmsDiscoveryList* engines = nullptr;
    int32_t r = v3_get_engine_id_broad_cast(target, &engines);
    if (r != 0) return r;
    int32_t e = 0;
    IPmsSnmpPacketList* answers = create_packet_list(&e);
    // Each object is made only if the one before exists; if any is missing, r takes the reported
    // code, or -3.
    SessionDispatcher* dispatcher = answers ? create_session_dispatcher(&e) : nullptr;
    IPmcPtrListIterator* it = dispatcher ? engines->create_iterator(&e) : nullptr;
    r = it ? 0 : (e ? e : -3);
    for (IPmsSnmpTarget* found = it ? engines->get_current(it) : nullptr; r == 0 && found;
         found = engines->get_current(engines->move_next(it))) {
        // Fresh clones per engine keep the caller's target and PDU untouched and give each packet
        // its own.
        IPmsSnmpTarget* clone = target->clone(&e);
        IPmsPdu* request = clone ? pdu->clone(&e) : nullptr;
        if (!request) {
            if (clone) clone->release();
            r = e ? e : -3;
            break;
        }
        IPmsUsmPart* to = pms_usm_part(clone);
        IPmsUsmPart* from = pms_usm_part(found);
        r = to && from ? 0 : -2;
        if (r == 0) r = clone->set_address(found->get_address());
        // The engine identifier is copied from the discovered target, so the request is addressed
        // to that engine.
        if (r == 0) r = to->set_engine_id(from->get_engine_id()->data(), from->get_engine_id()->length());
        // send_sync leaves the exchange's result in request, so it is this PDU that goes into the
        // list.
        if (r == 0) r = dispatcher->send_sync(request, clone);
        if (r == 0) {
            IPmsSnmpPacket* packet = create_packet(&e);
            if (packet) {
                packet->set_pdu(request);
                packet->set_target(clone);
                r = answers->push_back(packet);
                if (r != 0) packet->release();
                // The packet now holds request and clone, so the releases below are skipped.
                continue;
            }
            r = e ? e : -3;
        }
        request->release();
        clone->release();
        // These codes for one engine are forgiven, so one silent or faulty device does not end the
        // broadcast; any other error stops it and discards the answers.
        if (r == -250 || r == -214 || r == -204 || r == -203) r = 0;
    }
    if (it) engines->release_iterator(it);
    if (dispatcher) dispatcher->release();
    // The engine list is released on every path once discovery has succeeded.
    engines->release();
    if (r != 0) {
        if (answers) answers->release();
        return r;
    }
    *out = answers;
    return 0;
}

// The packet's PDU and target are lent to the call and put back afterwards, whatever the result.
int32_t v3_send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) {
    constexpr const char* kName = "v3RequestSession::send_broad_cast_sync(IPmsSnmpPacket*, IPmsSnmpPacketList**)";
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", kName);
    int32_t r = -2;
    if (packet) {
        IPmsPdu* pdu = packet->detach_pdu();
        IPmsSnmpTarget* target = packet->detach_target();
        r = v3_send_broad_cast_sync(pdu, target, out);
        packet->set_pdu(pdu);
        packet->set_target(target);
    }
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", kName);
    return r;
}

}  // namespace pmc
