// Reads the host's network configuration from getifaddrs, /proc/net/dev, /proc/net/route and
// /sys/class/net. Every line of the text files is checked; a line that does not parse is skipped.
#include "iphlp/snapshot.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace prt::iphlp {

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Trailing text is accepted, so "1500\n" reads as 1500, but an empty file, a leading non-digit or
// an overflow fails and leaves out untouched.
bool read_number(const std::string& path, long long& out) {
    std::string s = read_file(path);
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || errno) return false;
    out = v;
    return true;
}

bool parse_hex32(const std::string& s, uint32_t& out) {
    // At most 8 hex digits are allowed, so the value fits 32 bits (FFFFFFFF at most) and strtoul
    // cannot overflow.
    if (s.empty() || s.size() > 8) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
    return true;
}

// The loopback flag from getifaddrs wins first; a missing or unreadable type file falls back to 1.
uint32_t iftype_of(const std::string& name, bool loopback) {
    if (loopback) return 24;
    long long t = 0;
    if (!read_number("/sys/class/net/" + name + "/type", t)) return 1;
    switch (t) {
    case 1:  // ARPHRD_ETHER
        // Ethernet devices are split by whether a wireless entry exists under the device
        // directory.
        return ::access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0 ? 71 : 6;
    case 772: return 24;                        // ARPHRD_LOOPBACK
    case 768: case 769: case 776: return 131;   // ARPHRD_TUNNEL, TUNNEL6, SIT
    default: return 1;
    }
}

}  // namespace

// A linear search that returns null for an unknown index.
const Iface* Snapshot::find(uint32_t index) const {
    for (const auto& i : ifs)
        if (i.index == index) return &i;
    return nullptr;
}

// Lines without a colon, such as the header lines, are skipped, and only the first colon splits
// the name from the counters.
void parse_dev(const std::string& text, std::vector<Iface>& ifs) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        std::istringstream nums(line.substr(colon + 1));
        unsigned long long v[16];
        int n = 0;
        while (n < 16 && nums >> v[n]) ++n;
        // A line needs all 16 counters; a short or malformed line updates nothing.
        if (n != 16) continue;
        // Counters only update interfaces already in the list, so names missing from it are
        // ignored.
        for (auto& i : ifs) {
            if (i.name != name) continue;
            i.rx_bytes = v[0];
            i.rx_packets = v[1];
            i.rx_errors = v[2];
            i.rx_drops = v[3];
            // Column 7 is receive multicast, and columns 8 to 11 are transmit bytes, packets,
            // errors and drops.
            i.rx_multicast = v[7];
            i.tx_bytes = v[8];
            i.tx_packets = v[9];
            i.tx_errors = v[10];
            i.tx_drops = v[11];
        }
    }
}

std::vector<Route> parse_routes(const std::string& text, const std::vector<Iface>& ifs) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::vector<Route> out;
    std::istringstream in(text);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            // Only the first line is checked for the header; if it does not start with "Iface", it
            // is parsed as data.
            if (line.rfind("Iface", 0) == 0) continue;
        }
        std::istringstream f(line);
        std::string name, dest, gw, flags, refcnt, use, metric, mask;
        if (!(f >> name >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
        Route r;
        uint32_t fl = 0;
        // Any malformed hex field drops the whole line rather than keeping a partial route.
        if (!parse_hex32(dest, r.dest) || !parse_hex32(gw, r.gateway) || !parse_hex32(mask, r.mask) ||
            !parse_hex32(flags, fl))
            continue;
        if (!(fl & 0x1)) continue;  // RTF_UP
        char* end = nullptr;
        unsigned long m = std::strtoul(metric.c_str(), &end, 10);
        // The metric must be decimal digits with nothing after them, or the line is dropped.
        if (end == metric.c_str() || *end) continue;
        r.metric = static_cast<uint32_t>(m);
        auto it = std::find_if(ifs.begin(), ifs.end(), [&](const Iface& i) { return i.name == name; });
        // A route on an interface that is not in the list is dropped, since it has no index to map
        // to.
        if (it == ifs.end()) continue;
        r.index = it->index;
        out.push_back(r);
    }
    return out;
}

// Order matters: interfaces come first because address, counter and route parsing all match
// entries by name.
Snapshot take() {
    Snapshot s;
    if (struct if_nameindex* ni = ::if_nameindex()) {
        for (auto* p = ni; p->if_index != 0 && p->if_name; ++p) {
            Iface i;
            i.index = p->if_index;
            i.name = p->if_name;
            s.ifs.push_back(std::move(i));
        }
        ::if_freenameindex(ni);
    }
    // Sorting by index gives every table built from ifs its ascending index order.
    std::sort(s.ifs.begin(), s.ifs.end(), [](const Iface& a, const Iface& b) { return a.index < b.index; });

    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (auto* p = list; p; p = p->ifa_next) {
            if (!p->ifa_name) continue;
            auto it = std::find_if(s.ifs.begin(), s.ifs.end(), [&](const Iface& i) { return i.name == p->ifa_name; });
            if (it == s.ifs.end()) continue;
            // The flags are rewritten for each getifaddrs entry of the same name.
            it->up = (p->ifa_flags & IFF_UP) != 0;
            it->running = (p->ifa_flags & IFF_RUNNING) != 0;
            it->loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
            // Entries without an address still set flags but add no address.
            if (!p->ifa_addr) continue;
            if (p->ifa_addr->sa_family == AF_PACKET) {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
                // At most 8 hardware address bytes are kept.
                size_t n = std::min<size_t>(ll->sll_halen, 8);
                it->mac.assign(ll->sll_addr, ll->sll_addr + n);
            } else if (p->ifa_addr->sa_family == AF_INET) {
                Addr4 a;
                a.index = it->index;
                std::memcpy(&a.addr, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr, 4);
                if (p->ifa_netmask) std::memcpy(&a.mask, &reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr, 4);
                s.v4.push_back(a);
            } else if (p->ifa_addr->sa_family == AF_INET6) {
                Addr6 a;
                a.index = it->index;
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr);
                std::memcpy(a.addr, &in6->sin6_addr, 16);
                a.scope = in6->sin6_scope_id;
                if (p->ifa_netmask) {
                    const auto* m = reinterpret_cast<const sockaddr_in6*>(p->ifa_netmask);
                    // The prefix length is the count of set mask bits, so a mask of
                    // ffff:ffff:ffff:ffff:: gives 64.
                    for (int b = 0; b < 16; ++b) a.prefix += static_cast<unsigned>(__builtin_popcount(m->sin6_addr.s6_addr[b]));
                }
                s.v6.push_back(a);
            }
        }
        ::freeifaddrs(list);
    }
    for (auto& i : s.ifs) {
        i.type = iftype_of(i.name, i.loopback);
        long long v = 0;
        // Only positive values are kept; otherwise the Iface defaults stay.
        if (read_number("/sys/class/net/" + i.name + "/mtu", v) && v > 0) i.mtu = static_cast<uint32_t>(v);
        // The value is multiplied by 1,000,000, so 1000 becomes 1,000,000,000.
        if (read_number("/sys/class/net/" + i.name + "/speed", v) && v > 0) i.speed = static_cast<uint64_t>(v) * 1000000u;
    }
    parse_dev(read_file("/proc/net/dev"), s.ifs);
    s.routes = parse_routes(read_file("/proc/net/route"), s.ifs);

    // The original lists the loopback network; the native main table does not hold it.
    const uint32_t lo_net = 0x0000007fu, lo_mask = 0x000000ffu;  // 127.0.0.0 / 255.0.0.0
    // The route is added only when no route with this destination and mask exists yet.
    bool have = std::any_of(s.routes.begin(), s.routes.end(),
                            [&](const Route& r) { return r.dest == lo_net && r.mask == lo_mask; });
    if (!have) {
        for (const auto& a : s.v4) {
            // Only the first matching address adds a route; its gateway and metric keep Route's
            // defaults.
            if ((a.addr & lo_mask) == lo_net) {
                Route r;
                r.dest = lo_net;
                r.mask = lo_mask;
                r.index = a.index;
                s.routes.push_back(r);
                break;
            }
        }
    }
    return s;
}

}  // namespace prt::iphlp
