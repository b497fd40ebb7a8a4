// DataGramSocket: one bound UDP socket of one address kind.
#pragma once

#include <cstdint>

#include "pmc_network_address.h"
#include "socket_library.h"

namespace pmc {

// A socket address as the socket library takes it; 128 bytes for every kind.
struct SockAddr {
    alignas(8) uint8_t bytes[128];
    int length = 128;
    ws::sockaddr* get() { return reinterpret_cast<ws::sockaddr*>(bytes); }
    const ws::sockaddr* get() const { return reinterpret_cast<const ws::sockaddr*>(bytes); }
    // Same family, address and port (IPv4 and IPv6; other families compare all bytes).
    bool same_endpoint(const SockAddr& other) const;
};

class DataGramSocket {
public:
    explicit DataGramSocket(int32_t kind) : kind_(kind) {}
    DataGramSocket(const DataGramSocket&) = delete;
    DataGramSocket& operator=(const DataGramSocket&) = delete;

    virtual void release() { delete this; }                                                       // 0
    virtual int32_t send(const void* buffer, uint32_t length, CPmcNetworkAddress* destination);  // 1
    virtual int32_t receive(void* buffer, uint32_t length, int32_t timeout_ms, uint32_t* received,
                            CPmcNetworkAddress** sender);                                         // 2
    virtual CPmcNetworkAddress* local_address() { return local_; }                                // 3
    virtual int32_t set_broadcast(bool on);                                                       // 4

    // The raw forms used by the request path: the destination converted once, the sender as
    // the socket library gave it.
    int32_t send_raw(const void* buffer, uint32_t length, const SockAddr& to, CPmcNetworkAddress* destination);
    int32_t receive_raw(void* buffer, uint32_t length, int32_t timeout_ms, uint32_t* received, SockAddr* from);

    bool to_sockaddr(CPmcNetworkAddress* address, SockAddr* out);
    bool from_sockaddr(const SockAddr& in, CPmcNetworkAddress* address);

    int32_t open(uint16_t local_port);

    // After the socket library was reset underneath: the handle and the library start are
    // already gone, so releasing must not close or end them again.
    void abandon() {
        handle_ = WS_INVALID_SOCKET;
        started_ = false;
    }

protected:
    virtual ~DataGramSocket();

private:
    int32_t kind_;
    ws::SOCKET handle_ = WS_INVALID_SOCKET;
    CPmcNetworkAddress* local_ = nullptr;
    bool started_ = false;
    const SocketLibrary* lib_ = nullptr;
};

// kind 1, 2 or 4; local port 0 lets the platform choose.
int32_t create_datagram_socket(int32_t kind, uint16_t local_port, DataGramSocket** out);
inline int32_t create_datagram_socket(int32_t kind, DataGramSocket** out) { return create_datagram_socket(kind, 0, out); }

}  // namespace pmc
