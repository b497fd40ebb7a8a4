// Shared by the Winsock files; include after win/winsock.h (prefixed form) and the native
// socket headers.
#pragma once

#include <sys/socket.h>

namespace prt::ws {

bool started();
int wsa_of_errno(int e);
int wsa_of_eai(int e);
int fail(int code);  // sets the last error, returns SOCKET_ERROR

// Socket addresses across the boundary; 0 or a WSA error.
int to_native(const sockaddr* in, int len, ::sockaddr_storage& out, ::socklen_t& out_len);
int from_native(const ::sockaddr* in, ::socklen_t in_len, sockaddr* out, int* len);

}  // namespace prt::ws
