// Name services of Winsock: host and service lookups and the protocol-independent
// getaddrinfo/getnameinfo, with the original's records built from the native answers.
#define PRT_WINSOCK_PREFIX_ONLY 1
#include "win/winsock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "winsock/winsock_internal.h"

namespace prt::ws {

namespace {

// Per-thread storage behind the hostent/servent pointers handed out.
struct HostStore {
    // Lives in a thread_local per function, so a returned pointer stays valid until the same
    // function is called again on the same thread.
    hostent h{};
    std::string name;
    // Raw address bytes, each h_length long. The caller fills this before calling fill.
    std::vector<std::vector<char>> addrs;
    // Rebuilt on every fill, because growing addrs may move the bytes these pointers refer to.
    std::vector<char*> addr_ptrs;
    // A shared, always-empty alias list.
    char* no_aliases[1] = {nullptr};

    // Points h at this store's own strings and buffers, ending the address list with a null entry.
    hostent* fill(const std::string& n, short type, short length) {
        name = n;
        addr_ptrs.clear();
        for (auto& a : addrs) addr_ptrs.push_back(a.data());
        addr_ptrs.push_back(nullptr);
        h.h_name = name.data();
        h.h_aliases = no_aliases;
        h.h_addrtype = type;
        h.h_length = length;
        h.h_addr_list = addr_ptrs.data();
        return &h;
    }
};

// Owns the strings the returned servent points at, for the same per-thread lifetime as HostStore.
struct ServStore {
    servent s{};
    std::string name, proto;
    std::vector<std::string> aliases;
    std::vector<char*> alias_ptrs;
};

// Records the error through fail and returns null, which is how the hostent functions report
// failure.
hostent* host_fail(int code) {
    fail(code);
    return nullptr;
}

constexpr size_t kMaxHostAddrs = 35;  // the original's limit

// Leaves the last byte zero so the name is terminated even if gethostname truncates it. A failure
// gives an empty string.
std::string local_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// ai comes first in the struct, so a pointer to a node's ai is also a pointer to the node.
// free_chain relies on this when it casts back.
struct AddrInfoNode {
    ADDRINFOA ai;
    SOCKADDR_STORAGE addr;
    std::string canon;
};

std::mutex& ai_mutex() {
    static std::mutex m;
    return m;
}

// Holds every ADDRINFOA handed out and not yet freed. Access only under ai_mutex.
std::set<const void*>& ai_live() {
    static std::set<const void*> s;
    return s;
}

// Frees nodes along ai_next until it meets a pointer not in the set. A repeated free, or a chain
// this code did not make, is therefore skipped rather than deleted.
void free_chain(ADDRINFOA* p) {
    std::lock_guard lock(ai_mutex());
    while (p) {
        auto it = ai_live().find(p);
        if (it == ai_live().end()) break;  // not ours, or freed already
        ai_live().erase(it);
        // next is read before the node is deleted.
        ADDRINFOA* next = p->ai_next;
        delete reinterpret_cast<AddrInfoNode*>(p);
        p = next;
    }
}

}  // namespace

int WINAPI gethostname(char* name, int namelen) {
    if (!started()) return fail(WS_WSANOTINITIALISED);
    if (!name || namelen <= 0) return fail(WS_WSAEFAULT);
    std::string n = local_name();
    if (n.empty()) return fail(WS_WSANO_RECOVERY);
    // The buffer must hold the name plus its terminator: "host" needs namelen of at least 5.
    if (n.size() + 1 > static_cast<size_t>(namelen)) return fail(WS_WSAEFAULT);
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}

hostent* WINAPI gethostbyname(const char* name) {
    if (!started()) return host_fail(WS_WSANOTINITIALISED);
    // A null or empty name looks up the local host name.
    std::string query = name && *name ? std::string(name) : local_name();
    ::addrinfo hints{};
    hints.ai_family = AF_INET;
    // Restricting results to one socket type reduces repeated entries. Any duplicates left are
    // removed below.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    ::addrinfo* res = nullptr;
    int r = ::getaddrinfo(query.c_str(), nullptr, &hints, &res);
    if (r != 0) return host_fail(wsa_of_eai(r));
    thread_local HostStore store;
    store.addrs.clear();
    // The canonical name comes from the first result, or falls back to the query text.
    std::string canon = res->ai_canonname ? res->ai_canonname : query;
    // Keeps up to kMaxHostAddrs distinct IPv4 addresses, in resolver order.
    for (::addrinfo* p = res; p && store.addrs.size() < kMaxHostAddrs; p = p->ai_next) {
        if (p->ai_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(p->ai_addr);
        std::vector<char> a(4);
        std::memcpy(a.data(), &in->sin_addr, 4);
        bool dup = false;
        for (const auto& e : store.addrs) dup = dup || e == a;
        if (!dup) store.addrs.push_back(std::move(a));
    }
    ::freeaddrinfo(res);
    // IPv4 was requested, so an empty list means the name had no usable address.
    if (store.addrs.empty()) return host_fail(WS_WSANO_DATA);
    return store.fill(canon, WS_AF_INET, 4);
}

hostent* WINAPI gethostbyaddr(const char* addr, int len, int type) {
    if (!started()) return host_fail(WS_WSANOTINITIALISED);
    // Only the first 4 or 16 bytes of addr are used; a longer len is accepted.
    if (!addr) return host_fail(WS_WSAEFAULT);
    ::sockaddr_storage ss{};
    ::socklen_t sl = 0;
    short hlen = 0;
    if (type == WS_AF_INET) {
        if (len < 4) return host_fail(WS_WSAEFAULT);
        auto* in = reinterpret_cast<::sockaddr_in*>(&ss);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, addr, 4);
        sl = sizeof *in;
        hlen = 4;
    } else if (type == WS_AF_INET6) {
        if (len < 16) return host_fail(WS_WSAEFAULT);
        auto* in = reinterpret_cast<::sockaddr_in6*>(&ss);
        in->sin6_family = AF_INET6;
        std::memcpy(&in->sin6_addr, addr, 16);
        sl = sizeof *in;
        hlen = 16;
    } else {
        return host_fail(WS_WSAEAFNOSUPPORT);
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when no name exists, instead of returning numeric text.
    // That failure becomes WSAHOST_NOT_FOUND.
    int r = ::getnameinfo(reinterpret_cast<::sockaddr*>(&ss), sl, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (r != 0) return host_fail(r == EAI_NONAME ? WS_WSAHOST_NOT_FOUND : wsa_of_eai(r));
    thread_local HostStore store;
    // The address list holds just the queried address, exactly as the caller gave it.
    store.addrs.assign(1, std::vector<char>(addr, addr + hlen));
    return store.fill(host, static_cast<short>(type), hlen);
}

servent* WINAPI getservbyname(const char* name, const char* proto) {
    if (!started()) {
        fail(WS_WSANOTINITIALISED);
        return nullptr;
    }
    if (!name) {
        fail(WS_WSAEFAULT);
        return nullptr;
    }
    ::servent se{};
    ::servent* out = nullptr;
    std::vector<char> buf(4096);
    // A null proto matches any protocol. A missing entry, a too-small buffer or any other failure
    // is reported as WSANO_DATA.
    int r = ::getservbyname_r(name, proto, &se, buf.data(), buf.size(), &out);
    if (r != 0 || !out) {
        fail(WS_WSANO_DATA);
        return nullptr;
    }
    // se and buf are local, so everything is copied into the per-thread store before returning.
    thread_local ServStore store;
    store.name = out->s_name ? out->s_name : name;
    store.proto = out->s_proto ? out->s_proto : "";
    store.aliases.clear();
    for (char** a = out->s_aliases; a && *a; ++a) store.aliases.emplace_back(*a);
    store.alias_ptrs.clear();
    for (auto& a : store.aliases) store.alias_ptrs.push_back(a.data());
    store.alias_ptrs.push_back(nullptr);
    store.s.s_name = store.name.data();
    store.s.s_aliases = store.alias_ptrs.data();
    store.s.s_proto = store.proto.data();
    // The native field is an int and the Winsock field a short. Both hold the port in network byte
    // order, so no swap is made.
    store.s.s_port = static_cast<short>(out->s_port);  // network order on both sides
    return &store.s;
}

// Returns a Winsock error code and also stores it as the last error; 0 means success.
int WINAPI getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) {
    auto result = [](int code) {
        SetLastError(static_cast<DWORD>(code));
        return code;
    };
    // The result is cleared first so a caller sees null after any failure.
    if (ppResult) *ppResult = nullptr;
    if (!started()) return result(WS_WSANOTINITIALISED);
    if (!ppResult) return result(WS_WSAEINVAL);
    if (!pNodeName && !pServiceName) return result(WS_WSAHOST_NOT_FOUND);
    ::addrinfo hints{};
    int want_type = 0, want_proto = 0;
    if (pHints) {
        const int known = WS_AI_PASSIVE | WS_AI_CANONNAME | WS_AI_NUMERICHOST | WS_AI_NUMERICSERV | WS_AI_ALL |
                          WS_AI_ADDRCONFIG | WS_AI_V4MAPPED;
        // Unknown flags are rejected before any lookup.
        if (pHints->ai_flags & ~known) return result(WS_WSAEINVAL);
        int f = pHints->ai_flags;
        // Translated bit by bit, because the Winsock and native flag values are kept separate.
        hints.ai_flags = ((f & WS_AI_PASSIVE) ? AI_PASSIVE : 0) | ((f & WS_AI_CANONNAME) ? AI_CANONNAME : 0) |
                         ((f & WS_AI_NUMERICHOST) ? AI_NUMERICHOST : 0) | ((f & WS_AI_NUMERICSERV) ? AI_NUMERICSERV : 0) |
                         ((f & WS_AI_ALL) ? AI_ALL : 0) | ((f & WS_AI_ADDRCONFIG) ? AI_ADDRCONFIG : 0) |
                         ((f & WS_AI_V4MAPPED) ? AI_V4MAPPED : 0);
        if (pHints->ai_family == WS_AF_INET) hints.ai_family = AF_INET;
        else if (pHints->ai_family == WS_AF_INET6) hints.ai_family = AF_INET6;
        else if (pHints->ai_family == WS_AF_UNSPEC) hints.ai_family = AF_UNSPEC;
        else return result(WS_WSAEAFNOSUPPORT);
        // Socket types use the same numbers on both sides and pass through unchanged, as does the
        // protocol.
        if (pHints->ai_socktype < 0 || pHints->ai_socktype > WS_SOCK_RAW) return result(WS_WSAESOCKTNOSUPPORT);
        hints.ai_socktype = want_type = pHints->ai_socktype;
        hints.ai_protocol = want_proto = pHints->ai_protocol;
    }
    ::addrinfo* res = nullptr;
    int r = ::getaddrinfo(pNodeName, pServiceName, &hints, &res);
    if (r != 0) return result(wsa_of_eai(r));
    ADDRINFOA* head = nullptr;
    ADDRINFOA** tail = &head;
    std::vector<AddrInfoNode*> made;
    for (::addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
        // One answer per address when no socket type was asked for, as the original gives.
        if (want_type == 0 && want_proto == 0) {
            bool dup = false;
            for (::addrinfo* q = res; q != p; q = q->ai_next)
                dup = dup || (q->ai_family == p->ai_family && q->ai_addrlen == p->ai_addrlen &&
                              std::memcmp(q->ai_addr, p->ai_addr, p->ai_addrlen) == 0);
            if (dup) continue;
        }
        auto* node = new AddrInfoNode{};
        int len = sizeof node->addr;
        // An address that cannot be converted is skipped instead of failing the whole call.
        if (from_native(p->ai_addr, p->ai_addrlen, reinterpret_cast<sockaddr*>(&node->addr), &len) != 0) {
            delete node;
            continue;
        }
        // Each node reports the caller's hint flags.
        node->ai.ai_flags = pHints ? pHints->ai_flags : 0;
        node->ai.ai_family = p->ai_family == AF_INET ? WS_AF_INET : WS_AF_INET6;
        node->ai.ai_socktype = p->ai_socktype;
        node->ai.ai_protocol = p->ai_protocol;
        node->ai.ai_addrlen = static_cast<size_t>(len);
        node->ai.ai_addr = reinterpret_cast<sockaddr*>(&node->addr);
        // The canonical name is attached only when the first native entry itself becomes a node.
        if (p == res && p->ai_canonname) {
            node->canon = p->ai_canonname;
            node->ai.ai_canonname = node->canon.data();
        }
        *tail = &node->ai;
        // tail always points at the last link, so nodes are appended in resolver order without
        // walking the list again.
        tail = &node->ai.ai_next;
        made.push_back(node);
    }
    ::freeaddrinfo(res);
    // When every entry was filtered out, made is empty too, so nothing is left allocated.
    if (!head) return result(WS_WSANO_DATA);
    {
        // Nodes are registered only on success. From then on freeaddrinfo recognises them.
        std::lock_guard lock(ai_mutex());
        for (auto* n : made) ai_live().insert(&n->ai);
    }
    *ppResult = head;
    return result(0);
}

void WINAPI freeaddrinfo(PADDRINFOA pAddrInfo) { free_chain(pAddrInfo); }

// Converts the Winsock address to native form and asks the native resolver for host and service
// text in the caller's buffers.
int WINAPI getnameinfo(const SOCKADDR* pSockaddr, socklen_t SockaddrLength, char* pNodeBuffer, DWORD NodeBufferSize,
                       char* pServiceBuffer, DWORD ServiceBufferSize, INT Flags) {
    auto result = [](int code) {
        SetLastError(static_cast<DWORD>(code));
        return code;
    };
    if (!started()) return result(WS_WSANOTINITIALISED);
    const int known = WS_NI_NOFQDN | WS_NI_NUMERICHOST | WS_NI_NAMEREQD | WS_NI_NUMERICSERV | WS_NI_DGRAM;
    if (Flags & ~known) return result(WS_WSAEINVAL);
    ::sockaddr_storage ss;
    ::socklen_t sl = 0;
    int err = to_native(pSockaddr, SockaddrLength, ss, sl);
    if (err) return result(err);
    // A buffer with size 0 counts as not wanted.
    char* host = NodeBufferSize ? pNodeBuffer : nullptr;
    char* serv = ServiceBufferSize ? pServiceBuffer : nullptr;
    // At least one of host or service must be requested.
    if (!host && !serv) return result(WS_WSAHOST_NOT_FOUND);
    int nflags = ((Flags & WS_NI_NOFQDN) ? NI_NOFQDN : 0) | ((Flags & WS_NI_NUMERICHOST) ? NI_NUMERICHOST : 0) |
                 ((Flags & WS_NI_NAMEREQD) ? NI_NAMEREQD : 0) | ((Flags & WS_NI_NUMERICSERV) ? NI_NUMERICSERV : 0) |
                 ((Flags & WS_NI_DGRAM) ? NI_DGRAM : 0);
#ifdef NI_NUMERICSCOPE
    nflags |= NI_NUMERICSCOPE;  // "fe80::1%2", as the original writes scopes
#endif
    int r = ::getnameinfo(reinterpret_cast<::sockaddr*>(&ss), sl, host, host ? NodeBufferSize : 0, serv,
                          serv ? ServiceBufferSize : 0, nflags);
    if (r != 0) return result(wsa_of_eai(r));
    return result(0);
}

}  // namespace prt::ws
