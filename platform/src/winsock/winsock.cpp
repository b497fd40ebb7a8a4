// Winsock over the native sockets. The Winsock header comes first in its prefixed form so the
// native headers that follow keep their own names; native calls are always written ::name.
#define PRT_WINSOCK_PREFIX_ONLY 1
#include "win/winsock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sandbox.h"
#include "winsock/winsock_internal.h"

namespace prt::ws {

namespace {

// One open Winsock socket. Calls hold a shared_ptr while they work, so a concurrent closesocket
// cannot close the descriptor under them. The destructor closes it when the last holder lets go.
struct Sock {
    int fd = -1;
    int af = 0;    // Winsock family
    int type = 0;  // socket type (same numbers on both sides)
    // Timeouts in milliseconds as last set. The native side stores a timeval, so getsockopt reads
    // these copies instead. A nonzero value also tells sendto and recvfrom to report EAGAIN as a
    // timeout.
    std::atomic<DWORD> rcvtimeo{0};
    std::atomic<DWORD> sndtimeo{0};
    // Set by bind and by a successful sendto. getsockname refuses sockets that are not bound.
    std::atomic<bool> bound{false};
    ~Sock() {
        if (fd >= 0) ::close(fd);
    }
};

// mu guards every field. starts counts successful WSAStartup calls not yet matched by WSACleanup.
struct State {
    std::mutex mu;
    int starts = 0;
    std::map<SOCKET, std::shared_ptr<Sock>> socks;
    // Handle values go up in steps of 4 from 0x100 (0x100, 0x104, ...) and are never reset.
    SOCKET next = 0x100;
    std::set<void*> addrinfos;
};

// shutdown wakes any thread blocked on a socket. Clearing the map drops the table's references,
// and each descriptor closes when its last user finishes. The caller must hold st.mu.
void close_all(State& st) {
    for (auto& [h, s] : st.socks) ::shutdown(s->fd, SHUT_RDWR);
    st.socks.clear();
}

// The State is created on first use and never destroyed, so the reset handler's pointer stays
// valid. A reset closes all sockets and clears the start count, then re-applies the profile after
// the lock is released.
State& state() {
    static State* s = [] {
        auto* st = new State;
        sandbox::on_reset([st] {
            {
                std::lock_guard lock(st->mu);
                close_all(*st);
                st->starts = 0;
            }
            apply_profile();
        });
        return st;
    }();
    return *s;
}

}  // namespace

// Sets the last error and returns SOCKET_ERROR. Callers whose return type differs ignore that
// return value and return their own failure value.
int fail(int code) {
    SetLastError(static_cast<DWORD>(code));
    return WS_SOCKET_ERROR;
}

bool started() {
    State& st = state();
    std::lock_guard lock(st.mu);
    return st.starts > 0;
}

// Maps a native errno to the nearest Winsock code; anything unlisted becomes WSAEINVAL. For
// example, EPIPE becomes WSAECONNRESET.
int wsa_of_errno(int e) {
    switch (e) {
    case EINTR: return WS_WSAEINTR;
    case EBADF: return WS_WSAENOTSOCK;
    case EACCES: case EPERM: return WS_WSAEACCES;
    case EFAULT: return WS_WSAEFAULT;
    case EINVAL: return WS_WSAEINVAL;
    case EMFILE: case ENFILE: return WS_WSAEMFILE;
    case EAGAIN: return WS_WSAEWOULDBLOCK;
    case EINPROGRESS: return WS_WSAEINPROGRESS;
    case EALREADY: return WS_WSAEALREADY;
    case ENOTSOCK: return WS_WSAENOTSOCK;
    case EDESTADDRREQ: return WS_WSAEDESTADDRREQ;
    case EMSGSIZE: return WS_WSAEMSGSIZE;
    case EPROTOTYPE: return WS_WSAEPROTOTYPE;
    case ENOPROTOOPT: return WS_WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WS_WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WS_WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WS_WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WS_WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WS_WSAEAFNOSUPPORT;
    case EADDRINUSE: return WS_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WS_WSAEADDRNOTAVAIL;
    case ENETDOWN: return WS_WSAENETDOWN;
    case ENETUNREACH: return WS_WSAENETUNREACH;
    case ENETRESET: return WS_WSAENETRESET;
    case ECONNABORTED: return WS_WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WS_WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WS_WSAENOBUFS;
    case EISCONN: return WS_WSAEISCONN;
    case ENOTCONN: return WS_WSAENOTCONN;
    case ESHUTDOWN: return WS_WSAESHUTDOWN;
    case ETIMEDOUT: return WS_WSAETIMEDOUT;
    case ECONNREFUSED: return WS_WSAECONNREFUSED;
    case ENAMETOOLONG: return WS_WSAENAMETOOLONG;
    case EHOSTDOWN: return WS_WSAEHOSTDOWN;
    case EHOSTUNREACH: return WS_WSAEHOSTUNREACH;
    default: return WS_WSAEINVAL;
    }
}

// EAI_SYSTEM defers to errno, so this must be called before anything else can change errno.
// Unlisted codes become WSANO_RECOVERY.
int wsa_of_eai(int e) {
    switch (e) {
    case EAI_AGAIN: return WS_WSATRY_AGAIN;
    case EAI_BADFLAGS: return WS_WSAEINVAL;
    case EAI_FAIL: return WS_WSANO_RECOVERY;
    case EAI_FAMILY: return WS_WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WS_WSA_NOT_ENOUGH_MEMORY;
    case EAI_NONAME: return WS_WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return WS_WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WS_WSANO_DATA;
#endif
    case EAI_SERVICE: return WS_WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WS_WSAESOCKTNOSUPPORT;
    case EAI_OVERFLOW: return WS_WSAEFAULT;
    case EAI_SYSTEM: return wsa_of_errno(errno);
    default: return WS_WSANO_RECOVERY;
    }
}

namespace {

int fail_errno() { return fail(wsa_of_errno(errno)); }

// Returns a shared reference so the socket outlives a concurrent closesocket. err is written only
// on failure.
std::shared_ptr<Sock> find(SOCKET s, int& err) {
    State& st = state();
    std::lock_guard lock(st.mu);
    if (st.starts == 0) {
        err = WS_WSANOTINITIALISED;
        return nullptr;
    }
    auto it = st.socks.find(s);
    if (it == st.socks.end()) {
        err = WS_WSAENOTSOCK;
        return nullptr;
    }
    return it->second;
}

// Unknown families map to -1.
int native_family(int af) {
    if (af == WS_AF_INET) return AF_INET;
    if (af == WS_AF_INET6) return AF_INET6;
    if (af == WS_AF_UNSPEC) return AF_UNSPEC;
    return -1;
}

int win_family(int af) {
    if (af == AF_INET) return WS_AF_INET;
    if (af == AF_INET6) return WS_AF_INET6;
    if (af == AF_UNSPEC) return WS_AF_UNSPEC;
    return -1;
}

// Gives the size of the Winsock address record for a family, and 0 for any other family.
int record_size(int win_af) {
    return win_af == WS_AF_INET ? static_cast<int>(sizeof(sockaddr_in))
           : win_af == WS_AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                   : 0;
}

}  // namespace

// Winsock socket address -> native. Returns 0 or a WSA error.
int to_native(const sockaddr* in, int len, ::sockaddr_storage& out, ::socklen_t& out_len) {
    // The family is read with memcpy because the caller's record may be unaligned. out is zeroed
    // so unset native fields are 0.
    if (!in || len < 2) return WS_WSAEFAULT;
    u_short fam;
    std::memcpy(&fam, in, 2);
    std::memset(&out, 0, sizeof out);
    if (fam == WS_AF_INET) {
        // len must cover the whole Winsock record, not just the bytes that are used.
        if (len < static_cast<int>(sizeof(sockaddr_in))) return WS_WSAEFAULT;
        sockaddr_in w;
        std::memcpy(&w, in, sizeof w);
        auto* n = reinterpret_cast<::sockaddr_in*>(&out);
        n->sin_family = AF_INET;
        n->sin_port = w.sin_port;
        std::memcpy(&n->sin_addr, &w.sin_addr, 4);
        out_len = sizeof(::sockaddr_in);
        return 0;
    }
    if (fam == WS_AF_INET6) {
        if (len < static_cast<int>(sizeof(sockaddr_in6))) return WS_WSAEFAULT;
        sockaddr_in6 w;
        std::memcpy(&w, in, sizeof w);
        auto* n = reinterpret_cast<::sockaddr_in6*>(&out);
        n->sin6_family = AF_INET6;
        n->sin6_port = w.sin6_port;
        n->sin6_flowinfo = w.sin6_flowinfo;
        std::memcpy(&n->sin6_addr, w.sin6_addr.u.Byte, 16);
        n->sin6_scope_id = w.sin6_scope_id;
        out_len = sizeof(::sockaddr_in6);
        return 0;
    }
    return WS_WSAEAFNOSUPPORT;
}

// Native socket address -> Winsock into a buffer of *len bytes; *len becomes the record size.
int from_native(const ::sockaddr* in, ::socklen_t in_len, sockaddr* out, int* len) {
    // in must not be null. An in_len too short for its family, or any other family, gives
    // WSAEAFNOSUPPORT.
    if (!out || !len) return WS_WSAEFAULT;
    if (in->sa_family == AF_INET && in_len >= static_cast<::socklen_t>(sizeof(::sockaddr_in))) {
        // When the caller's buffer is too small, the result is WSAEFAULT and *len is left
        // unchanged.
        if (*len < static_cast<int>(sizeof(sockaddr_in))) return WS_WSAEFAULT;
        const auto* n = reinterpret_cast<const ::sockaddr_in*>(in);
        sockaddr_in w{};
        w.sin_family = WS_AF_INET;
        w.sin_port = n->sin_port;
        std::memcpy(&w.sin_addr, &n->sin_addr, 4);
        std::memcpy(out, &w, sizeof w);
        *len = sizeof w;
        return 0;
    }
    if (in->sa_family == AF_INET6 && in_len >= static_cast<::socklen_t>(sizeof(::sockaddr_in6))) {
        if (*len < static_cast<int>(sizeof(sockaddr_in6))) return WS_WSAEFAULT;
        const auto* n = reinterpret_cast<const ::sockaddr_in6*>(in);
        sockaddr_in6 w{};
        w.sin6_family = WS_AF_INET6;
        w.sin6_port = n->sin6_port;
        w.sin6_flowinfo = n->sin6_flowinfo;
        std::memcpy(w.sin6_addr.u.Byte, &n->sin6_addr, 16);
        w.sin6_scope_id = n->sin6_scope_id;
        std::memcpy(out, &w, sizeof w);
        *len = sizeof w;
        return 0;
    }
    return WS_WSAEAFNOSUPPORT;
}

// ---- start and end ----

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    // A profile switch makes start-up fail before any other check.
    if (sandbox::profile_get_int("winsock", "StartupFails", 0) == 1) {
        SetLastError(WS_WSASYSNOTREADY);
        return WS_WSASYSNOTREADY;
    }
    if (!lpWSAData) {
        SetLastError(WS_WSAEFAULT);
        return WS_WSAEFAULT;
    }
    // The low byte holds the major version and the high byte the minor: 2.2 is 0x0202 and 1.1 is
    // 0x0101.
    const BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    // Major version 0 is refused. Both version fields are still filled in, and starts is not
    // incremented, so no WSACleanup is owed.
    if (major < 1) {
        lpWSAData->wVersion = MAKEWORD(2, 2);
        SetLastError(WS_WSAVERNOTSUPPORTED);
        return WS_WSAVERNOTSUPPORTED;
    }
    // A request above 2.2, such as 3.0 or 2.5, is answered with 2.2. Any other request is echoed
    // back, so 1.1 gets 1.1.
    const bool above = major > 2 || (major == 2 && minor > 2);
    lpWSAData->wVersion = above ? MAKEWORD(2, 2) : wVersionRequested;
    // These limits are filled in only for 1.x; 2.x callers see zero.
    if (major == 1) {
        lpWSAData->iMaxSockets = 32767;
        lpWSAData->iMaxUdpDg = 65467;
    }
    std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "WinSock 2.0");
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
    {
        State& st = state();
        std::lock_guard lock(st.mu);
        // Each successful start must be matched by one WSACleanup.
        ++st.starts;
    }
    apply_profile();
    return 0;
}

int WINAPI WSACleanup() {
    {
        State& st = state();
        std::lock_guard lock(st.mu);
        if (st.starts == 0) return fail(WS_WSANOTINITIALISED);
        // Only the cleanup that matches the last start closes the sockets.
        if (--st.starts == 0) close_all(st);
    }
    apply_profile();
    return 0;
}

// The Winsock error is the thread's ordinary last error.
int WINAPI WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WINAPI WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

// ---- sockets ----

SOCKET WINAPI socket(int af, int type, int protocol) {
    if (!started()) {
        fail(WS_WSANOTINITIALISED);
        return WS_INVALID_SOCKET;
    }
    // AF_UNSPEC is refused here even though native_family maps it.
    int fam = (af == WS_AF_INET || af == WS_AF_INET6) ? native_family(af) : -1;
    if (fam < 0) {
        fail(WS_WSAEAFNOSUPPORT);
        return WS_INVALID_SOCKET;
    }
    if (type != WS_SOCK_STREAM && type != WS_SOCK_DGRAM && type != WS_SOCK_RAW) {
        fail(WS_WSAESOCKTNOSUPPORT);
        return WS_INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::socket(fam, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail_errno();
        return WS_INVALID_SOCKET;
    }
    // IPv6 sockets are made IPv6-only, so they do not take IPv4-mapped traffic. The result of this
    // call is not checked.
    if (fam == AF_INET6) {
        int on = 1;  // the original's default
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    auto s = std::make_shared<Sock>();
    s->fd = fd;
    s->af = af;
    s->type = type;
    State& st = state();
    std::lock_guard lock(st.mu);
    // Handles are not reused within a process, even across sandbox resets.
    SOCKET h = st.next;
    st.next += 4;
    st.socks[h] = std::move(s);
    return h;
}

// Removes the handle under the lock, so later calls with it get WSAENOTSOCK. The shutdown happens
// after the lock is released.
int WINAPI closesocket(SOCKET s) {
    std::shared_ptr<Sock> sock;
    {
        State& st = state();
        std::lock_guard lock(st.mu);
        if (st.starts == 0) return fail(WS_WSANOTINITIALISED);
        auto it = st.socks.find(s);
        if (it == st.socks.end()) return fail(WS_WSAENOTSOCK);
        sock = it->second;
        st.socks.erase(it);
    }
    // Wakes a thread still blocked on it; the descriptor closes with the last user.
    ::shutdown(sock->fd, SHUT_RDWR);
    return 0;
}

int WINAPI bind(SOCKET s, const sockaddr* name, int namelen) {
    int err = 0;
    auto sock = find(s, err);
    if (!sock) return fail(err);
    ::sockaddr_storage ss;
    ::socklen_t sl = 0;
    if ((err = to_native(name, namelen, ss, sl)) != 0) return fail(err);
    // The address family must match the socket's; a mismatch gives WSAEFAULT.
    if (win_family(ss.ss_family) != sock->af) return fail(WS_WSAEFAULT);
    if (::bind(sock->fd, reinterpret_cast<::sockaddr*>(&ss), sl) != 0) return fail_errno();
    sock->bound = true;
    return 0;
}

int WINAPI getsockname(SOCKET s, sockaddr* name, int* namelen) {
    int err = 0;
    auto sock = find(s, err);
    if (!sock) return fail(err);
    if (!name || !namelen) return fail(WS_WSAEFAULT);
    // An unbound socket is refused before the native call.
    if (!sock->bound) return fail(WS_WSAEINVAL);
    ::sockaddr_storage ss;
    ::socklen_t sl = sizeof ss;
    if (::getsockname(sock->fd, reinterpret_cast<::sockaddr*>(&ss), &sl) != 0) return fail_errno();
    // namelen must hold the family's record. On success it is set to the record size.
    if ((err = from_native(reinterpret_cast<::sockaddr*>(&ss), sl, name, namelen)) != 0) return fail(err);
    return 0;
}

namespace {

struct OptMap {
    int level;
    int name;
};

// Winsock (level, name) -> native; level -1 when unknown.
OptMap native_opt(int level, int name) {
    // An unknown name breaks out of its inner switch and reaches the {-1, 0} return.
    switch (level) {
    case WS_SOL_SOCKET:
        switch (name) {
        case WS_SO_REUSEADDR: return {SOL_SOCKET, SO_REUSEADDR};
        case WS_SO_KEEPALIVE: return {SOL_SOCKET, SO_KEEPALIVE};
        case WS_SO_DONTROUTE: return {SOL_SOCKET, SO_DONTROUTE};
        case WS_SO_BROADCAST: return {SOL_SOCKET, SO_BROADCAST};
        case WS_SO_SNDBUF: return {SOL_SOCKET, SO_SNDBUF};
        case WS_SO_RCVBUF: return {SOL_SOCKET, SO_RCVBUF};
        case WS_SO_SNDTIMEO: return {SOL_SOCKET, SO_SNDTIMEO};
        case WS_SO_RCVTIMEO: return {SOL_SOCKET, SO_RCVTIMEO};
        case WS_SO_ERROR: return {SOL_SOCKET, SO_ERROR};
        case WS_SO_TYPE: return {SOL_SOCKET, SO_TYPE};
        case WS_SO_ACCEPTCONN: return {SOL_SOCKET, SO_ACCEPTCONN};
        }
        break;
    case WS_IPPROTO_IP:
        switch (name) {
        case WS_IP_TOS: return {IPPROTO_IP, IP_TOS};
        case WS_IP_TTL: return {IPPROTO_IP, IP_TTL};
        case WS_IP_MULTICAST_IF: return {IPPROTO_IP, IP_MULTICAST_IF};
        case WS_IP_MULTICAST_TTL: return {IPPROTO_IP, IP_MULTICAST_TTL};
        case WS_IP_MULTICAST_LOOP: return {IPPROTO_IP, IP_MULTICAST_LOOP};
        case WS_IP_ADD_MEMBERSHIP: return {IPPROTO_IP, IP_ADD_MEMBERSHIP};
        case WS_IP_DROP_MEMBERSHIP: return {IPPROTO_IP, IP_DROP_MEMBERSHIP};
        }
        break;
    case WS_IPPROTO_IPV6:
        switch (name) {
        case WS_IPV6_UNICAST_HOPS: return {IPPROTO_IPV6, IPV6_UNICAST_HOPS};
        case WS_IPV6_MULTICAST_IF: return {IPPROTO_IPV6, IPV6_MULTICAST_IF};
        case WS_IPV6_MULTICAST_HOPS: return {IPPROTO_IPV6, IPV6_MULTICAST_HOPS};
        case WS_IPV6_MULTICAST_LOOP: return {IPPROTO_IPV6, IPV6_MULTICAST_LOOP};
        // Winsock's join and leave options are the native add and drop membership options.
        case WS_IPV6_JOIN_GROUP: return {IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP};
        case WS_IPV6_LEAVE_GROUP: return {IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP};
        case WS_IPV6_V6ONLY: return {IPPROTO_IPV6, IPV6_V6ONLY};
        }
        break;
    case WS_IPPROTO_TCP:
        if (name == WS_TCP_NODELAY) return {IPPROTO_TCP, TCP_NODELAY};
        break;
    }
    return {-1, 0};
}

::timeval ms_to_tv(DWORD ms) {
    ::timeval tv;
    // For example, 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

}  // namespace

int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    int err = 0;
    auto sock = find(s, err);
    if (!sock) return fail(err);
    OptMap o = native_opt(level, optname);
    // Read-only options cannot be set. The check is on optname alone, whatever the level.
    if (o.level < 0 || optname == WS_SO_ERROR || optname == WS_SO_TYPE || optname == WS_SO_ACCEPTCONN)
        return fail(WS_WSAENOPROTOOPT);
    if (!optval || optlen < 0) return fail(WS_WSAEFAULT);
    int r = 0;
    // The IPv4 membership request is copied as is.
    if (o.level == IPPROTO_IP && (o.name == IP_ADD_MEMBERSHIP || o.name == IP_DROP_MEMBERSHIP)) {
        if (optlen < static_cast<int>(sizeof(ip_mreq))) return fail(WS_WSAEFAULT);
        ::ip_mreq m;
        std::memcpy(&m, optval, sizeof m);  // same layout on both sides
        r = ::setsockopt(sock->fd, o.level, o.name, &m, sizeof m);
    } else if (o.level == IPPROTO_IPV6 && (o.name == IPV6_ADD_MEMBERSHIP || o.name == IPV6_DROP_MEMBERSHIP)) {
        if (optlen < static_cast<int>(sizeof(ipv6_mreq))) return fail(WS_WSAEFAULT);
        // The IPv6 request is copied field by field because the address field differs between the
        // two structs.
        ipv6_mreq w;
        std::memcpy(&w, optval, sizeof w);
        ::ipv6_mreq m;
        std::memcpy(&m.ipv6mr_multiaddr, w.ipv6mr_multiaddr.u.Byte, 16);
        m.ipv6mr_interface = w.ipv6mr_interface;
        r = ::setsockopt(sock->fd, o.level, o.name, &m, sizeof m);
    } else if (o.level == IPPROTO_IP && o.name == IP_MULTICAST_IF) {
        // The multicast interface is a 4-byte IPv4 address.
        if (optlen < 4) return fail(WS_WSAEFAULT);
        ::in_addr a;
        std::memcpy(&a, optval, 4);
        r = ::setsockopt(sock->fd, o.level, o.name, &a, sizeof a);
    } else {
        // Every other option is a 4-byte value, read with memcpy because optval may be unaligned.
        if (optlen < 4) return fail(WS_WSAEFAULT);
        DWORD v;
        std::memcpy(&v, optval, 4);
        if (o.level == SOL_SOCKET && (o.name == SO_RCVTIMEO || o.name == SO_SNDTIMEO)) {
            ::timeval tv = ms_to_tv(v);
            r = ::setsockopt(sock->fd, o.level, o.name, &tv, sizeof tv);
            // The timeout is stored only after the native call succeeds, so getsockopt reports
            // what took effect.
            if (r == 0) (o.name == SO_RCVTIMEO ? sock->rcvtimeo : sock->sndtimeo).store(v);
        } else {
            int iv = static_cast<int>(v);
            r = ::setsockopt(sock->fd, o.level, o.name, &iv, sizeof iv);
        }
    }
    if (r != 0) return fail_errno();
    return 0;
}

int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    int err = 0;
    auto sock = find(s, err);
    if (!sock) return fail(err);
    OptMap o = native_opt(level, optname);
    // Membership options can be set but not read.
    if (o.level < 0 || (o.level == IPPROTO_IP && (o.name == IP_ADD_MEMBERSHIP || o.name == IP_DROP_MEMBERSHIP)) ||
        (o.level == IPPROTO_IPV6 && (o.name == IPV6_ADD_MEMBERSHIP || o.name == IPV6_DROP_MEMBERSHIP)))
        return fail(WS_WSAENOPROTOOPT);
    // The result is always 4 bytes. *optlen must be at least 4 and is set to 4 on success.
    if (!optval || !optlen || *optlen < 4) return fail(WS_WSAEFAULT);
    DWORD out = 0;
    if (o.level == SOL_SOCKET && o.name == SO_RCVTIMEO) {
        // A timeout reads as 0 if it was never set.
        out = sock->rcvtimeo;
    } else if (o.level == SOL_SOCKET && o.name == SO_SNDTIMEO) {
        out = sock->sndtimeo;
    } else if (o.level == IPPROTO_IP && o.name == IP_MULTICAST_IF) {
        ::in_addr a{};
        ::socklen_t l = sizeof a;
        if (::getsockopt(sock->fd, o.level, o.name, &a, &l) != 0) return fail_errno();
        std::memcpy(&out, &a, 4);
    } else {
        int v = 0;
        ::socklen_t l = sizeof v;
        if (::getsockopt(sock->fd, o.level, o.name, &v, &l) != 0) return fail_errno();
        // A pending native error is translated into its Winsock code.
        if (o.level == SOL_SOCKET && o.name == SO_ERROR) v = v ? wsa_of_errno(v) : 0;
        // The native side reports twice the size asked for (its bookkeeping share).
        if (o.level == SOL_SOCKET && (o.name == SO_RCVBUF || o.name == SO_SNDBUF)) v /= 2;
        // When the native side writes a single byte, only that byte is kept.
        if (o.level == IPPROTO_IP && (o.name == IP_MULTICAST_TTL || o.name == IP_MULTICAST_LOOP) && l == 1)
            v = static_cast<unsigned char>(v);
        out = static_cast<DWORD>(v);
    }
    std::memcpy(optval, &out, 4);
    *optlen = 4;
    return 0;
}

int WINAPI sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    int err = 0;
    auto sock = find(s, err);
    if (!sock) return fail(err);
    // A zero length with a null buffer is allowed.
    if (len < 0 || (len > 0 && !buf)) return fail(WS_WSAEFAULT);
    if (flags & ~(WS_MSG_OOB | WS_MSG_DONTROUTE)) return fail(WS_WSAEOPNOTSUPP);
    // MSG_NOSIGNAL makes a closed peer give EPIPE, reported as WSAECONNRESET, instead of raising
    // SIGPIPE.
    int nflags = MSG_NOSIGNAL | ((flags & WS_MSG_OOB) ? MSG_OOB : 0) | ((flags & WS_MSG_DONTROUTE) ? MSG_DONTROUTE : 0);
    ::sockaddr_storage ss;
    ::socklen_t sl = 0;
    const ::sockaddr* dest = nullptr;
    // Without a destination, sl stays 0 and the socket's connected peer is used.
    if (to) {
        if ((err = to_native(to, tolen, ss, sl)) != 0) return fail(err);
        // Here a family mismatch gives WSAEAFNOSUPPORT, while bind gives WSAEFAULT.
        if (win_family(ss.ss_family) != sock->af) return fail(WS_WSAEAFNOSUPPORT);
        dest = reinterpret_cast<::sockaddr*>(&ss);
    }
    ssize_t n = ::sendto(sock->fd, buf, static_cast<size_t>(len), nflags, dest, sl);
    if (n < 0) {
        // With a send timeout set, EAGAIN means the time ran out. Without one it is reported as
        // WSAEWOULDBLOCK.
        if (errno == EAGAIN && sock->sndtimeo) return fail(WS_WSAETIMEDOUT);
        return fail_errno();
    }
    sock->bound = true;  // sending binds an unbound socket
    return static_cast<int>(n);
}

int WINAPI recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    int err = 0;
    auto sock = find(s, err);
    if (!sock) return fail(err);
    if (len < 0 || (len > 0 && !buf)) return fail(WS_WSAEFAULT);
    if (flags & ~(WS_MSG_OOB | WS_MSG_PEEK | WS_MSG_WAITALL)) return fail(WS_WSAEOPNOTSUPP);
    // Every type other than stream, raw included, is treated as datagram.
    const bool datagram = sock->type != WS_SOCK_STREAM;
    if (datagram && (flags & WS_MSG_WAITALL)) return fail(WS_WSAEOPNOTSUPP);
    // The address buffer is checked before receiving, so no data is consumed and then rejected.
    // Families with record size 0 pass this check.
    if (from && (!fromlen || *fromlen < record_size(sock->af))) return fail(WS_WSAEFAULT);
    int nflags = ((flags & WS_MSG_OOB) ? MSG_OOB : 0) | ((flags & WS_MSG_PEEK) ? MSG_PEEK : 0) |
                 ((flags & WS_MSG_WAITALL) ? MSG_WAITALL : 0);
    ::sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    ::iovec iov{buf, static_cast<size_t>(len)};
    ::msghdr msg{};
    msg.msg_name = &ss;
    msg.msg_namelen = sizeof ss;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // recvmsg is used so MSG_TRUNC in msg_flags shows whether a datagram was cut short.
    ssize_t n = ::recvmsg(sock->fd, &msg, nflags);
    if (n < 0) {
        if (errno == EAGAIN && sock->rcvtimeo) return fail(WS_WSAETIMEDOUT);
        return fail_errno();
    }
    // A connected stream may report no address; from is then left as it was.
    if (from && msg.msg_namelen > 0) {
        if ((err = from_native(reinterpret_cast<::sockaddr*>(&ss), msg.msg_namelen, from, fromlen)) != 0)
            return fail(err);
    }
    // The original fails a datagram that does not fit, after filling the buffer.
    if (datagram && (msg.msg_flags & MSG_TRUNC)) return fail(WS_WSAEMSGSIZE);
    return static_cast<int>(n);
}

int WINAPI __WSAFDIsSet(SOCKET fd, fd_set* set) { return set && ws_fd_isset(fd, set) ? 1 : 0; }

// nfds is ignored. Each distinct descriptor gets one pollfd, and a socket listed in several sets
// has those sets' events combined on it.
int WINAPI select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    if (!started()) return fail(WS_WSANOTINITIALISED);
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    std::vector<::pollfd> fds;
    // held keeps each Sock alive so its descriptor stays open until ppoll returns.
    std::vector<std::shared_ptr<Sock>> held;  // keeps descriptors open while waiting
    std::vector<std::pair<int, size_t>> where[3];  // per set: (index in set, index in fds)
    size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k]) continue;
        if (sets[k]->fd_count > WS_FD_SETSIZE) return fail(WS_WSAEINVAL);
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            int err = 0;
            auto sock = find(sets[k]->fd_array[i], err);
            // Any unknown handle fails the whole call before waiting.
            if (!sock) return fail(err);
            size_t idx = fds.size();
            for (size_t j = 0; j < fds.size(); ++j)
                if (fds[j].fd == sock->fd) idx = j;
            if (idx == fds.size()) {
                fds.push_back({sock->fd, 0, 0});
                held.push_back(sock);
            }
            fds[idx].events |= events[k];
            where[k].emplace_back(static_cast<int>(i), idx);
            ++total;
        }
    }
    // If every set is null or empty, the call fails with WSAEINVAL.
    if (total == 0) return fail(WS_WSAEINVAL);
    ::timespec deadline{};
    const bool limited = timeout != nullptr;
    if (limited) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return fail(WS_WSAEINVAL);
        // The timeout becomes an absolute monotonic deadline. For example, {1 s, 700000 us} at a
        // clock nanosecond value of 500000000 gives ns = 1.2e9, so 2 seconds are added and tv_nsec
        // becomes 200000000.
        long long us = static_cast<long long>(timeout->tv_sec) * 1000000 + timeout->tv_usec;
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        long long ns = deadline.tv_nsec + (us % 1000000) * 1000;
        deadline.tv_sec += static_cast<time_t>(us / 1000000 + ns / 1000000000);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    int r;
    // On EINTR the wait is retried with the time remaining, so signals do not extend the total
    // wait.
    for (;;) {
        ::timespec left{};
        if (limited) {
            ::timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long d = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                          (deadline.tv_nsec - now.tv_nsec);
            // Once the deadline has passed, ppoll runs once with a zero wait.
            if (d < 0) d = 0;
            left.tv_sec = static_cast<time_t>(d / 1000000000LL);
            left.tv_nsec = static_cast<long>(d % 1000000000LL);
        }
        r = ::ppoll(fds.data(), fds.size(), limited ? &left : nullptr, nullptr);
        if (r >= 0 || errno != EINTR) break;
    }
    if (r < 0) return fail_errno();
    // Hang-up and error count as readable and writable so the caller's next call reports them.
    // Only priority data counts for the exception set.
    const short ready[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR | POLLHUP, POLLPRI};
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k]) continue;
        // Each set is rewritten in place to hold only its ready handles, in their original order.
        // The count adds the sets together, so a handle ready in two sets counts twice.
        fd_set out{};
        for (auto [i, idx] : where[k])
            if (fds[idx].revents & ready[k]) out.fd_array[out.fd_count++] = sets[k]->fd_array[i];
        count += static_cast<int>(out.fd_count);
        sets[k]->fd_count = out.fd_count;
        std::memcpy(sets[k]->fd_array, out.fd_array, out.fd_count * sizeof(SOCKET));
    }
    return count;
}

// ---- conversions ----

u_short WINAPI(htons)(u_short hostshort) { return static_cast<u_short>((hostshort >> 8) | (hostshort << 8)); }
// Swaps the two bytes on every call: 0x1234 becomes 0x3412.
u_short WINAPI(ntohs)(u_short netshort) { return static_cast<u_short>((netshort >> 8) | (netshort << 8)); }

u_long WINAPI inet_addr(const char* cp) {
    // A null, empty or unparsable string gives INADDR_NONE. inet_aton also accepts its shorter
    // forms such as "10.1". The result is in network byte order.
    if (!cp || !*cp) return WS_INADDR_NONE;
    ::in_addr a;
    if (::inet_aton(cp, &a) == 0) return WS_INADDR_NONE;
    return a.s_addr;
}

char* WINAPI inet_ntoa(in_addr in) {
    thread_local char buf[16];
    u_char b[4];
    std::memcpy(b, &in, 4);
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

}  // namespace prt::ws
