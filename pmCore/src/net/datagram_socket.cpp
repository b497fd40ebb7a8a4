// Datagram sockets over the run-time bound socket library.
#include "datagram_socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "address_provider.h"
#include "pmc_log.h"

namespace pmc {

// Compares only the fields that identify an endpoint for IPv4 and IPv6, so differing bytes
// elsewhere in two copies of the same sender do not make them unequal; any other family compares
// all 128 bytes, so bytes past the address count too.
bool SockAddr::same_endpoint(const SockAddr& other) const {
    const auto* a = get();
    const auto* b = other.get();
    // Differing families are never the same endpoint, even when the remaining bytes match.
    if (a->sa_family != b->sa_family) return false;
    if (a->sa_family == WS_AF_INET) {
        const auto* x = reinterpret_cast<const ws::sockaddr_in*>(bytes);
        const auto* y = reinterpret_cast<const ws::sockaddr_in*>(other.bytes);
        // Port and address are both kept in network byte order, so they are compared as stored,
        // with no conversion.
        return x->sin_port == y->sin_port && x->sin_addr.S_un.S_addr == y->sin_addr.S_un.S_addr;
    }
    if (a->sa_family == WS_AF_INET6) {
        const auto* x = reinterpret_cast<const ws::sockaddr_in6*>(bytes);
        const auto* y = reinterpret_cast<const ws::sockaddr_in6*>(other.bytes);
        // Only the port and the 16 address bytes are compared; sin6_flowinfo and sin6_scope_id
        // play no part.
        return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
    }
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

// Each step runs only if open() got that far: started_ is set only after a successful start, so a
// failed open() releases without a matching end call.
DataGramSocket::~DataGramSocket() {
    if (local_) local_->release();
    if (handle_ != WS_INVALID_SOCKET && lib_) lib_->closesocket(handle_);
    if (started_) end_socket_library();
}

// Builds the socket address according to the socket's own kind_, not the address's kind. The whole
// 128-byte buffer is zeroed first, and length is the full buffer size.
bool DataGramSocket::to_sockaddr(CPmcNetworkAddress* address, SockAddr* out) {
    std::memset(out->bytes, 0, sizeof out->bytes);
    out->length = 128;
    const char* text = address->text();
    if (kind_ == PMC_ADDRESS_IPV4) {
        ws::u_long a = lib_->inet_addr(text);
        // inet_addr returns all ones both for an unparsable text and for the limited broadcast
        // address. That one text is let through by name, and any other all-ones result is a
        // failure.
        if (a == 0xFFFFFFFFu && std::strcmp(text, "255.255.255.255") != 0) return false;
        auto* in = reinterpret_cast<ws::sockaddr_in*>(out->bytes);
        in->sin_family = WS_AF_INET;
        in->sin_port = lib_->htons(address->get_port());
        in->sin_addr.S_un.S_addr = a;
        return true;
    }
    if (kind_ == PMC_ADDRESS_IPX) {
        // Reads four hex bytes before the colon and six after; any field sscanf cannot fill stays
        // zero because v is zero-initialised.
        unsigned v[10] = {};
        std::sscanf(text, "%2x%2x%2x%2x:%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                    &v[8], &v[9]);
        // The layout is written by hand: family in byte 0 with byte 1 left zero, the ten address
        // bytes at offsets 2 to 11, and the port in network order at offsets 12 and 13.
        out->bytes[0] = WS_AF_IPX;
        for (int i = 0; i < 10; ++i) out->bytes[2 + i] = static_cast<uint8_t>(v[i]);
        uint16_t port = lib_->htons(address->get_port());
        std::memcpy(out->bytes + 12, &port, 2);
        return true;
    }
    // The IPv6 path needs the optional resolution entries; when the library lacks them, the
    // conversion fails.
    if (!lib_->getaddrinfo) return false;
    char service[16];
    // The port goes in as a decimal service string, for example 161 becomes "161", so getaddrinfo
    // fills in the port itself.
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(address->get_port()));
    ws::ADDRINFOA hints{};
    // AI_PASSIVE with an unspecified family lets the text decide the family; only the first result
    // in the list is used.
    hints.ai_flags = WS_AI_PASSIVE;
    hints.ai_family = WS_AF_UNSPEC;
    hints.ai_socktype = WS_SOCK_DGRAM;
    ws::PADDRINFOA ai = nullptr;
    if (lib_->getaddrinfo(text, service, &hints, &ai) != 0 || !ai) return false;
    // The copy is capped at 128 bytes, and length stays 128 rather than taking ai_addrlen.
    size_t n = ai->ai_addrlen < sizeof out->bytes ? ai->ai_addrlen : sizeof out->bytes;
    std::memcpy(out->bytes, ai->ai_addr, n);
    // The list is freed only after the bytes are copied out, because ai_addr points into it.
    lib_->freeaddrinfo(ai);
    return true;
}

// Reverses to_sockaddr, and the decoding again follows the socket's kind_. For IPv4 and IPX the
// kind stored is the socket's own; otherwise it is the one mapped from the sockaddr family.
bool DataGramSocket::from_sockaddr(const SockAddr& in, CPmcNetworkAddress* address) {
    char host[1025];
    uint16_t port = 0;
    // The family-derived kind matters only in the getnameinfo branch; the two fixed-layout
    // branches overwrite it.
    int32_t kind = kind_of_family(in.get()->sa_family);
    if (kind_ == PMC_ADDRESS_IPV4) {
        const auto* a = reinterpret_cast<const ws::sockaddr_in*>(in.bytes);
        // inet_ntoa returns a buffer owned by the library, so the text is copied into host at
        // once.
        const char* t = lib_->inet_ntoa(a->sin_addr);
        if (!t) return false;
        std::snprintf(host, sizeof host, "%s", t);
        port = lib_->ntohs(a->sin_port);
        kind = PMC_ADDRESS_IPV4;
    } else if (kind_ == PMC_ADDRESS_IPX) {
        const uint8_t* b = in.bytes + 2;
        // Prints the same ten bytes in lower-case hex with the colon after the fourth, matching
        // the sscanf format in to_sockaddr so the text round-trips.
        std::snprintf(host, sizeof host, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5],
                      b[6], b[7], b[8], b[9]);
        uint16_t p;
        std::memcpy(&p, in.bytes + 12, 2);
        port = lib_->ntohs(p);
        kind = PMC_ADDRESS_IPX;
    } else {
        char service[32];
        // The numeric-only flags keep getnameinfo from doing reverse lookups; the port comes back
        // as decimal text and is parsed with strtoul.
        if (!lib_->getnameinfo || lib_->getnameinfo(in.get(), 28, host, sizeof host, service, sizeof service,
                                                    WS_NI_NUMERICHOST | WS_NI_NUMERICSERV) != 0)
            return false;
        port = static_cast<uint16_t>(std::strtoul(service, nullptr, 10));
    }
    // The text of the platform is trusted to be an address of the socket's kind.
    if (address->set(host, kind, 0) != 0) return false;
    // set() keeps the old kind when given PMC_ADDRESS_NONE and the old port when given 0, so both
    // are written directly here.
    address->set_kind(kind);
    address->set_port(port);
    return true;
}

// The order matters: bind the library, start it, build the local wildcard address, create the
// socket, bind it, then read back the bound name. Any failure returns with the partial state left
// in the members, and release() undoes exactly what was reached.
int32_t DataGramSocket::open(uint16_t local_port) {
    int32_t e = 0;
    lib_ = socket_library(&e);
    if (!lib_) return e;
    // The version word is in MAKEWORD order, so IPv6 sockets ask for 2.2 and the other kinds for
    // 1.1.
    if (start_socket_library(kind_ == PMC_ADDRESS_IPV6 ? 0x0202 : 0x0101) != 0) return -1;
    started_ = true;
    local_ = new_network_address(&e);
    if (!local_) return -3;
    // The all-zero text of the socket's kind is the wildcard, so the bind does not tie the socket
    // to one local address.
    const char* any = kind_ == PMC_ADDRESS_IPV4 ? "0.0.0.0"
                      : kind_ == PMC_ADDRESS_IPX ? "00000000:000000000000"
                                                 : "0000:0000:0000:0000:0000:0000:0000:0000";
    int32_t r = local_->set(any, kind_, local_port);
    if (r != 0) return r;
    int family = family_of_kind(kind_);
    // IPX needs its protocol number given explicitly; the IP kinds pass 0 and let the library pick
    // the datagram default.
    handle_ = lib_->socket(family, WS_SOCK_DGRAM, kind_ == PMC_ADDRESS_IPX ? WS_NSPROTO_IPX : 0);
    if (handle_ == WS_INVALID_SOCKET) {
        pmc_socket_log().log(PMC_LOG_ERROR, "fail socket(). WSAGetLastError()=%d", lib_->WSAGetLastError());
        return -201;
    }
    SockAddr local;
    if (!to_sockaddr(local_, &local)) return -202;
    // bind gets the full 128-byte length for every kind, not the size of the family's own
    // structure.
    if (lib_->bind(handle_, local.get(), 128) != 0) {
        pmc_socket_log().log(PMC_LOG_ERROR, "fail bind(). WSAGetLastError()=%d", lib_->WSAGetLastError());
        return -202;
    }
    SockAddr bound;
    // The bound name is read back because a local port of 0 lets the platform choose one.
    // from_sockaddr then overwrites local_'s text and port with the real values.
    if (lib_->getsockname(handle_, bound.get(), &bound.length) != 0) return -1;
    if (!from_sockaddr(bound, local_)) return -1;
    pmc_socket_log().log(PMC_LOG_DEBUG, "create socket. id:0x%x port:%d(0x%x)", static_cast<unsigned>(handle_),
                         local_->get_port(), local_->get_port());
    return 0;
}

// Sends to an address that is already converted; destination is used only for the log line and may
// be null. Returns -2 for a null buffer, -205 when sendto fails, and 0 otherwise, even for a short
// send, which is only logged as a warning.
int32_t DataGramSocket::send_raw(const void* buffer, uint32_t length, const SockAddr& to,
                                 CPmcNetworkAddress* destination) {
    if (!buffer) return -2;
    pmc_socket_log().log(PMC_LOG_DEBUG, "[DataGramSocket::send] send packet. port:%d(0x%x) -> %s:%d(0x%x).",
                         local_->get_port(), local_->get_port(), destination ? destination->text() : "",
                         destination ? destination->get_port() : 0, destination ? destination->get_port() : 0);
    // The destination length is always 128, matching to_sockaddr's buffer.
    int n = lib_->sendto(handle_, static_cast<const char*>(buffer), static_cast<int>(length), 0, to.get(), 128);
    if (n < 0) {
        pmc_socket_log().log(PMC_LOG_ERROR, "fail send(). WSAGetLastError()=%d", lib_->WSAGetLastError());
        return -205;
    }
    if (static_cast<uint32_t>(n) != length)
        pmc_socket_log().log(PMC_LOG_WARN, "send(). size of sended bytes is not same that of buffer.");
    return 0;
}

// A destination that to_sockaddr cannot convert is reported as -2, the same code as a null
// argument.
int32_t DataGramSocket::send(const void* buffer, uint32_t length, CPmcNetworkAddress* destination) {
    if (!buffer || !destination) return -2;
    SockAddr to;
    if (!to_sockaddr(destination, &to)) return -2;
    return send_raw(buffer, length, to, destination);
}

// Waits with select for at most timeout_ms, then reads one datagram. A negative timeout passes no
// timeval and waits without limit. For 1500 ms the timeval becomes 1 second and 500000
// microseconds. Returns -203 on timeout and -204 when select or recvfrom fails.
int32_t DataGramSocket::receive_raw(void* buffer, uint32_t length, int32_t timeout_ms, uint32_t* received,
                                    SockAddr* from) {
    if (!buffer || !received || !from) return -2;
    *received = 0;
    ws::fd_set readable;
    ws::ws_fd_zero(&readable);
    ws::ws_fd_set(handle_, &readable);
    ws::timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores the first argument of select, so 0 is passed; the set holds only this
    // socket's handle.
    int s = lib_->select(0, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (s < 0) {
        pmc_socket_log().log(PMC_LOG_ERROR, "fail select(). WSAGetLastError()=%d", lib_->WSAGetLastError());
        return -204;
    }
    if (s == 0) {
        pmc_socket_log().log(PMC_LOG_TRACE, "select API timeout.");
        return -203;
    }
    // length is reset before each recvfrom because the call overwrites it with the sender's actual
    // address length.
    from->length = 128;
    int n = lib_->recvfrom(handle_, static_cast<char*>(buffer), static_cast<int>(length), 0, from->get(), &from->length);
    if (n < 0) {
        // A datagram longer than the buffer arrives cut and fails with WSAEMSGSIZE; never hand it on.
        pmc_socket_log().log(PMC_LOG_ERROR, "fail recvfrom(). WSAGetLastError()=%d", lib_->WSAGetLastError());
        return -204;
    }
    *received = static_cast<uint32_t>(n);
    return 0;
}

// Turns the sender's socket address into a new address object owned by the caller. *sender stays
// null on every failure. If data arrived but the sender could not be converted, the data is in
// buffer but the call returns -1.
int32_t DataGramSocket::receive(void* buffer, uint32_t length, int32_t timeout_ms, uint32_t* received,
                                CPmcNetworkAddress** sender) {
    if (!buffer || !received || !sender) return -2;
    *sender = nullptr;
    SockAddr from;
    int32_t r = receive_raw(buffer, length, timeout_ms, received, &from);
    if (r != 0) return r;
    int32_t e = 0;
    CPmcNetworkAddress* a = new_network_address(&e);
    if (!a) return -3;
    if (!from_sockaddr(from, a)) {
        pmc_socket_log().log(PMC_LOG_ERROR,
                             "[DataGramSocket::receive] fail create CPmcNetworkAddress ( success recvfrom() ).");
        // The new address is released here because ownership passes to the caller only on success.
        a->release();
        return -1;
    }
    pmc_socket_log().log(PMC_LOG_DEBUG, "[DataGramSocket::receive] receive packet port:%d(0x%x) <- %s:%d(0x%x).",
                         local_->get_port(), local_->get_port(), a->text(), a->get_port(), a->get_port());
    *sender = a;
    return 0;
}

// Broadcast applies only to IPv4 and IPX; for IPv6 the call does nothing and returns 0.
int32_t DataGramSocket::set_broadcast(bool on) {
    if (kind_ != PMC_ADDRESS_IPV4 && kind_ != PMC_ADDRESS_IPX) return 0;
    int32_t v = on ? 1 : 0;
    // The option value is a 4-byte integer: 1 to enable and 0 to disable.
    if (lib_->setsockopt(handle_, WS_SOL_SOCKET, WS_SO_BROADCAST, reinterpret_cast<const char*>(&v), 4) != 0) {
        pmc_socket_log().log(PMC_LOG_ERROR, "fail setsockopt(). can't set broadcast flag. WSAGetLastError()=%d",
                             lib_->WSAGetLastError());
        return -1;
    }
    return 0;
}

// Checks the kind before allocating, then opens the socket. On an open failure it releases the
// socket so the destructor tears down the partial state; *out is set only on success.
int32_t create_datagram_socket(int32_t kind, uint16_t local_port, DataGramSocket** out) {
    if (!out) return -2;
    *out = nullptr;
    if (kind != PMC_ADDRESS_IPV4 && kind != PMC_ADDRESS_IPX && kind != PMC_ADDRESS_IPV6) return -2;
    // The nothrow form of new makes an allocation failure come back as -3 rather than as an
    // exception.
    auto* s = new (std::nothrow) DataGramSocket(kind);
    if (!s) return -3;
    int32_t r = s->open(local_port);
    if (r != 0) {
        s->release();
        return r;
    }
    *out = s;
    return 0;
}

}  // namespace pmc
