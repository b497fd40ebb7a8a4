// What the get-data and broadcast objects open and send with: the address, the community or
// USM target and the PDU, released together.
#pragma once

#include <cstdint>

#include "pmc_get_data.h"
#include "pmc_network_address.h"
#include "pms_pdu.h"

namespace pmc {

struct RequestTarget {
    static constexpr uint32_t kCommunityField = 256;

    RequestTarget() { pmc_default_community(community, sizeof community); }

    // Keeps at most kCommunityField - 1 bytes; answers the bytes kept plus one.
    int32_t set_community(const char* text);
    // A second open starts over.
    int32_t open(const char* address, int32_t kind, uint16_t port, int32_t version, const char* security_name,
                 int32_t security_level, int32_t auth_protocol, int32_t priv_protocol, const char* auth_pass_phrase,
                 const char* priv_pass_phrase, const char* context_name, int32_t timeout_ms, int32_t retries,
                 uint32_t max_size);
    void release();
    IPmsSnmpTarget* target() const { return version == 2 ? usm : community_target; }

    IPmsPdu* pdu = nullptr;
    IPmsSnmpTarget* community_target = nullptr;
    IPmsSnmpTarget* usm = nullptr;
    CPmcNetworkAddress* address = nullptr;
    char community[kCommunityField] = {};
    int32_t version = 0;
};

}  // namespace pmc
