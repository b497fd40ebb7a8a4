// Winsock 2 over BSD sockets: the original's numbers and record layouts, translated at the
// boundary to the native ones (families 2/23, SOL_SOCKET 0xFFFF and its option names, the
// membership options, ADDRINFOA's field order, fd_set, 32-bit timeval, WSA error codes).
//
// The functions live in namespace prt::ws with C++ linkage, so that libplatform.so never
// exports C symbols named socket, bind, select, getaddrinfo ... that would take the place of
// the C library's for every other user in the process, and so that this header can be read
// beside the C library's headers (which already define fd_set, timeval, FD_SET, select and
// gethostname). Code written against the Win32 names reaches them through the pseudo-modules
// "ws2_32.dll" and "wsock32.dll" (GetProcAddress) or as prt::ws::socket(...) and so on.
//
// Constants exist as WS_-prefixed macros (WS_AF_INET6 23, WS_SOL_SOCKET 0xFFFF ...) and, unless
// PRT_WINSOCK_PREFIX_ONLY is defined before this header, also under their Win32 names
// (AF_INET6, SOL_SOCKET, WSAEMSGSIZE, FD_SET ...). Define PRT_WINSOCK_PREFIX_ONLY in a file that
// also includes the native socket headers (<sys/socket.h>, <netinet/in.h>, Net-SNMP's headers),
// and include this header before them. The Win32-named form replaces the C library's FD_SET,
// FD_CLR, FD_ISSET, FD_ZERO and FD_SETSIZE macros with the Winsock ones and defines s_addr,
// s6_addr and h_addr as the original does: include it after the standard headers, and never
// together with the native socket headers.
//
// Behaviour:
// - WSAStartup must precede every call except WSAGetLastError/WSASetLastError, htons/ntohs,
//   inet_addr/inet_ntoa; otherwise SOCKET_ERROR (or the call's failure value) with
//   WSANOTINITIALISED. Uses are counted; the last WSACleanup closes the sockets still open.
// - WSAGetLastError is the thread's last error (GetLastError), as on the original.
// - Families: AF_INET (2) and AF_INET6 (23); AF_IPX (6) and every other family fail with
//   WSAEAFNOSUPPORT. IPv6 sockets start with IPV6_V6ONLY on, as on the original.
// - recvfrom/recv of a datagram larger than the buffer fill the buffer with its first bytes and
//   fail with WSAEMSGSIZE (the rest is lost, unless MSG_PEEK).
// - A receive time-out (SO_RCVTIMEO, DWORD milliseconds) that expires fails with WSAETIMEDOUT.
// - Socket address lengths may be larger than the family's record (the sockaddr's family decides).
// - gethostname gives the native host name; gethostbyname, gethostbyaddr, getservbyname and
//   inet_ntoa return per-thread storage valid until the thread's next call of the same function.
//
// Machine profile, section [winsock]:
//   NoAddrInfo   = 1: the pseudo-modules do not export getaddrinfo, getnameinfo, freeaddrinfo
//                  (GetProcAddress fails with 127). Taken from the profile when the library
//                  loads, at every sandbox switch or reset, at WSAStartup/WSACleanup, and when
//                  prt::ws::apply_profile() is called (call it after changing the key in-process).
//   StartupFails = 1: WSAStartup fails with WSASYSNOTREADY (10091).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

// ---- constants (prefixed) ----
#define WS_INVALID_SOCKET (~static_cast<prt::ws::SOCKET>(0))
#define WS_SOCKET_ERROR (-1)
#define WS_FD_SETSIZE 64
#define WS_WSADESCRIPTION_LEN 256
#define WS_WSASYS_STATUS_LEN 128

#define WS_AF_UNSPEC 0
#define WS_AF_INET 2
#define WS_AF_IPX 6
#define WS_AF_INET6 23
#define WS_PF_UNSPEC WS_AF_UNSPEC
#define WS_PF_INET WS_AF_INET
#define WS_PF_IPX WS_AF_IPX
#define WS_PF_INET6 WS_AF_INET6

#define WS_SOCK_STREAM 1
#define WS_SOCK_DGRAM 2
#define WS_SOCK_RAW 3

#define WS_IPPROTO_IP 0
#define WS_IPPROTO_ICMP 1
#define WS_IPPROTO_TCP 6
#define WS_IPPROTO_UDP 17
#define WS_IPPROTO_IPV6 41
#define WS_NSPROTO_IPX 1000

#define WS_INADDR_ANY 0x00000000u
#define WS_INADDR_LOOPBACK 0x7f000001u
#define WS_INADDR_BROADCAST 0xffffffffu
#define WS_INADDR_NONE 0xffffffffu

#define WS_SOL_SOCKET 0xFFFF
#define WS_SO_DEBUG 0x0001
#define WS_SO_ACCEPTCONN 0x0002
#define WS_SO_REUSEADDR 0x0004
#define WS_SO_KEEPALIVE 0x0008
#define WS_SO_DONTROUTE 0x0010
#define WS_SO_BROADCAST 0x0020
#define WS_SO_SNDBUF 0x1001
#define WS_SO_RCVBUF 0x1002
#define WS_SO_SNDTIMEO 0x1005
#define WS_SO_RCVTIMEO 0x1006
#define WS_SO_ERROR 0x1007
#define WS_SO_TYPE 0x1008

#define WS_IP_TOS 3
#define WS_IP_TTL 4
#define WS_IP_MULTICAST_IF 9
#define WS_IP_MULTICAST_TTL 10
#define WS_IP_MULTICAST_LOOP 11
#define WS_IP_ADD_MEMBERSHIP 12
#define WS_IP_DROP_MEMBERSHIP 13

#define WS_IPV6_UNICAST_HOPS 4
#define WS_IPV6_MULTICAST_IF 9
#define WS_IPV6_MULTICAST_HOPS 10
#define WS_IPV6_MULTICAST_LOOP 11
#define WS_IPV6_JOIN_GROUP 12
#define WS_IPV6_ADD_MEMBERSHIP WS_IPV6_JOIN_GROUP
#define WS_IPV6_LEAVE_GROUP 13
#define WS_IPV6_DROP_MEMBERSHIP WS_IPV6_LEAVE_GROUP
#define WS_IPV6_V6ONLY 27

#define WS_TCP_NODELAY 0x0001

#define WS_MSG_OOB 0x1
#define WS_MSG_PEEK 0x2
#define WS_MSG_DONTROUTE 0x4
#define WS_MSG_WAITALL 0x8

#define WS_AI_PASSIVE 0x00000001
#define WS_AI_CANONNAME 0x00000002
#define WS_AI_NUMERICHOST 0x00000004
#define WS_AI_NUMERICSERV 0x00000008
#define WS_AI_ALL 0x00000100
#define WS_AI_ADDRCONFIG 0x00000400
#define WS_AI_V4MAPPED 0x00000800

#define WS_NI_NOFQDN 0x01
#define WS_NI_NUMERICHOST 0x02
#define WS_NI_NAMEREQD 0x04
#define WS_NI_NUMERICSERV 0x08
#define WS_NI_DGRAM 0x10
#define WS_NI_MAXHOST 1025
#define WS_NI_MAXSERV 32

#define WS_WSABASEERR 10000
#define WS_WSAEINTR 10004
#define WS_WSAEBADF 10009
#define WS_WSAEACCES 10013
#define WS_WSAEFAULT 10014
#define WS_WSAEINVAL 10022
#define WS_WSAEMFILE 10024
#define WS_WSAEWOULDBLOCK 10035
#define WS_WSAEINPROGRESS 10036
#define WS_WSAEALREADY 10037
#define WS_WSAENOTSOCK 10038
#define WS_WSAEDESTADDRREQ 10039
#define WS_WSAEMSGSIZE 10040
#define WS_WSAEPROTOTYPE 10041
#define WS_WSAENOPROTOOPT 10042
#define WS_WSAEPROTONOSUPPORT 10043
#define WS_WSAESOCKTNOSUPPORT 10044
#define WS_WSAEOPNOTSUPP 10045
#define WS_WSAEPFNOSUPPORT 10046
#define WS_WSAEAFNOSUPPORT 10047
#define WS_WSAEADDRINUSE 10048
#define WS_WSAEADDRNOTAVAIL 10049
#define WS_WSAENETDOWN 10050
#define WS_WSAENETUNREACH 10051
#define WS_WSAENETRESET 10052
#define WS_WSAECONNABORTED 10053
#define WS_WSAECONNRESET 10054
#define WS_WSAENOBUFS 10055
#define WS_WSAEISCONN 10056
#define WS_WSAENOTCONN 10057
#define WS_WSAESHUTDOWN 10058
#define WS_WSAETIMEDOUT 10060
#define WS_WSAECONNREFUSED 10061
#define WS_WSAENAMETOOLONG 10063
#define WS_WSAEHOSTDOWN 10064
#define WS_WSAEHOSTUNREACH 10065
#define WS_WSASYSNOTREADY 10091
#define WS_WSAVERNOTSUPPORTED 10092
#define WS_WSANOTINITIALISED 10093
#define WS_WSATYPE_NOT_FOUND 10109
#define WS_WSAHOST_NOT_FOUND 11001
#define WS_WSATRY_AGAIN 11002
#define WS_WSANO_RECOVERY 11003
#define WS_WSANO_DATA 11004
#define WS_WSA_NOT_ENOUGH_MEMORY 8

#define WS_EAI_AGAIN WS_WSATRY_AGAIN
#define WS_EAI_BADFLAGS WS_WSAEINVAL
#define WS_EAI_FAIL WS_WSANO_RECOVERY
#define WS_EAI_FAMILY WS_WSAEAFNOSUPPORT
#define WS_EAI_MEMORY WS_WSA_NOT_ENOUGH_MEMORY
#define WS_EAI_NONAME WS_WSAHOST_NOT_FOUND
#define WS_EAI_NODATA WS_EAI_NONAME
#define WS_EAI_SERVICE WS_WSATYPE_NOT_FOUND
#define WS_EAI_SOCKTYPE WS_WSAESOCKTNOSUPPORT

namespace prt::ws {

using u_char = uint8_t;
using u_short = uint16_t;
using u_int = uint32_t;
using u_long = uint32_t;  // 32-bit on the original's 64-bit builds too
using SOCKET = UINT_PTR;
using ADDRESS_FAMILY = u_short;
using socklen_t = int;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WS_WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WS_WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;
static_assert(sizeof(WSADATA) == 408 && offsetof(WSADATA, lpVendorInfo) == 8 &&
              offsetof(WSADATA, szDescription) == 16 && offsetof(WSADATA, szSystemStatus) == 273);

struct in_addr {
    union {
        struct { u_char s_b1, s_b2, s_b3, s_b4; } S_un_b;
        struct { u_short s_w1, s_w2; } S_un_w;
        u_long S_addr;
    } S_un;
};
static_assert(sizeof(in_addr) == 4);

struct in6_addr {
    union {
        u_char Byte[16];
        u_short Word[8];
    } u;
};
static_assert(sizeof(in6_addr) == 16);

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16);

struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16 && offsetof(sockaddr_in, sin_addr) == 4);

struct sockaddr_in6 {
    short sin6_family;
    u_short sin6_port;
    u_long sin6_flowinfo;
    in6_addr sin6_addr;
    u_long sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28 && offsetof(sockaddr_in6, sin6_addr) == 8 &&
              offsetof(sockaddr_in6, sin6_scope_id) == 24);

struct SOCKADDR_STORAGE {
    ADDRESS_FAMILY ss_family;
    char __ss_pad1[6];
    int64_t __ss_align;
    char __ss_pad2[112];
};
static_assert(sizeof(SOCKADDR_STORAGE) == 128);

using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR_IN = sockaddr_in*;
using SOCKADDR_IN6 = sockaddr_in6;
using PSOCKADDR_IN6 = sockaddr_in6*;
using PSOCKADDR_STORAGE = SOCKADDR_STORAGE*;
using IN_ADDR = in_addr;
using IN6_ADDR = in6_addr;

struct ADDRINFOA {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    sockaddr* ai_addr;
    ADDRINFOA* ai_next;
};
using PADDRINFOA = ADDRINFOA*;
using addrinfo = ADDRINFOA;
static_assert(sizeof(ADDRINFOA) == 48 && offsetof(ADDRINFOA, ai_addrlen) == 16 &&
              offsetof(ADDRINFOA, ai_canonname) == 24 && offsetof(ADDRINFOA, ai_addr) == 32 &&
              offsetof(ADDRINFOA, ai_next) == 40);

struct fd_set {
    u_int fd_count;
    SOCKET fd_array[WS_FD_SETSIZE];
};
static_assert(sizeof(fd_set) == 520 && offsetof(fd_set, fd_array) == 8);

struct timeval {
    LONG tv_sec;
    LONG tv_usec;
};
static_assert(sizeof(timeval) == 8);

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};
static_assert(sizeof(hostent) == 32 && offsetof(hostent, h_addr_list) == 24);

struct servent {
    char* s_name;
    char** s_aliases;
    char* s_proto;  // before s_port in the original's 64-bit layout
    short s_port;
};
static_assert(sizeof(servent) == 32 && offsetof(servent, s_proto) == 16 && offsetof(servent, s_port) == 24);

struct ip_mreq {
    in_addr imr_multiaddr;
    in_addr imr_interface;
};
static_assert(sizeof(ip_mreq) == 8);

struct ipv6_mreq {
    in6_addr ipv6mr_multiaddr;
    ULONG ipv6mr_interface;
};
static_assert(sizeof(ipv6_mreq) == 20);

using HOSTENT = hostent;
using SERVENT = servent;
using FD_SET_T = fd_set;
using TIMEVAL = timeval;

// Entry points (the pseudo-modules serve the same functions).
PRT_API int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
PRT_API int WINAPI WSACleanup();
PRT_API int WINAPI WSAGetLastError();
PRT_API void WINAPI WSASetLastError(int iError);

PRT_API SOCKET WINAPI socket(int af, int type, int protocol);
PRT_API int WINAPI bind(SOCKET s, const sockaddr* name, int namelen);
PRT_API int WINAPI closesocket(SOCKET s);
PRT_API int WINAPI getsockname(SOCKET s, sockaddr* name, int* namelen);
PRT_API int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
PRT_API int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
PRT_API int WINAPI sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
PRT_API int WINAPI recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
PRT_API int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
PRT_API int WINAPI __WSAFDIsSet(SOCKET fd, fd_set* set);

PRT_API u_short WINAPI htons(u_short hostshort);
PRT_API u_short WINAPI ntohs(u_short netshort);
PRT_API u_long WINAPI inet_addr(const char* cp);  // 32-bit, as the original's unsigned long
PRT_API char* WINAPI inet_ntoa(in_addr in);

PRT_API int WINAPI gethostname(char* name, int namelen);
PRT_API hostent* WINAPI gethostbyname(const char* name);
PRT_API hostent* WINAPI gethostbyaddr(const char* addr, int len, int type);
PRT_API servent* WINAPI getservbyname(const char* name, const char* proto);

PRT_API int WINAPI getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult);
PRT_API int WINAPI getnameinfo(const SOCKADDR* pSockaddr, socklen_t SockaddrLength, char* pNodeBuffer,
                               DWORD NodeBufferSize, char* pServiceBuffer, DWORD ServiceBufferSize, INT Flags);
PRT_API void WINAPI freeaddrinfo(PADDRINFOA pAddrInfo);

// Re-reads [winsock] NoAddrInfo and updates the exports of the pseudo-modules.
PRT_API void apply_profile();

// fd_set helpers behind FD_SET / FD_CLR / FD_ISSET / FD_ZERO.
inline void ws_fd_zero(fd_set* set) { set->fd_count = 0; }
inline void ws_fd_set(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s) return;
    if (set->fd_count < WS_FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}
inline void ws_fd_clr(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            for (; i + 1 < set->fd_count; ++i) set->fd_array[i] = set->fd_array[i + 1];
            --set->fd_count;
            return;
        }
    }
}
inline bool ws_fd_isset(SOCKET s, const fd_set* set) {
    for (u_int i = 0; i < set->fd_count && i < WS_FD_SETSIZE; ++i)
        if (set->fd_array[i] == s) return true;
    return false;
}

}  // namespace prt::ws

#define WS_FD_ZERO(set) prt::ws::ws_fd_zero(set)
#define WS_FD_SET(s, set) prt::ws::ws_fd_set((s), (set))
#define WS_FD_CLR(s, set) prt::ws::ws_fd_clr((s), (set))
#define WS_FD_ISSET(s, set) prt::ws::ws_fd_isset((s), (set))

#ifndef PRT_WINSOCK_PREFIX_ONLY
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define FD_SETSIZE WS_FD_SETSIZE
#define FD_ZERO(set) WS_FD_ZERO(set)
#define FD_SET(s, set) WS_FD_SET(s, set)
#define FD_CLR(s, set) WS_FD_CLR(s, set)
#define FD_ISSET(s, set) WS_FD_ISSET(s, set)
#define s_addr S_un.S_addr
#define s_net S_un.S_un_b.s_b1
#define s_host S_un.S_un_b.s_b2
#define s_lh S_un.S_un_b.s_b3
#define s_impno S_un.S_un_b.s_b4
#define s6_addr u.Byte
#define h_addr h_addr_list[0]

#define INVALID_SOCKET WS_INVALID_SOCKET
#define SOCKET_ERROR WS_SOCKET_ERROR
#define WSADESCRIPTION_LEN WS_WSADESCRIPTION_LEN
#define WSASYS_STATUS_LEN WS_WSASYS_STATUS_LEN
#define AF_UNSPEC WS_AF_UNSPEC
#define AF_INET WS_AF_INET
#define AF_IPX WS_AF_IPX
#define AF_INET6 WS_AF_INET6
#define PF_UNSPEC WS_PF_UNSPEC
#define PF_INET WS_PF_INET
#define PF_IPX WS_PF_IPX
#define PF_INET6 WS_PF_INET6
#define SOCK_STREAM WS_SOCK_STREAM
#define SOCK_DGRAM WS_SOCK_DGRAM
#define SOCK_RAW WS_SOCK_RAW
#define IPPROTO_IP WS_IPPROTO_IP
#define IPPROTO_ICMP WS_IPPROTO_ICMP
#define IPPROTO_TCP WS_IPPROTO_TCP
#define IPPROTO_UDP WS_IPPROTO_UDP
#define IPPROTO_IPV6 WS_IPPROTO_IPV6
#define NSPROTO_IPX WS_NSPROTO_IPX
#define INADDR_ANY WS_INADDR_ANY
#define INADDR_LOOPBACK WS_INADDR_LOOPBACK
#define INADDR_BROADCAST WS_INADDR_BROADCAST
#define INADDR_NONE WS_INADDR_NONE
#define SOL_SOCKET WS_SOL_SOCKET
#define SO_DEBUG WS_SO_DEBUG
#define SO_ACCEPTCONN WS_SO_ACCEPTCONN
#define SO_REUSEADDR WS_SO_REUSEADDR
#define SO_KEEPALIVE WS_SO_KEEPALIVE
#define SO_DONTROUTE WS_SO_DONTROUTE
#define SO_BROADCAST WS_SO_BROADCAST
#define SO_SNDBUF WS_SO_SNDBUF
#define SO_RCVBUF WS_SO_RCVBUF
#define SO_SNDTIMEO WS_SO_SNDTIMEO
#define SO_RCVTIMEO WS_SO_RCVTIMEO
#define SO_ERROR WS_SO_ERROR
#define SO_TYPE WS_SO_TYPE
#define IP_TOS WS_IP_TOS
#define IP_TTL WS_IP_TTL
#define IP_MULTICAST_IF WS_IP_MULTICAST_IF
#define IP_MULTICAST_TTL WS_IP_MULTICAST_TTL
#define IP_MULTICAST_LOOP WS_IP_MULTICAST_LOOP
#define IP_ADD_MEMBERSHIP WS_IP_ADD_MEMBERSHIP
#define IP_DROP_MEMBERSHIP WS_IP_DROP_MEMBERSHIP
#define IPV6_UNICAST_HOPS WS_IPV6_UNICAST_HOPS
#define IPV6_MULTICAST_IF WS_IPV6_MULTICAST_IF
#define IPV6_MULTICAST_HOPS WS_IPV6_MULTICAST_HOPS
#define IPV6_MULTICAST_LOOP WS_IPV6_MULTICAST_LOOP
#define IPV6_JOIN_GROUP WS_IPV6_JOIN_GROUP
#define IPV6_ADD_MEMBERSHIP WS_IPV6_ADD_MEMBERSHIP
#define IPV6_LEAVE_GROUP WS_IPV6_LEAVE_GROUP
#define IPV6_DROP_MEMBERSHIP WS_IPV6_DROP_MEMBERSHIP
#define IPV6_V6ONLY WS_IPV6_V6ONLY
#define TCP_NODELAY WS_TCP_NODELAY
#define MSG_OOB WS_MSG_OOB
#define MSG_PEEK WS_MSG_PEEK
#define MSG_DONTROUTE WS_MSG_DONTROUTE
#define MSG_WAITALL WS_MSG_WAITALL
#define AI_PASSIVE WS_AI_PASSIVE
#define AI_CANONNAME WS_AI_CANONNAME
#define AI_NUMERICHOST WS_AI_NUMERICHOST
#define AI_NUMERICSERV WS_AI_NUMERICSERV
#define AI_ALL WS_AI_ALL
#define AI_ADDRCONFIG WS_AI_ADDRCONFIG
#define AI_V4MAPPED WS_AI_V4MAPPED
#define NI_NOFQDN WS_NI_NOFQDN
#define NI_NUMERICHOST WS_NI_NUMERICHOST
#define NI_NAMEREQD WS_NI_NAMEREQD
#define NI_NUMERICSERV WS_NI_NUMERICSERV
#define NI_DGRAM WS_NI_DGRAM
#define NI_MAXHOST WS_NI_MAXHOST
#define NI_MAXSERV WS_NI_MAXSERV
#define WSABASEERR WS_WSABASEERR
#define WSAEINTR WS_WSAEINTR
#define WSAEBADF WS_WSAEBADF
#define WSAEACCES WS_WSAEACCES
#define WSAEFAULT WS_WSAEFAULT
#define WSAEINVAL WS_WSAEINVAL
#define WSAEMFILE WS_WSAEMFILE
#define WSAEWOULDBLOCK WS_WSAEWOULDBLOCK
#define WSAEINPROGRESS WS_WSAEINPROGRESS
#define WSAEALREADY WS_WSAEALREADY
#define WSAENOTSOCK WS_WSAENOTSOCK
#define WSAEDESTADDRREQ WS_WSAEDESTADDRREQ
#define WSAEMSGSIZE WS_WSAEMSGSIZE
#define WSAEPROTOTYPE WS_WSAEPROTOTYPE
#define WSAENOPROTOOPT WS_WSAENOPROTOOPT
#define WSAEPROTONOSUPPORT WS_WSAEPROTONOSUPPORT
#define WSAESOCKTNOSUPPORT WS_WSAESOCKTNOSUPPORT
#define WSAEOPNOTSUPP WS_WSAEOPNOTSUPP
#define WSAEPFNOSUPPORT WS_WSAEPFNOSUPPORT
#define WSAEAFNOSUPPORT WS_WSAEAFNOSUPPORT
#define WSAEADDRINUSE WS_WSAEADDRINUSE
#define WSAEADDRNOTAVAIL WS_WSAEADDRNOTAVAIL
#define WSAENETDOWN WS_WSAENETDOWN
#define WSAENETUNREACH WS_WSAENETUNREACH
#define WSAENETRESET WS_WSAENETRESET
#define WSAECONNABORTED WS_WSAECONNABORTED
#define WSAECONNRESET WS_WSAECONNRESET
#define WSAENOBUFS WS_WSAENOBUFS
#define WSAEISCONN WS_WSAEISCONN
#define WSAENOTCONN WS_WSAENOTCONN
#define WSAESHUTDOWN WS_WSAESHUTDOWN
#define WSAETIMEDOUT WS_WSAETIMEDOUT
#define WSAECONNREFUSED WS_WSAECONNREFUSED
#define WSAENAMETOOLONG WS_WSAENAMETOOLONG
#define WSAEHOSTDOWN WS_WSAEHOSTDOWN
#define WSAEHOSTUNREACH WS_WSAEHOSTUNREACH
#define WSASYSNOTREADY WS_WSASYSNOTREADY
#define WSAVERNOTSUPPORTED WS_WSAVERNOTSUPPORTED
#define WSANOTINITIALISED WS_WSANOTINITIALISED
#define WSATYPE_NOT_FOUND WS_WSATYPE_NOT_FOUND
#define WSAHOST_NOT_FOUND WS_WSAHOST_NOT_FOUND
#define WSATRY_AGAIN WS_WSATRY_AGAIN
#define WSANO_RECOVERY WS_WSANO_RECOVERY
#define WSANO_DATA WS_WSANO_DATA
#define WSA_NOT_ENOUGH_MEMORY WS_WSA_NOT_ENOUGH_MEMORY
#define EAI_AGAIN WS_EAI_AGAIN
#define EAI_BADFLAGS WS_EAI_BADFLAGS
#define EAI_FAIL WS_EAI_FAIL
#define EAI_FAMILY WS_EAI_FAMILY
#define EAI_MEMORY WS_EAI_MEMORY
#define EAI_NONAME WS_EAI_NONAME
#define EAI_NODATA WS_EAI_NODATA
#define EAI_SERVICE WS_EAI_SERVICE
#define EAI_SOCKTYPE WS_EAI_SOCKTYPE
#endif
