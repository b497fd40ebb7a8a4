// Community broadcast: one GET to a broadcast address, every device's first answer collected
// until the time-out of each try runs out.
#include <cstring>
#include <new>

#include "../net/address_provider.h"
#include "../net/datagram_socket.h"
#include "../session/request_session.h"
#include "../getdata/request_target.h"
#include "pmc_get_data.h"
#include "pmc_log.h"
#include "pms_broadcast.h"
#include "pms_codec.h"
#include "win/sync.h"

namespace pmc {
namespace {

// Receive buffer size: a UDP length field is 16 bits, so no datagram that arrives can be larger
// than this.
constexpr uint32_t kReceiveBuffer = 65535;
// Used only as the name shown in the log lines written by this file.
constexpr const char* kName = "RequestSession::send_broad_cast_sync";

// Tells whether the list already holds an answer whose target address and port both equal the
// sender's, so each device keeps only its first answer even when later tries make it answer again.
// If no iterator can be made, it returns false and leaves the failure code in err for the caller
// to check.
bool already_answered(IPmsSnmpPacketList* list, CPmcNetworkAddress* sender, int32_t* err) {
    *err = 0;
    IPmcPtrListIterator* it = list->create_iterator(err);
    if (!it) return false;
    bool found = false;
    // The walk ends at the end of the list, where get_current gives null, or as soon as a match is
    // found.
    for (IPmsSnmpPacket* p = list->get_current(it); p && !found; p = list->get_current(list->move_next(it))) {
        CPmcNetworkAddress* a = p->get_target() ? p->get_target()->get_address() : nullptr;
        found = a && a->equals(sender) && a->get_port() == sender->get_port();
    }
    list->release_iterator(it);
    return found;
}

// A new answer from the datagram: its own PDU and a target of the request's kind whose
// address is the sender. -250 for a datagram that does not decode.
int32_t make_answer(uint8_t* bytes, uint32_t length, IPmsSnmpTarget* request_target, CPmcNetworkAddress* sender,
                    IPmsSnmpPacket** out) {
    *out = nullptr;
    int32_t e = 0;
    // The answer's target is made with the request's kind so that the decode below uses the
    // matching codec and fills that kind's fields.
    IPmsSnmpTarget* target = create_target_of_kind(request_target->get_kind(), &e);
    // A failure that reports no code counts as -3, the same code this file uses for a failed
    // allocation.
    if (!target) return e ? e : -3;
    IPmsPdu* pdu = create_pdu(&e);
    IPmsSnmpPacket* packet = pdu ? create_packet(&e) : nullptr;
    if (!packet) {
        if (pdu) pdu->release();
        target->release();
        return e ? e : -3;
    }
    // From here on the packet holds both the PDU and the target, which is why a later failure
    // releases only the packet.
    packet->set_pdu(pdu);
    packet->set_target(target);
    CPmsByteBlock raw;
    // The receive buffer stays owned by the caller; raw is detached straight after decoding so it
    // refers to nothing once it leaves scope.
    raw.attach(bytes, length, PMS_BLOCK_BORROWED);
    int32_t r = CPmsCodecRegistry::instance()->decode(&raw, pdu, target, target->get_kind());
    raw.detach(nullptr);
    // -3 is kept so an allocation failure still stops the whole broadcast. Every other decode
    // failure becomes -250, which the caller takes as "skip this datagram".
    if (r != 0 && r != -3) r = -250;
    // The sender becomes the answer's address only once the datagram has decoded.
    if (r == 0) r = target->set_address(sender);
    if (r != 0) {
        packet->release();
        return r;
    }
    *out = packet;
    return 0;
}

int32_t broadcast(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) {
    // A target without an address cannot be sent to, so it counts as a bad argument, like a null
    // pointer.
    if (!pdu || !target || !out || !target->get_address()) return -2;
    *out = nullptr;
    CPmcNetworkAddress* address = target->get_address();
    DataGramSocket* socket = nullptr;
    int32_t r = create_datagram_socket(address->get_kind(), target->get_port(), &socket);
    if (r != 0) return r;
    // Releases the socket on every return below, early ones included.
    struct SocketHold {
        DataGramSocket* s;
        ~SocketHold() { s->release(); }
    } hold{socket};
    // Without broadcast enabled on the socket, sending to a broadcast address would fail.
    if ((r = socket->set_broadcast(true)) != 0) return r;

    int32_t e = 0;
    CPmsByteBlock block;
    // A fresh request id is set before encoding. Answers are later matched against it, so late
    // answers to an earlier broadcast, which carry an older id, are turned away.
    pdu->set_request_id(next_request_id());
    // The request is encoded once; every try sends the same bytes with the same request id.
    r = CPmsCodecRegistry::instance()->encode(pdu, target, &block, nullptr);
    if (r != 0) return r;
    IPmsSnmpPacketList* list = create_packet_list(&e);
    // The list belongs to this function until it is handed out on success; every failure path
    // releases it.
    if (!list) return e ? e : -3;

    int32_t timeout = target->get_timeout();
    int32_t retries = target->get_retries();
    pmc_snmp_log().log(PMC_LOG_INFO, "broad cast: timeout= %d, retries=%d, destination=%s", timeout, retries,
                       address->text());
    SockAddr to;
    // If the address cannot be turned into a socket address, r is -2. No buffer is made, no try
    // runs, and the error path releases the list.
    r = socket->to_sockaddr(address, &to) ? 0 : -2;
    uint8_t* buffer = r == 0 ? new (std::nothrow) uint8_t[kReceiveBuffer] : nullptr;
    if (r == 0 && !buffer) r = -3;
    // One send plus one per retry, e.g. retries = 2 gives 3 tries. A negative retry count gives no
    // tries, so nothing is sent and an empty list is returned with 0.
    int32_t tries = retries < 0 ? 0 : retries + 1;
    for (int32_t attempt = 0; r == 0 && attempt < tries; ++attempt) {
        pmc_snmp_log().log(PMC_LOG_DEBUG, "broad cast: try %d.", attempt);
        r = socket->send_raw(block.data_start(), block.remaining(), to, address);
        if (r != 0) break;
        // Each try waits the full time-out again. remaining shrinks by the ticks spent in each
        // receive, e.g. timeout 1000 and an answer after 300 ms leave at most 700 ms for the next
        // receive.
        int64_t remaining = timeout;
        // The elapsed time is computed by unsigned DWORD subtraction, which stays correct when the
        // 32-bit tick count wraps.
        DWORD start = GetTickCount();
        while (r == 0 && remaining > 0) {
            uint32_t received = 0;
            CPmcNetworkAddress* sender = nullptr;
            // Any non-zero code ends this try. -203 is taken as the normal end of the wait and is
            // cleared after the inner loop, so the next try can run.
            r = socket->receive(buffer, kReceiveBuffer, static_cast<int32_t>(remaining), &received, &sender);
            if (r != 0) break;
            DWORD now = GetTickCount();
            remaining -= static_cast<int64_t>(now - start);
            start = now;
            // Every path from here releases sender exactly once before going on or leaving the
            // loop.
            if (!broadcast_accepts_sender(address, sender)) {
                sender->release();
                continue;
            }
            // The duplicate check runs before any decoding, but the datagram is still tested below
            // so a foreign one gets logged.
            bool known = already_answered(list, sender, &e);
            // A list that cannot be searched fails the whole broadcast, not just this datagram.
            if (e != 0) {
                pmc_snmp_log().log(PMC_LOG_ERROR, "[%s] fail search_new_packet().", kName);
                sender->release();
                r = e;
                break;
            }
            // Only answers to this request count: a late answer to an earlier request, or a
            // datagram from anyone else on the network, is no device's answer.
            int32_t status = 0, id = 0;
            CPmsByteBlock raw;
            raw.attach(buffer, received, PMS_BLOCK_BORROWED);
            // Only the header is read here, enough to get the status and request id without
            // building a full answer.
            bool ours = CPmsCodecRegistry::instance()->peek_header(&raw, &status, &id, target->get_kind()) == 0 &&
                        id == pdu->get_request_id();
            raw.detach(nullptr);
            // Repeat answers from a known device are dropped silently; only datagrams for another
            // request are logged.
            if (known || !ours) {
                if (!ours) pmc_snmp_log().log(PMC_LOG_DEBUG, "broad cast: answer for another request from %s.",
                                              sender->text());
                sender->release();
                continue;
            }
            pmc_snmp_log().log(PMC_LOG_DEBUG, "broad cast: receive from new address:%s", sender->text());
            IPmsSnmpPacket* answer = nullptr;
            // The sender is released on every outcome once make_answer has used it to set the
            // answer's address.
            int32_t a = make_answer(buffer, received, target, sender, &answer);
            sender->release();
            // Any other failure of make_answer ends the broadcast with that code.
            if (a == -250) continue;  // an undecodable datagram answers nothing
            if (a == 0) a = list->push_back(answer);
            if (a != 0) {
                // answer is null whenever make_answer itself failed, so only an answer that could
                // not be pushed is released here.
                if (answer && a != 0) answer->release();
                r = a;
            }
        }
        // A try that simply ran out of time lets the next try run; every other error stops the
        // outer loop with r.
        if (r == -203) r = 0;
    }
    delete[] buffer;
    // On a failure the answers collected so far are discarded, so the caller gets either a full
    // list or none.
    if (r != 0 && r != -203) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "broad cast: error=%d.", r);
        list->release();
        return r;
    }
    *out = list;
    return 0;
}

}  // namespace

// IPv4 and IPv6 broadcasts accept any sender. For IPX the first eight characters of the address
// text must match, unless the destination's begin with eight zeros, which accepts everyone. Any
// other kind, or a null address, is refused. Example: a destination starting "12345678" accepts
// only senders whose text also starts "12345678".
bool broadcast_accepts_sender(CPmcNetworkAddress* destination, CPmcNetworkAddress* sender) {
    if (!destination || !sender) return false;
    int32_t kind = destination->get_kind();
    if (kind == PMC_ADDRESS_IPV4 || kind == PMC_ADDRESS_IPV6) return true;
    if (kind != PMC_ADDRESS_IPX) return false;
    const char* d = destination->text();
    const char* s = sender->text();
    if (!d || !s || std::strlen(d) < 8) return false;
    if (std::strncmp(d, "00000000", 8) == 0) return true;
    return std::strlen(s) >= 8 && std::strncmp(d, s, 8) == 0;
}

// Wraps the broadcast in trace log lines with the same name as the others in this file.
int32_t broadcast_send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) {
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", kName);
    int32_t r = broadcast(pdu, target, out);
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", kName);
    return r;
}

// The PDU and target are taken out of the packet for the call and put back afterwards, whatever
// the result. The packet's PDU does keep the new request id set by the broadcast.
int32_t broadcast_send_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) {
    if (!packet) return -2;
    IPmsPdu* pdu = packet->detach_pdu();
    IPmsSnmpTarget* target = packet->detach_target();
    int32_t r = broadcast_send_sync(pdu, target, out);
    packet->set_pdu(pdu);
    packet->set_target(target);
    return r;
}

}  // namespace pmc

// ---- the facade

namespace {


// The broadcast slots of the request sessions by target kind.
int32_t dispatch_broadcast(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) {
    // Community targets of version 1 or 2c go to the community broadcast, and USM targets of
    // version 3 go to engine discovery. Any other pairing, or a null argument, returns -2.
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", "SessionDispatcher::send_broad_cast_sync");
    int32_t r = -2;
    if (pdu && target && out) {
        int32_t kind = target->get_kind();
        int32_t version = target->get_version();
        if (kind == PMS_TARGET_COMMUNITY && (version == PMS_SNMP_V1 || version == PMS_SNMP_V2C))
            r = pmc::broadcast_send_sync(pdu, target, out);
        else if (kind == PMS_TARGET_USM && version == PMS_SNMP_V3)
            r = pmc::v3_send_broad_cast_sync(pdu, target, out);
    }
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", "SessionDispatcher::send_broad_cast_sync");
    return r;
}

// Broadcast GET front end over one request target: open sets up the target and its PDU, add_oid
// adds scalar bindings to that PDU, and send_broad_cast sends it as a GET to every device that
// answers. open has to come first, since both other calls return -2 while there is no PDU or
// target.
class CPmcBroadcastData final : public IPmcBroadcastData {
public:
    CPmcBroadcastData() = default;
    CPmcBroadcastData(const CPmcBroadcastData&) = delete;
    CPmcBroadcastData& operator=(const CPmcBroadcastData&) = delete;

    // Releasing always deletes the object through destroy.
    void release() override { destroy(1); }
    int32_t set_community(const char* text) override { return t_.set_community(text); }
    int32_t open(const char* address, int32_t kind, uint16_t port, int32_t version, const char* security_name,
                 int32_t security_level, int32_t auth_protocol, int32_t priv_protocol, const char* auth_pass_phrase,
                 const char* priv_pass_phrase, const char* context_name, int32_t timeout_ms, int32_t retries,
                 uint32_t max_size) override;
    // The text identifier gets ".0" appended, naming the scalar instance, and is added with no
    // value. On success the PDU holds the identifier; on any failure it is released here.
    int32_t add_oid(const char* text) override {
        if (!t_.pdu) return -2;
        int32_t e = 0;
        IPmsOid* oid = create_oid_from_text(text, &e);
        if (!oid) return e ? e : -2;
        int32_t r = oid->append_text("0");
        if (r == 0) r = t_.pdu->add_var_bind(oid, nullptr);
        if (r != 0) pms_release_oid(oid);
        return r;
    }
    // The PDU type is forced to GET on every call. The list reaches the caller only when the
    // dispatch succeeds.
    int32_t send_broad_cast(IPmsSnmpPacketList** out) override {
        if (!out) return -2;
        *out = nullptr;
        if (!t_.pdu || !target()) return -2;
        t_.pdu->set_type(PMS_PDU_GET);
        IPmsSnmpPacketList* list = nullptr;
        int32_t r = dispatch_broadcast(t_.pdu, target(), &list);
        if (r == 0) *out = list;
        return r;
    }
    int32_t get_address_kind(const char* address, int32_t* kind) override {
        if (!kind) return -2;
        return pmc::address_classify(address, kind);
    }
    // Bit 1 of flags deletes the object; without it only the target state is released. The
    // destructor is private, so this is the only way to delete the object.
    void destroy(uint32_t flags) override {
        t_.release();
        if (flags & 1) delete this;
    }

private:
    ~CPmcBroadcastData() = default;
    IPmsSnmpTarget* target() { return t_.target(); }

    pmc::RequestTarget t_;
};

int32_t CPmcBroadcastData::open(const char* address, int32_t kind, uint16_t port, int32_t version,
                                const char* security_name, int32_t security_level, int32_t auth_protocol,
                                int32_t priv_protocol, const char* auth_pass_phrase, const char* priv_pass_phrase,
                                const char* context_name, int32_t timeout_ms, int32_t retries, uint32_t max_size) {
    return t_.open(address, kind, port, version, security_name, security_level, auth_protocol, priv_protocol,
                   auth_pass_phrase, priv_pass_phrase, context_name, timeout_ms, retries, max_size);
}

}  // namespace

// Allocation does not throw; err, when given, gets 0 or -3.
IPmcBroadcastData* create_broadcast_data(int32_t* err) {
    auto* b = new (std::nothrow) CPmcBroadcastData;
    if (err) *err = b ? 0 : -3;
    return b;
}
