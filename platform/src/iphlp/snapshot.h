// One reading of the host's interfaces, addresses and IPv4 routes, shared by the IP Helper
// functions and the extension agent. Addresses and masks are kept as the original keeps them:
// 32-bit values in network byte order (the first address byte in the lowest memory byte).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace prt::iphlp {

struct Iface {
    uint32_t index = 0;
    std::string name;
    uint32_t type = 1;  // IF_TYPE_*
    uint32_t mtu = 0;
    uint64_t speed = 0;  // bits per second, 0 when unknown
    std::vector<uint8_t> mac;
    bool up = false;       // administratively
    bool running = false;  // operationally
    bool loopback = false;
    uint64_t rx_bytes = 0, rx_packets = 0, rx_errors = 0, rx_drops = 0, rx_multicast = 0;
    uint64_t tx_bytes = 0, tx_packets = 0, tx_errors = 0, tx_drops = 0;
};

struct Addr4 {
    uint32_t index = 0;
    uint32_t addr = 0;
    uint32_t mask = 0;
};

struct Addr6 {
    uint32_t index = 0;
    uint8_t addr[16] = {};
    uint32_t scope = 0;
    unsigned prefix = 0;
};

struct Route {
    uint32_t dest = 0;
    uint32_t mask = 0;
    uint32_t gateway = 0;
    uint32_t index = 0;
    uint32_t metric = 0;
};

struct Snapshot {
    std::vector<Iface> ifs;  // by index
    std::vector<Addr4> v4;
    std::vector<Addr6> v6;
    std::vector<Route> routes;
    const Iface* find(uint32_t index) const;
};

Snapshot take();

// Host number of a network-order value (for ordering and prefix arithmetic).
inline uint32_t host_of(uint32_t net) { return __builtin_bswap32(net); }
inline unsigned prefix_of(uint32_t mask_net) { return static_cast<unsigned>(__builtin_popcount(mask_net)); }

// Parsers of the /proc files, exposed for tests of bad lines.
PRT_API std::vector<Route> parse_routes(const std::string& text, const std::vector<Iface>& ifs);
PRT_API void parse_dev(const std::string& text, std::vector<Iface>& ifs);

}  // namespace prt::iphlp
