// This host's own address, through the socket library loaded by name at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kwpf {

// Error codes of the address helpers.
inline constexpr uint16_t kAddrStartupFailed = 5;     // the socket layer did not start with version 2.2
inline constexpr uint16_t kAddrNoHostName = 6;        // the host name cannot be read
inline constexpr uint16_t kAddrNoHostEntry = 7;       // the host cannot be resolved (IPv4)
inline constexpr uint16_t kAddrNoLibrary = 8;         // the library or one of its functions is missing
inline constexpr uint16_t kAddrNoAddress = 9;         // no usable address
inline constexpr uint16_t kAddrOnlyLoopback = 10;     // only loopback or special link-local addresses
inline constexpr uint16_t kAddrBufferTooSmall = 122;  // the caller's buffer cannot hold the answer
inline constexpr uint16_t kAddrResolveFailed = 113;   // IPv6 name resolution failed

// Dotted IPv4 text (at most 15 characters and its terminator). On failure the buffer holds an
// empty text and the result is false.
bool GetLocalIPv4Address(char* buffer, size_t bufferLength, uint16_t* error);
// The sixteen IPv6 address bytes as 32 lower-case hexadecimal digits (and the terminator).
bool GetLocalIPv6Address(char* buffer, size_t bufferLength, uint16_t* error);

}  // namespace Kwpf
