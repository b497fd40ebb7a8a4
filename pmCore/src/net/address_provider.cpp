// Address providers: IPv4 and IPX texts only, or numeric resolution through getaddrinfo.
#include "address_provider.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "pmc_network_address.h"
#include "socket_library.h"

namespace pmc {
namespace {

// g_once guards a single choice of provider, and g_resolving records whether numeric resolution
// through the socket library is used.
std::once_flag g_once;
bool g_resolving = false;

void choose_provider() {
    // Decided on the first call from any thread and fixed for the rest of the process.
    std::call_once(g_once, [] { g_resolving = has_name_resolution(); });
}

// Started library use for the length of one provider operation.
struct LibraryUse {
    // The library is ended only if this start succeeded, so a failed start is not matched by an
    // end.
    explicit LibraryUse(WORD version) : result(start_socket_library(version)) {}
    ~LibraryUse() {
        if (result == 0) end_socket_library();
    }
    int32_t result;
};

// WS_AI_NUMERICHOST stops getaddrinfo from resolving host names, so only numeric texts succeed; on
// success the caller must free *out with freeaddrinfo.
int32_t lookup_numeric(const SocketLibrary* l, const char* text, ws::PADDRINFOA* out) {
    ws::ADDRINFOA hints{};
    hints.ai_flags = WS_AI_PASSIVE | WS_AI_NUMERICHOST;
    hints.ai_family = WS_AF_UNSPEC;
    hints.ai_socktype = WS_SOCK_DGRAM;
    *out = nullptr;
    if (l->getaddrinfo(text, nullptr, &hints, out) != 0 || !*out) return -1;
    return 0;
}

}  // namespace

int32_t kind_of_family(int32_t family) {
    switch (family) {
        case WS_AF_INET: return PMC_ADDRESS_IPV4;
        case WS_AF_IPX: return PMC_ADDRESS_IPX;
        case WS_AF_INET6: return PMC_ADDRESS_IPV6;
        default: return PMC_ADDRESS_NONE;
    }
}

int32_t family_of_kind(int32_t kind) {
    switch (kind) {
        case PMC_ADDRESS_NONE: return WS_AF_UNSPEC;
        case PMC_ADDRESS_IPV4: return WS_AF_INET;
        case PMC_ADDRESS_IPX: return WS_AF_IPX;
        case PMC_ADDRESS_IPV6: return WS_AF_INET6;
        // Unknown kinds pass through unchanged.
        default: return kind;
    }
}

bool is_ipv4_text(const char* text) {
    if (!text) return false;
    unsigned v[4];
    char extra;
    int n = std::sscanf(text, "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &extra);
    if (n != 4) return false;
    // sscanf takes signs and spaces; the text form has digits and dots only.
    for (const char* p = text; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    for (unsigned x : v)
        if (x > 255) return false;
    return true;
}

bool is_ipx_text(const char* text) {
    // Exactly 21 characters: eight hex digits, a colon at index 8, then twelve hex digits.
    if (!text || std::strlen(text) != 21) return false;
    for (int i = 0; i < 21; ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i == 8 ? c != ':' : !hex) return false;
    }
    return true;
}

bool address_provider_resolves_names() {
    choose_provider();
    return g_resolving;
}

// Without resolution only IPv4 and IPX texts are recognised and anything else gives -7. With
// resolution, IPX is still checked locally and other texts go through numeric getaddrinfo, whose
// family picks the kind; an unknown family gives PMC_ADDRESS_NONE with success.
int32_t address_classify(const char* text, int32_t* kind) {
    if (!text || !kind) return -2;
    choose_provider();
    *kind = PMC_ADDRESS_NONE;
    if (!g_resolving) {
        if (is_ipv4_text(text)) *kind = PMC_ADDRESS_IPV4;
        else if (is_ipx_text(text)) *kind = PMC_ADDRESS_IPX;
        else return -7;
        return 0;
    }
    if (is_ipx_text(text)) {
        *kind = PMC_ADDRESS_IPX;
        return 0;
    }
    LibraryUse use(0x0202);
    if (use.result != 0) return use.result;
    const SocketLibrary* l = socket_library(nullptr);
    ws::PADDRINFOA ai = nullptr;
    // A failed lookup returns -1 with *kind left as NONE; LibraryUse ends the library on every
    // return.
    if (lookup_numeric(l, text, &ai) != 0) return -1;
    *kind = kind_of_family(ai->ai_family);
    l->freeaddrinfo(ai);
    return 0;
}

int32_t address_canonical_text(const char* text, IPmsBuffer** out) {
    if (!text || !out) return -2;
    *out = nullptr;
    choose_provider();
    char host[1025];
    if (!g_resolving || is_ipx_text(text)) {
        int32_t kind = 0;
        // Under resolution an IPX text skips classification; otherwise address_classify decides
        // and its error is passed on.
        int32_t r = g_resolving ? (kind = PMC_ADDRESS_IPX, 0) : address_classify(text, &kind);
        if (r != 0) return r;
        if (kind == PMC_ADDRESS_IPV4) {
            unsigned v[4];
            std::sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
            std::snprintf(host, sizeof host, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
        } else if (kind == PMC_ADDRESS_IPX) {
            std::snprintf(host, sizeof host, "%s", text);
        } else {
            return -7;
        }
    } else {
        LibraryUse use(0x0202);
        if (use.result != 0) return use.result;
        const SocketLibrary* l = socket_library(nullptr);
        ws::PADDRINFOA ai = nullptr;
        if (lookup_numeric(l, text, &ai) != 0) return -1;
        // WS_NI_NUMERICHOST prints the address in numeric form, so different spellings of one
        // address give the same text.
        int r = l->getnameinfo(ai->ai_addr, static_cast<ws::socklen_t>(ai->ai_addrlen), host, sizeof host, nullptr, 0,
                               WS_NI_NUMERICHOST);
        l->freeaddrinfo(ai);
        if (r != 0) return -1;
    }
    int32_t e = 0;
    // On success the caller owns the buffer and frees it with pms_destroy_buffer.
    IPmsBuffer* b = pms_create_buffer(&e);
    if (!b) return -3;
    if (b->assign_text(host) != 0) {
        pms_destroy_buffer(b);
        return -3;
    }
    *out = b;
    return 0;
}

int32_t address_compare_texts(const char* a, const char* b, bool* equal) {
    if (!a || !b || !equal) return -2;
    IPmsBuffer* ca = nullptr;
    IPmsBuffer* cb = nullptr;
    int32_t r = address_canonical_text(a, &ca);
    if (r != 0) return r;
    r = address_canonical_text(b, &cb);
    if (r != 0) {
        pms_destroy_buffer(ca);
        return r;
    }
    const char* ta = reinterpret_cast<const char*>(ca->data());
    const char* tb = reinterpret_cast<const char*>(cb->data());
    *equal = std::strcmp(ta ? ta : "", tb ? tb : "") == 0;
    pms_destroy_buffer(ca);
    pms_destroy_buffer(cb);
    return 0;
}

}  // namespace pmc

// ---- the address operations that need the provider

int32_t CPmcNetworkAddress::set_from_text(const char* text) {
    if (!text) return -2;
    int32_t kind = 0;
    int32_t r = pmc::address_classify(text, &kind);
    if (r != 0) return r;
    // An address that already has a kind accepts only text of that kind, while PMC_ADDRESS_NONE
    // accepts any kind.
    if (kind_ != PMC_ADDRESS_NONE && kind != kind_) return -2;
    return set(text, kind, 0);
}

bool CPmcNetworkAddress::equals(CPmcNetworkAddress* other) {
    if (!other) return false;
    bool same = false;
    if (pmc::address_compare_texts(other->text(), text(), &same) != 0) return false;
    // A port of 0 in other matches any port, but this address's port 0 matches only other's port
    // 0; any comparison error counts as not equal.
    return same && other->kind_ == kind_ && (other->port_ == 0 || other->port_ == port_);
}

// Valid means address_classify recognises the text and gives a known kind.
bool CPmcNetworkAddress::is_valid() {
    int32_t kind = 0;
    return pmc::address_classify(text(), &kind) == 0 && kind != PMC_ADDRESS_NONE;
}

// Replaces the stored text with its canonical form, and leaves it unchanged if that form cannot be
// built.
int32_t CPmcNetworkAddress::normalise() {
    IPmsBuffer* b = nullptr;
    int32_t r = pmc::address_canonical_text(text(), &b);
    if (r != 0) return r;
    r = text_->assign_text(reinterpret_cast<const char*>(b->data()));
    pms_destroy_buffer(b);
    return r;
}
