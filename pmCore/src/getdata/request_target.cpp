/*
 * Fills a RequestTarget from caller settings. open parses the address text, then builds a USM
 * target for version 2 or a community target that carries the stored community text for any other
 * version. It then caps the target's message size and creates a PDU. set_community must run before
 * open for its text to reach the target, because open copies community at that moment; the
 * constructor seeds it with the default. open calls release first, so a second open gives back the
 * earlier objects before building new ones.
 */
#include "request_target.h"

#include <cstring>

#include "../net/address_provider.h"

namespace pmc {

// For example, a 300-byte text keeps 255 bytes and returns 256, and an empty text stores only the
// terminator and returns 1. Null text returns -2 and leaves community unchanged.
int32_t RequestTarget::set_community(const char* text) {
    if (!text) return -2;
    size_t n = std::strlen(text);
    if (n > kCommunityField - 1) n = kCommunityField - 1;
    std::memcpy(community, text, n);
    community[n] = 0;
    return static_cast<int32_t>(n + 1);
}

int32_t RequestTarget::open(const char* text, int32_t kind, uint16_t port, int32_t version_asked,
                            const char* security_name, int32_t security_level, int32_t auth_protocol,
                            int32_t priv_protocol, const char* auth_pass_phrase, const char* priv_pass_phrase,
                            const char* context_name, int32_t timeout_ms, int32_t retries, uint32_t max_size) {
    if (!text) return -2;
    // A second open starts over.
    release();
    int32_t e = 0;
    // Each object is stored in the struct as soon as it is made, so an early return leaves the
    // partial set owned here until the next release or open.
    address = new_network_address(&e);
    if (!address) return -3;
    address->set_kind(kind);
    int32_t r = address->set_from_text(text);
    if (r != 0) return r;
    address->set_port(port);

    // The size cap depends on the kind: 1400 for IPv4 and IPv6, 546 otherwise. A max_size of 0 or
    // above the cap takes the cap, so 2000 on IPv4 becomes 1400 and 800 on another kind becomes
    // 546.
    uint32_t largest = (kind == PMC_ADDRESS_IPV4 || kind == PMC_ADDRESS_IPV6) ? 1400 : 546;
    if (max_size == 0 || max_size > largest) max_size = largest;
    version = version_asked;
    // Only version_asked 2 takes the USM path; every other value builds a community target whose
    // version is set to 0.
    if (version_asked == 2) {
        usm = create_usm_target(&e);
        if (!usm) return e ? e : -3;
        usm->set_timeout(timeout_ms);
        usm->set_retries(retries);
        usm->set_version(2);
        r = usm->set_address(address);
        if (r != 0) return r;
        IPmsUsmPart* part = pms_usm_part(usm);
        // Security settings apply only when the target exposes its USM part, and a null text
        // leaves that setting untouched.
        if (part) {
            if (security_name) part->set_security_name(security_name);
            part->set_security_level(security_level);
            part->set_auth_protocol(auth_protocol);
            part->set_priv_protocol(priv_protocol);
            if (auth_pass_phrase) part->set_auth_pass_phrase(auth_pass_phrase);
            if (priv_pass_phrase) part->set_priv_pass_phrase(priv_pass_phrase);
            if (context_name) part->set_context_name(context_name);
        }
    } else {
        community_target = create_community_target(&e);
        if (!community_target) return e ? e : -3;
        community_target->set_timeout(timeout_ms);
        community_target->set_retries(retries);
        community_target->set_version(0);
        IPmsCommunityPart* part = pms_community_part(community_target);
        // A missing community part counts as -2 and ends open before the address is attached.
        r = part ? part->set_community(community) : -2;
        if (r != 0) return r;
        r = community_target->set_address(address);
        if (r != 0) return r;
    }
    // target() reads the version stored above, so it returns the object just built.
    target()->set_max_size(max_size);
    pdu = create_pdu(&e);
    return pdu ? 0 : -3;
}

// Each non-null object is released once and its pointer cleared, so calling this again does
// nothing.
void RequestTarget::release() {
    if (address) address->release();
    if (pdu) pdu->release();
    if (community_target) community_target->release();
    if (usm) usm->release();
    address = nullptr;
    pdu = nullptr;
    community_target = usm = nullptr;
}

}  // namespace pmc
