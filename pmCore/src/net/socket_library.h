// The socket library, bound at run time: "ws2_32.dll", else "wsock32.dll".
#pragma once

#define PRT_WINSOCK_PREFIX_ONLY
#include "win/winsock.h"

namespace pmc {

namespace ws = prt::ws;

struct SocketLibrary {
    int (*WSAStartup)(WORD, ws::LPWSADATA);
    int (*WSACleanup)();
    int (*WSAGetLastError)();
    ws::SOCKET (*socket)(int, int, int);
    int (*bind)(ws::SOCKET, const ws::sockaddr*, int);
    int (*closesocket)(ws::SOCKET);
    int (*getsockname)(ws::SOCKET, ws::sockaddr*, int*);
    int (*setsockopt)(ws::SOCKET, int, int, const char*, int);
    int (*sendto)(ws::SOCKET, const char*, int, int, const ws::sockaddr*, int);
    int (*recvfrom)(ws::SOCKET, char*, int, int, ws::sockaddr*, int*);
    int (*select)(int, ws::fd_set*, ws::fd_set*, ws::fd_set*, const ws::timeval*);
    ws::u_short (*htons)(ws::u_short);
    ws::u_short (*ntohs)(ws::u_short);
    ws::u_long (*inet_addr)(const char*);
    char* (*inet_ntoa)(ws::in_addr);
    // Optional: protocol-independent name resolution.
    int (*getaddrinfo)(const char*, const char*, const ws::ADDRINFOA*, ws::PADDRINFOA*);
    int (*getnameinfo)(const ws::SOCKADDR*, ws::socklen_t, char*, DWORD, char*, DWORD, INT);
    void (*freeaddrinfo)(ws::PADDRINFOA);
};

// The bound library, or null with -10 in err when it or a required entry point is missing.
const SocketLibrary* socket_library(int32_t* err);
// True when getaddrinfo, getnameinfo and freeaddrinfo are all present.
bool has_name_resolution();
// Starts the library with the version (MAKEWORD order: low byte major); 0, -10 or -1.
int32_t start_socket_library(WORD version);
void end_socket_library();
// Forgets the binding so the next use binds again (tests that change the profile).
void reset_socket_library();

}  // namespace pmc
