// Broadcast requests: one request to a broadcast (or any) address, one answer kept per device
// that replies before the time-out; and discovery of the SNMPv3 engines that answer a probe.
// Nothing behind the two exported factories uses these; a host that wants them links them.
#pragma once

#include <cstdint>
#include <vector>

#include "pms_pdu.h"

// The broadcast counterpart of IPmcGetData. Every answer of send_broad_cast is a packet whose
// PDU is the decoded answer and whose target's address is the device that sent it.
class IPmcBroadcastData {
public:
    virtual void release() = 0;                                                        // 0
    virtual int32_t set_community(const char* text) = 0;                               // 1
    virtual int32_t open(const char* address, int32_t kind, uint16_t port, int32_t version, const char* security_name,
                         int32_t security_level, int32_t auth_protocol, int32_t priv_protocol,
                         const char* auth_pass_phrase, const char* priv_pass_phrase, const char* context_name,
                         int32_t timeout_ms, int32_t retries, uint32_t max_size) = 0;  // 2
    // Appends ".0" to the identifier and a binding with no value.
    virtual int32_t add_oid(const char* oid) = 0;                                      // 3
    // A GET to the address; the caller owns the list handed out.
    virtual int32_t send_broad_cast(IPmsSnmpPacketList** out) = 0;                     // 4
    virtual int32_t get_address_kind(const char* address, int32_t* kind) = 0;          // 5
    virtual void destroy(uint32_t flags) = 0;                                          // 6

protected:
    ~IPmcBroadcastData() = default;
};

IPmcBroadcastData* create_broadcast_data(int32_t* err);

// Engines found by discovery: USM targets with the responder's address and engine identifier.
using IPmsDiscoveryList = IPmcPtrList<IPmsSnmpTarget>;

namespace pmc {

// Community (SNMPv1/v2c) broadcast. The socket is bound to the target's port and may send to
// broadcast addresses. Every try waits the whole time-out; only answers to this request's
// request-id count; each sender is kept once (its first answer). 0 with an empty list when
// nobody answers.
int32_t broadcast_send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out);
int32_t broadcast_send_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out);

// Senders a broadcast to destination accepts: IPv4 and IPv6 all; IPX those of the same network
// (the first eight characters of the text), or all when the destination network is 00000000.
bool broadcast_accepts_sender(CPmcNetworkAddress* destination, CPmcNetworkAddress* sender);

// SNMPv3: broadcast an engine-identifier probe to the target's address and collect one USM
// target per responder. A time-out is the normal end. The caller owns the list.
int32_t v3_get_engine_id_broad_cast(IPmsSnmpTarget* target, IPmsDiscoveryList** out);

// SNMPv3 broadcast: discovery, then the request sent to every engine found (through the
// session dispatcher) with the request's security and the engine's address and identifier.
// Engines that time out, fail security or answer undecodably are left out of the list.
int32_t v3_send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out);
int32_t v3_send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out);

// The engine-identifier probe: an SNMPv3 message, noAuthNoPriv and reportable, with an empty
// user and engine identifier and a GET without bindings.
std::vector<uint8_t> v3_build_probe(int32_t msg_id, int32_t request_id);

// What discovery reads of an SNMPv3 message. -250 when the bytes are no such message.
struct PmsV3MessageInfo {
    int32_t msg_id = 0;
    uint8_t flags = 0;
    int32_t security_model = 0;
    std::vector<uint8_t> engine_id;  // msgAuthoritativeEngineID
    bool pdu_readable = false;       // false for an encrypted scoped PDU
    int32_t pdu_type = PMS_PDU_UNSET;
    int32_t request_id = 0;
};
int32_t v3_parse_message(const uint8_t* data, size_t size, PmsV3MessageInfo* out);

}  // namespace pmc
