// IP Helper tables over one snapshot of the host's configuration per call.
#define PRT_WINSOCK_PREFIX_ONLY 1
#include "win/iphlp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/internal.h"
#include "iphlp/snapshot.h"

using prt::iphlp::host_of;
using prt::iphlp::Snapshot;

namespace {

// Size protocol shared by the MIB tables: 4-byte count, then the rows.
template <class Row>
DWORD fill_table(void* out, PULONG size, const std::vector<Row>& rows) {
    // A null size pointer is rejected before anything is written, so callers never get a partial
    // result.
    if (!size) return ERROR_INVALID_PARAMETER;
    // Computed in 64 bits so a huge row count cannot wrap; for example 3 rows need 4 + 3 *
    // sizeof(Row) bytes.
    const uint64_t need = 4 + static_cast<uint64_t>(rows.size()) * sizeof(Row);
    if (need > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
    // A null buffer or a short size reports the needed size and fails, so a caller can query with
    // a null pointer, allocate, and call again.
    if (!out || *size < need) {
        *size = static_cast<ULONG>(need);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    DWORD n = static_cast<DWORD>(rows.size());
    auto* p = static_cast<BYTE*>(out);
    // The count is copied bytewise at offset 0 and the rows follow at offset 4; an empty table
    // still writes a count of 0 and succeeds.
    std::memcpy(p, &n, 4);
    if (!rows.empty()) std::memcpy(p + 4, rows.data(), rows.size() * sizeof(Row));
    return NO_ERROR;
}

// Builds one row per snapshot interface, in snapshot order, which is ascending index.
std::vector<MIB_IFROW> if_rows(const Snapshot& s) {
    std::vector<MIB_IFROW> rows;
    for (const auto& i : s.ifs) {
        MIB_IFROW r{};
        // The name is cut to MAX_INTERFACE_NAME_LEN - 1 UTF-16 units so that the zero-initialized
        // row keeps a terminator.
        std::u16string w = prt::to_utf16(i.name);
        size_t n = std::min<size_t>(w.size(), MAX_INTERFACE_NAME_LEN - 1);
        std::memcpy(r.wszName, w.data(), n * sizeof(WCHAR));
        r.dwIndex = i.index;
        r.dwType = i.type;
        r.dwMtu = i.mtu;
        // Speed is clamped rather than truncated; 10,000,000,000 bits per second becomes
        // 4294967295.
        r.dwSpeed = static_cast<DWORD>(std::min<uint64_t>(i.speed, 0xFFFFFFFFu));
        r.dwPhysAddrLen = static_cast<DWORD>(std::min<size_t>(i.mac.size(), MAXLEN_PHYSADDR));
        std::memcpy(r.bPhysAddr, i.mac.data(), r.dwPhysAddrLen);
        r.dwAdminStatus = i.up ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
        // A loopback interface counts as operational when it is up, even if it is not marked
        // running.
        r.dwOperStatus = i.up && (i.running || i.loopback) ? IF_OPER_STATUS_OPERATIONAL : IF_OPER_STATUS_NON_OPERATIONAL;
        // The 64-bit counters here and below keep only their low 32 bits.
        r.dwInOctets = static_cast<DWORD>(i.rx_bytes);
        // The subtraction is floored at zero: 100 packets with 30 multicast give 70, while 30
        // packets with 40 multicast give 0 instead of wrapping.
        r.dwInUcastPkts = static_cast<DWORD>(i.rx_packets - std::min(i.rx_packets, i.rx_multicast));
        r.dwInNUcastPkts = static_cast<DWORD>(i.rx_multicast);
        r.dwInDiscards = static_cast<DWORD>(i.rx_drops);
        r.dwInErrors = static_cast<DWORD>(i.rx_errors);
        r.dwOutOctets = static_cast<DWORD>(i.tx_bytes);
        r.dwOutUcastPkts = static_cast<DWORD>(i.tx_packets);
        r.dwOutDiscards = static_cast<DWORD>(i.tx_drops);
        r.dwOutErrors = static_cast<DWORD>(i.tx_errors);
        // The description holds the raw name bytes, cut to MAXLEN_IFDESCR - 1, and its length
        // excludes the terminator.
        size_t d = std::min<size_t>(i.name.size(), MAXLEN_IFDESCR - 1);
        r.dwDescrLen = static_cast<DWORD>(d);
        std::memcpy(r.bDescr, i.name.data(), d);
        rows.push_back(r);
    }
    return rows;
}

// Prints the four bytes in memory order, so an address held in network byte order with bytes C0 A8
// 01 01 prints as 192.168.1.1.
std::string dotted(uint32_t net) {
    uint8_t b[4];
    std::memcpy(b, &net, 4);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

// Rounds up to the next multiple of 8: 13 gives 16, 16 stays 16, and 0 stays 0.
size_t align8(size_t v) { return (v + 7) & ~static_cast<size_t>(7); }

}  // namespace

namespace prt::iphlp {

// Builds one row per snapshot route; when order is true, rows are sorted by destination, then
// mask, then next hop, each compared through host_of.
std::vector<MIB_IPFORWARDROW> forward_rows(const Snapshot& s, bool order) {
    std::vector<MIB_IPFORWARDROW> rows;
    for (const auto& r : s.routes) {
        MIB_IPFORWARDROW f{};
        f.dwForwardDest = r.dest;
        f.dwForwardMask = r.mask;
        f.dwForwardNextHop = r.gateway;
        f.dwForwardIfIndex = r.index;
        // A route with no gateway is marked direct, and one with a gateway is marked indirect.
        f.dwForwardType = r.gateway ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT;
        f.dwForwardProto = MIB_IPPROTO_LOCAL;
        f.dwForwardMetric1 = r.metric;
        // Metrics 2 to 5 are all-ones in every row.
        f.dwForwardMetric2 = f.dwForwardMetric3 = f.dwForwardMetric4 = f.dwForwardMetric5 = 0xFFFFFFFFu;
        rows.push_back(f);
    }
    // stable_sort keeps snapshot order among rows whose three keys are equal.
    if (order)
        std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) {
            if (a.dwForwardDest != b.dwForwardDest) return host_of(a.dwForwardDest) < host_of(b.dwForwardDest);
            if (a.dwForwardMask != b.dwForwardMask) return host_of(a.dwForwardMask) < host_of(b.dwForwardMask);
            return host_of(a.dwForwardNextHop) < host_of(b.dwForwardNextHop);
        });
    return rows;
}

// One row per IPv4 address in snapshot order, optionally sorted by host_of of the address; every
// row is marked primary.
std::vector<MIB_IPADDRROW> addr_rows(const Snapshot& s, bool order) {
    std::vector<MIB_IPADDRROW> rows;
    for (const auto& a : s.v4) {
        MIB_IPADDRROW r{};
        r.dwAddr = a.addr;
        r.dwIndex = a.index;
        r.dwMask = a.mask;
        r.dwBCastAddr = 1;
        r.dwReasmSize = 65535;
        r.wType = MIB_IPADDR_PRIMARY;
        rows.push_back(r);
    }
    if (order)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) { return host_of(a.dwAddr) < host_of(b.dwAddr); });
    return rows;
}

}  // namespace prt::iphlp

// A whole snapshot is taken just to count its interfaces.
PRT_EXTERN_C DWORD WINAPI GetNumberOfInterfaces(PDWORD pdwNumIf) {
    if (!pdwNumIf) return ERROR_INVALID_PARAMETER;
    *pdwNumIf = static_cast<DWORD>(prt::iphlp::take().ifs.size());
    return NO_ERROR;
}

// The order flag is ignored because take() already sorts interfaces by index.
PRT_EXTERN_C DWORD WINAPI GetIfTable(PMIB_IFTABLE pIfTable, PULONG pdwSize, BOOL /*bOrder: rows come by index*/) {
    return fill_table(pIfTable, pdwSize, if_rows(prt::iphlp::take()));
}

PRT_EXTERN_C DWORD WINAPI GetIpAddrTable(PMIB_IPADDRTABLE pIpAddrTable, PULONG pdwSize, BOOL bOrder) {
    return fill_table(pIpAddrTable, pdwSize, prt::iphlp::addr_rows(prt::iphlp::take(), bOrder != FALSE));
}

// The size pointer is checked before any snapshot is taken, and an empty route list fails with
// ERROR_NO_DATA instead of producing a zero-count table.
PRT_EXTERN_C DWORD WINAPI GetIpForwardTable(PMIB_IPFORWARDTABLE pIpForwardTable, PULONG pdwSize, BOOL bOrder) {
    if (!pdwSize) return ERROR_INVALID_PARAMETER;
    auto rows = prt::iphlp::forward_rows(prt::iphlp::take(), bOrder != FALSE);
    if (rows.empty()) return ERROR_NO_DATA;
    return fill_table(pIpForwardTable, pdwSize, rows);
}

// Lists only non-loopback interfaces that have at least one IPv4 address, as a chain of records in
// one caller buffer.
PRT_EXTERN_C DWORD WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) {
    if (!SizePointer) return ERROR_INVALID_PARAMETER;
    Snapshot s = prt::iphlp::take();
    std::vector<const prt::iphlp::Iface*> list;
    for (const auto& i : s.ifs) {
        if (i.loopback || i.type == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        // An interface without an IPv4 address is left out entirely.
        bool v4 = std::any_of(s.v4.begin(), s.v4.end(), [&](const prt::iphlp::Addr4& a) { return a.index == i.index; });
        if (v4) list.push_back(&i);
    }
    if (list.empty()) return ERROR_NO_DATA;
    // Each adapter record; extra addresses of an adapter go after all records.
    size_t extra = 0;
    for (const auto* i : list) {
        size_t n = std::count_if(s.v4.begin(), s.v4.end(), [&](const prt::iphlp::Addr4& a) { return a.index == i->index; });
        // Every listed adapter has at least one address, so n - 1 cannot underflow; an adapter
        // with 3 addresses needs 2 extra entries.
        extra += (n - 1) * sizeof(IP_ADDR_STRING);
    }
    // For two adapters holding 3 and 1 addresses, need is 2 * sizeof(IP_ADAPTER_INFO) + 2 *
    // sizeof(IP_ADDR_STRING).
    const uint64_t need = list.size() * sizeof(IP_ADAPTER_INFO) + extra;
    if (!AdapterInfo || *SizePointer < need) {
        *SizePointer = static_cast<ULONG>(need);
        return ERROR_BUFFER_OVERFLOW;
    }
    // The whole area is zeroed first so that unset strings are empty and the Next links end in
    // null.
    std::memset(AdapterInfo, 0, need);
    // Overflow address entries start right after the last adapter record and are handed out in
    // order across all adapters.
    auto* more = reinterpret_cast<IP_ADDR_STRING*>(reinterpret_cast<BYTE*>(AdapterInfo) + list.size() * sizeof(IP_ADAPTER_INFO));
    for (size_t k = 0; k < list.size(); ++k) {
        const auto* i = list[k];
        IP_ADAPTER_INFO& a = AdapterInfo[k];
        // Records are contiguous, and each one links to the next, with the last linking to null.
        a.Next = k + 1 < list.size() ? &AdapterInfo[k + 1] : nullptr;
        a.ComboIndex = i->index;
        std::snprintf(a.AdapterName, sizeof a.AdapterName, "%s", i->name.c_str());
        std::snprintf(a.Description, sizeof a.Description, "%s", i->name.c_str());
        a.AddressLength = static_cast<UINT>(std::min<size_t>(i->mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        std::memcpy(a.Address, i->mac.data(), a.AddressLength);
        a.Index = i->index;
        a.Type = i->type;
        IP_ADDR_STRING* last = nullptr;
        for (const auto& ad : s.v4) {
            if (ad.index != i->index) continue;
            // The first address of an adapter goes into its embedded list head; later ones take
            // the next overflow slot and are chained from the previous one.
            IP_ADDR_STRING* slot = last ? more++ : &a.IpAddressList;
            if (last) last->Next = slot;
            std::snprintf(slot->IpAddress.String, sizeof slot->IpAddress.String, "%s", dotted(ad.addr).c_str());
            std::snprintf(slot->IpMask.String, sizeof slot->IpMask.String, "%s", dotted(ad.mask).c_str());
            last = slot;
        }
        for (const auto& r : s.routes) {
            // Only the first default route on this interface with a nonzero gateway is used;
            // without one, the gateway stays 0.0.0.0.
            if (r.index == i->index && r.dest == 0 && r.mask == 0 && r.gateway) {
                std::snprintf(a.GatewayList.IpAddress.String, sizeof a.GatewayList.IpAddress.String, "%s",
                              dotted(r.gateway).c_str());
                break;
            }
        }
        if (!a.GatewayList.IpAddress.String[0]) std::snprintf(a.GatewayList.IpAddress.String, 16, "0.0.0.0");
        std::snprintf(a.GatewayList.IpMask.String, 16, "0.0.0.0");
        std::snprintf(a.DhcpServer.IpAddress.String, 16, "0.0.0.0");
        std::snprintf(a.DhcpServer.IpMask.String, 16, "0.0.0.0");
    }
    return NO_ERROR;
}

// Lays out every adapter record, with its strings, unicast addresses and prefixes, as
// 8-byte-aligned blocks in one caller buffer.
PRT_EXTERN_C ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID /*Reserved*/,
                                               PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
    if (!SizePointer) return ERROR_INVALID_PARAMETER;
    // Any family other than unspecified, IPv4 or IPv6 is rejected before a snapshot is taken.
    if (Family != WS_AF_UNSPEC && Family != WS_AF_INET && Family != WS_AF_INET6) return ERROR_INVALID_PARAMETER;
    Snapshot s = prt::iphlp::take();
    const bool want4 = Family != WS_AF_INET6, want6 = Family != WS_AF_INET;
    // Unicast entries are on unless skipped, and prefix entries are off unless requested.
    const bool unicast = !(Flags & GAA_FLAG_SKIP_UNICAST), prefixes = (Flags & GAA_FLAG_INCLUDE_PREFIX) != 0;

    // Each plan holds an interface and the addresses of the requested families that belong to it.
    struct Plan {
        const prt::iphlp::Iface* i;
        std::vector<const prt::iphlp::Addr4*> v4;
        std::vector<const prt::iphlp::Addr6*> v6;
    };
    std::vector<Plan> plans;
    for (const auto& i : s.ifs) {
        Plan p{&i, {}, {}};
        for (const auto& a : s.v4)
            if (a.index == i.index && want4) p.v4.push_back(&a);
        for (const auto& a : s.v6)
            if (a.index == i.index && want6) p.v6.push_back(&a);
        // With an unspecified family every interface is kept, even one with no address; a specific
        // family keeps only interfaces that have an address of it.
        if (Family == WS_AF_UNSPEC || !p.v4.empty() || !p.v6.empty()) plans.push_back(std::move(p));
    }
    if (plans.empty()) return ERROR_NO_DATA;

    // First pass measures, second writes; the layout is the same.
    auto layout = [&](BYTE* base) -> size_t {
        // Both passes must call take with the same sizes in the same order, or the written layout
        // would outgrow the measured size.
        size_t off = 0;
        // Returns the block's current offset and then advances to the next multiple of 8; with a
        // null base it returns null, so the first pass only adds up sizes.
        auto take = [&](size_t n) {
            size_t at = off;
            // For example, the name "eth0" takes 5 bytes, which moves the offset by 8.
            off = align8(off + n);
            return base ? base + at : nullptr;
        };
        IP_ADAPTER_ADDRESSES* prev = nullptr;
        for (const auto& p : plans) {
            auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
            std::u16string wname = prt::to_utf16(p.i->name);
            // Each record is followed by its name, description, friendly name and empty DNS
            // suffix, in that order.
            char* name = reinterpret_cast<char*>(take(p.i->name.size() + 1));
            auto* desc = reinterpret_cast<WCHAR*>(take((wname.size() + 1) * sizeof(WCHAR)));
            auto* friendly = reinterpret_cast<WCHAR*>(take((wname.size() + 1) * sizeof(WCHAR)));
            auto* suffix = reinterpret_cast<WCHAR*>(take(sizeof(WCHAR)));
            // Every write below is guarded by a non-null block, so the measuring pass touches no
            // memory.
            if (a) {
                std::memset(a, 0, sizeof *a);
                a->u.s.Length = sizeof(IP_ADAPTER_ADDRESSES);
                // For IPv4 only IfIndex is set, and for IPv6 only Ipv6IfIndex.
                a->u.s.IfIndex = p.v4.empty() && Family == WS_AF_INET6 ? 0 : p.i->index;
                a->Ipv6IfIndex = p.v6.empty() && Family != WS_AF_INET6 ? 0 : p.i->index;
                // For an unspecified family, each index is set from whether the interface has any
                // address of that family in the full snapshot.
                if (Family == WS_AF_UNSPEC) {
                    bool has4 = std::any_of(s.v4.begin(), s.v4.end(), [&](auto& x) { return x.index == p.i->index; });
                    bool has6 = std::any_of(s.v6.begin(), s.v6.end(), [&](auto& x) { return x.index == p.i->index; });
                    a->u.s.IfIndex = has4 ? p.i->index : 0;
                    a->Ipv6IfIndex = has6 ? p.i->index : 0;
                }
                std::memcpy(name, p.i->name.c_str(), p.i->name.size() + 1);
                std::memcpy(desc, wname.c_str(), (wname.size() + 1) * sizeof(WCHAR));
                std::memcpy(friendly, wname.c_str(), (wname.size() + 1) * sizeof(WCHAR));
                *suffix = 0;
                a->AdapterName = name;
                a->Description = desc;
                a->FriendlyName = friendly;
                a->DnsSuffix = suffix;
                a->PhysicalAddressLength = static_cast<ULONG>(std::min<size_t>(p.i->mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
                std::memcpy(a->PhysicalAddress, p.i->mac.data(), a->PhysicalAddressLength);
                // One flag bit marks a nonzero IfIndex and another marks a nonzero Ipv6IfIndex.
                a->Flags = (a->u.s.IfIndex ? 0x80u : 0u) | (a->Ipv6IfIndex ? 0x100u : 0u);
                a->Mtu = p.i->mtu;
                a->IfType = p.i->type;
                a->OperStatus = p.i->up && (p.i->running || p.i->loopback) ? IfOperStatusUp : IfOperStatusDown;
                a->ZoneIndices[1] = a->ZoneIndices[2] = p.i->index;
                a->TransmitLinkSpeed = a->ReceiveLinkSpeed = p.i->speed;
                // The type sits in bits 48 and up, and the low 24 bits of the index sit in bits 24
                // to 47; type 6 with index 2 gives 0x0006000002000000.
                a->Luid = (static_cast<ULONG64>(p.i->type) << 48) | (static_cast<ULONG64>(p.i->index & 0xFFFFFF) << 24);
                if (prev) prev->Next = a;
                prev = a;
            }
            // Unicast addresses, then their prefixes.
            IP_ADAPTER_UNICAST_ADDRESS* last_u = nullptr;
            IP_ADAPTER_PREFIX* last_p = nullptr;
            // Appends a unicast entry and/or a prefix entry, each followed by its own sockaddr
            // block, and links each onto the end of its list on the current adapter.
            auto add = [&](bool v6, const void* addr, uint32_t scope, unsigned plen) {
                if (unicast) {
                    auto* u = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(take(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
                    // The sockaddr is reserved in both passes, whatever the address family, so
                    // both passes keep the same layout.
                    BYTE* sa = take(v6 ? sizeof(prt::ws::sockaddr_in6) : sizeof(prt::ws::sockaddr_in));
                    if (u) {
                        std::memset(u, 0, sizeof *u);
                        u->u.s.Length = sizeof *u;
                        u->Address.lpSockaddr = reinterpret_cast<prt::ws::sockaddr*>(sa);
                        if (v6) {
                            prt::ws::sockaddr_in6 w{};
                            w.sin6_family = WS_AF_INET6;
                            std::memcpy(w.sin6_addr.u.Byte, addr, 16);
                            w.sin6_scope_id = scope;
                            std::memcpy(sa, &w, sizeof w);
                            u->Address.iSockaddrLength = sizeof w;
                        } else {
                            prt::ws::sockaddr_in w{};
                            w.sin_family = WS_AF_INET;
                            std::memcpy(&w.sin_addr, addr, 4);
                            std::memcpy(sa, &w, sizeof w);
                            u->Address.iSockaddrLength = sizeof w;
                        }
                        u->DadState = IpDadStatePreferred;
                        u->ValidLifetime = u->PreferredLifetime = u->LeaseLifetime = 0xFFFFFFFFu;
                        u->OnLinkPrefixLength = static_cast<UINT8>(plen);
                        // The first entry becomes the list head on the adapter, and later ones are
                        // chained from the previous entry.
                        if (last_u) last_u->Next = u;
                        else a->FirstUnicastAddress = u;
                        last_u = u;
                    }
                }
                if (prefixes) {
                    auto* pr = reinterpret_cast<IP_ADAPTER_PREFIX*>(take(sizeof(IP_ADAPTER_PREFIX)));
                    BYTE* sa = take(v6 ? sizeof(prt::ws::sockaddr_in6) : sizeof(prt::ws::sockaddr_in));
                    if (pr) {
                        std::memset(pr, 0, sizeof *pr);
                        pr->u.s.Length = sizeof *pr;
                        pr->Address.lpSockaddr = reinterpret_cast<prt::ws::sockaddr*>(sa);
                        pr->PrefixLength = plen;
                        // The address is copied into a 16-byte buffer so that IPv4 and IPv6 share
                        // the bit-clearing loop.
                        uint8_t net[16] = {};
                        std::memcpy(net, addr, v6 ? 16 : 4);
                        for (unsigned b = plen; b < (v6 ? 128u : 32u); ++b) net[b / 8] &= static_cast<uint8_t>(~(0x80u >> (b % 8)));
                        if (v6) {
                            prt::ws::sockaddr_in6 w{};
                            w.sin6_family = WS_AF_INET6;
                            std::memcpy(w.sin6_addr.u.Byte, net, 16);
                            std::memcpy(sa, &w, sizeof w);
                            pr->Address.iSockaddrLength = sizeof w;
                        } else {
                            prt::ws::sockaddr_in w{};
                            w.sin_family = WS_AF_INET;
                            std::memcpy(&w.sin_addr, net, 4);
                            std::memcpy(sa, &w, sizeof w);
                            pr->Address.iSockaddrLength = sizeof w;
                        }
                        if (last_p) last_p->Next = pr;
                        else a->FirstPrefix = pr;
                        last_p = pr;
                    }
                }
            };
            // IPv4 entries come before IPv6 entries, and the IPv4 prefix length is taken from
            // prefix_of of the mask.
            for (const auto* v : p.v4) add(false, &v->addr, 0, prt::iphlp::prefix_of(v->mask));
            for (const auto* v : p.v6) add(true, v->addr, v->scope, v->prefix);
        }
        return off;
    };
    // The sum is kept in size_t and checked against 32 bits before it is reported through the
    // ULONG size.
    const size_t need = layout(nullptr);
    if (need > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
    if (!AdapterAddresses || *SizePointer < need) {
        *SizePointer = static_cast<ULONG>(need);
        return ERROR_BUFFER_OVERFLOW;
    }
    // Writes the same layout into the caller's buffer, starting at offset 0.
    layout(reinterpret_cast<BYTE*>(AdapterAddresses));
    return NO_ERROR;
}

// Asks the host routing for the local source address toward the destination, then maps that
// address back to an interface index through the snapshot.
PRT_EXTERN_C DWORD WINAPI GetBestInterfaceEx(prt::ws::sockaddr* pDestAddr, PDWORD pdwBestIfIndex) {
    if (!pDestAddr || !pdwBestIfIndex) return ERROR_INVALID_PARAMETER;
    prt::ws::u_short fam;
    // The family is read from the first two bytes so that the caller's sockaddr is never accessed
    // through a mismatched type.
    std::memcpy(&fam, pDestAddr, 2);
    sockaddr_storage ss{};
    socklen_t sl = 0;
    if (fam == WS_AF_INET) {
        prt::ws::sockaddr_in w;
        std::memcpy(&w, pDestAddr, sizeof w);
        auto* n = reinterpret_cast<sockaddr_in*>(&ss);
        n->sin_family = AF_INET;
        n->sin_port = htons(9);
        std::memcpy(&n->sin_addr, &w.sin_addr, 4);
        sl = sizeof *n;
    } else if (fam == WS_AF_INET6) {
        prt::ws::sockaddr_in6 w;
        std::memcpy(&w, pDestAddr, sizeof w);
        auto* n = reinterpret_cast<sockaddr_in6*>(&ss);
        n->sin6_family = AF_INET6;
        n->sin6_port = htons(9);
        std::memcpy(&n->sin6_addr, w.sin6_addr.u.Byte, 16);
        n->sin6_scope_id = w.sin6_scope_id;
        sl = sizeof *n;
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    // A failure to create the socket is reported as unreachable.
    int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ERROR_NETWORK_UNREACHABLE;
    sockaddr_storage local{};
    socklen_t ll = sizeof local;
    // Connecting a datagram socket only asks the routing; nothing is sent.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), sl) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0;
    ::close(fd);
    // A failed connect or getsockname is also reported as unreachable.
    if (!ok) return ERROR_NETWORK_UNREACHABLE;
    Snapshot s = prt::iphlp::take();
    // The chosen source address must match an address in the snapshot exactly; with no match, the
    // call fails as unreachable.
    if (local.ss_family == AF_INET) {
        uint32_t a;
        std::memcpy(&a, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, 4);
        for (const auto& v : s.v4)
            if (v.addr == a) {
                *pdwBestIfIndex = v.index;
                return NO_ERROR;
            }
    } else {
        // Only IPv4 and IPv6 destinations reach connect, so any non-IPv4 local address is compared
        // as IPv6.
        const auto* l6 = reinterpret_cast<sockaddr_in6*>(&local);
        for (const auto& v : s.v6)
            if (std::memcmp(v.addr, &l6->sin6_addr, 16) == 0) {
                *pdwBestIfIndex = v.index;
                return NO_ERROR;
            }
    }
    return ERROR_NETWORK_UNREACHABLE;
}
