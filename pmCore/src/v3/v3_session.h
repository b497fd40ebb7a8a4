// The SNMPv3 request session: the library's USM target and PDU handed to Net-SNMP for one
// synchronous request, its messages carried by our own datagram sockets.
#pragma once

#include <cstdint>
#include <string>

#include "../session/request_session.h"

namespace pmc {

class v3RequestSession final : public IPmsRequestSession {
public:
    v3RequestSession() = default;
    v3RequestSession(const v3RequestSession&) = delete;
    v3RequestSession& operator=(const v3RequestSession&) = delete;

    void release() override { delete this; }                                                     // 0
    int32_t send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target) override;                            // 1
    int32_t send_sync(IPmsSnmpPacket* packet) override;                                          // 2
    int32_t send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) override;     // 3
    int32_t send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) override;  // 4

private:
    ~v3RequestSession() = default;  // 5
    int32_t send_sync_internal(IPmsPdu* pdu, IPmsSnmpTarget* target);
};

IPmsRequestSession* create_v3_request_session(int32_t* err);

// Net-SNMP's peer text for an address: "udp6:[a]:p" (IPv6), "a:p" (IPv4), "ipx:a/p" (IPX); the
// address's port, else target_port; no port part when both are 0. -2 for any other kind.
int32_t v3_peer_name(CPmcNetworkAddress* address, uint16_t target_port, std::string* out);

// Error-status of an answer as the library keeps it: 0 to 18 as they are, anything else 100.
int32_t v3_answer_error_status(long status);

}  // namespace pmc
