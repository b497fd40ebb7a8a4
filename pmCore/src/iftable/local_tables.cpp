// The process's local network tables and the local address towards a remote one.
#define PRT_WINSOCK_PREFIX_ONLY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "../net/address_provider.h"
#include "../net/datagram_socket.h"
#include "../net/socket_library.h"
#include "pmc_iftable.h"
#include "pmc_runtime.h"
#include "sandbox.h"
#include "win/iphlp.h"
#include "win/module.h"

// ---- the tables object

CPmcLocalNetworkTables* CPmcLocalNetworkTables::instance() {
    // This is one process-wide object. source_ and the two cached arrays stay null until load and
    // the cached_ calls fill them.
    static CPmcLocalNetworkTables tables;
    // A new sandbox may hide or show the modules: the next use loads afresh.
    [[maybe_unused]] static const bool hooked = [] {
        // The static initializer runs once, so the reset hook is registered once; unload takes
        // lock_ and so cannot interleave with a table call.
        prt::sandbox::on_reset([] { tables.unload(); });
        return true;
    }();
    return &tables;
}

CPmcLocalNetworkTables::~CPmcLocalNetworkTables() { unload(); }

// This leaves the object as freshly made, with no cached arrays and no source, so the table calls
// answer -8 until load runs again.
void CPmcLocalNetworkTables::unload() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    drop_cache();
    if (source_) source_->release();
    source_ = nullptr;
}

// Values other than the three known choices return -2. A source that is already loaded stays
// whatever the new choice, so asking for IP Helper after the agent still answers 0 with the agent
// in place. With no source, pmc_load_table_source writes source_ directly and leaves it null on
// failure.
int32_t CPmcLocalNetworkTables::load(int32_t choice) {
    if (choice != PMC_TABLES_ANY && choice != PMC_TABLES_SNMP_AGENT && choice != PMC_TABLES_IP_HELPER) return -2;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (source_) return 0;
    return pmc_load_table_source(choice, &source_);
}

// Each table call locks and, when nothing is loaded, answers -8 through err with a null or zero
// result. Otherwise it forwards to the source, and the caller owns the array it gets back.
IPmcPtrArray* CPmcLocalNetworkTables::route_table(int32_t* err) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!source_) {
        if (err) *err = -8;
        return nullptr;
    }
    return source_->route_table(err);
}

int32_t CPmcLocalNetworkTables::interface_count(int32_t* err) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!source_) {
        if (err) *err = -8;
        return 0;
    }
    return source_->interface_count(err);
}

IPmcPtrArray* CPmcLocalNetworkTables::interface_table(int32_t* err) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!source_) {
        if (err) *err = -8;
        return nullptr;
    }
    return source_->interface_table(err);
}

IPmcPtrArray* CPmcLocalNetworkTables::address_table(int32_t* err) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!source_) {
        if (err) *err = -8;
        return nullptr;
    }
    return source_->address_table(err);
}

// Releasing the arrays also frees their entries through each array's free function; the next
// cached_ call queries the source again.
void CPmcLocalNetworkTables::drop_cache() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (addresses_) addresses_->release();
    if (routes_) routes_->release();
    addresses_ = routes_ = nullptr;
}

// The route array is built once and stays owned here until drop_cache; later calls return the same
// array with err 0. A failed query leaves routes_ null, so the next call tries again.
IPmcPtrArray* CPmcLocalNetworkTables::cached_routes(int32_t* err) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (err) *err = 0;
    if (!routes_) routes_ = route_table(err);
    return routes_;
}

// Same pattern as cached_routes, for the address table.
IPmcPtrArray* CPmcLocalNetworkTables::cached_addresses(int32_t* err) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (err) *err = 0;
    if (!addresses_) addresses_ = address_table(err);
    return addresses_;
}

namespace pmc {
namespace {

using AddressFetch = std::function<IPmcPtrArray*(int32_t*)>;

// 0 with the address; 1 when the route's interface has an address 0 (go on); -2 when it has
// none; another code when the address table cannot be had.
int32_t address_of_route(const PmcRouteEntry* route, const AddressFetch& fetch, uint32_t* local) {
    // Only the first address entry on the route's interface is considered; when it is 0, later
    // entries for that interface are never reached.
    int32_t e = 0;
    IPmcPtrArray* addresses = fetch(&e);
    // A null table with err left at 0 still counts as failure and is reported as -8.
    if (!addresses) return e ? e : -8;
    for (uint32_t i = 0; i < addresses->count(); ++i) {
        auto* a = static_cast<PmcAddressEntry*>(addresses->at(i));
        if (a->if_index != route->if_index) continue;
        // Address 0 answers 1 so that choose moves on to the next kind of route instead of
        // stopping.
        if (a->address == 0) return 1;
        *local = a->address;
        return 0;
    }
    return -2;
}

// Three kinds of route are tried in order: exact destination, longest matching prefix, then the
// default route. The search stops at the first one whose address lookup gives anything but 1, and
// answers -1 when none does. A null routes array has no rows, so it answers -1 without calling
// fetch.
int32_t choose(IPmcPtrArray* routes, const AddressFetch& fetch, uint32_t remote, uint32_t* local) {
    uint32_t n = routes ? routes->count() : 0;
    auto route = [&](uint32_t i) { return static_cast<const PmcRouteEntry*>(routes->at(i)); };
    // Exact route.
    for (uint32_t i = 0; i < n; ++i) {
        if (route(i)->destination != remote) continue;
        int32_t r = address_of_route(route(i), fetch, local);
        // Only the first exact row is tried; if its interface address is 0, the search falls
        // through to prefix matching, not to another exact row.
        if (r != 1) return r;
        break;
    }
    // Longest prefix; the first of equal masks stays.
    const PmcRouteEntry* best = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        const PmcRouteEntry* r = route(i);
        if (r->mask > (best ? best->mask : 0u) && (remote & r->mask) == (r->destination & r->mask)) best = r;
    }
    if (best) {
        int32_t r = address_of_route(best, fetch, local);
        if (r != 1) return r;
    }
    // Default route.
    for (uint32_t i = 0; i < n; ++i) {
        // Destination 0 marks a default route, and only the first such row is tried.
        if (route(i)->destination != 0) continue;
        int32_t r = address_of_route(route(i), fetch, local);
        if (r != 1) return r;
        break;
    }
    return -1;
}

bool host_number_of(const char* text, uint32_t* out) {
    if (!is_ipv4_text(text)) return false;
    unsigned v[4];
    if (std::sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    *out = (v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
    return true;
}

// Serializes local_ipv4_address_for, whose drop, load, query and drop sequence on the shared
// tables object must not interleave with another caller.
std::mutex& ipv4_lock() {
    static std::mutex lock;
    return lock;
}

// Owns one module handle and unloads it when it goes out of scope. A null handle makes find return
// null, so callers test only the functions they found.
struct Module {
    explicit Module(HMODULE m) : handle(m) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
        if (handle) unload_module(handle, 0);
    }
    template <typename F>
    F find(const char* name) {
        return handle ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
    }
    HMODULE handle;
};

using GetBestInterfaceExFn = DWORD (*)(ws::sockaddr*, PDWORD);
using GetAdaptersAddressesFn = ULONG (*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
using GetAdaptersInfoFn = DWORD (*)(PIP_ADAPTER_INFO, PULONG);

// Every adapters query skips anycast, multicast and DNS server entries and includes prefixes.
constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                                GAA_FLAG_INCLUDE_PREFIX;  // 30
static_assert(kAdapterFlags == 30);

// The adapter list of a family in a zero-filled block (freed by the caller): 0, -3, or 1 when
// the service refuses.
int32_t adapters(GetAdaptersAddressesFn fn, ULONG family, PIP_ADAPTER_ADDRESSES* out) {
    *out = nullptr;
    ULONG size = 0;
    // The probe with no buffer must answer ERROR_BUFFER_OVERFLOW to give the size. Any other
    // answer, success included, counts as a refusal (1). *out is set only when the function
    // returns 0.
    if (fn(family, kAdapterFlags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW) return 1;
    if (size == 0) return -3;
    auto* p = static_cast<PIP_ADAPTER_ADDRESSES>(std::calloc(1, size));
    if (!p) return -3;
    if (fn(family, kAdapterFlags, nullptr, p, &size) != 0) {
        std::free(p);
        return 1;
    }
    *out = p;
    return 0;
}

// The remote text is resolved numerically, the system picks the interface it would use to reach
// that address, and the first unicast address of that interface becomes the result with the
// remote's kind and port. The socket library, the resolver result and the adapter list are each
// released by a scope guard once acquired.
int32_t local_ipv6_address_for(CPmcNetworkAddress* remote, CPmcNetworkAddress** out) {
    int32_t r = start_socket_library(0x0202);
    if (r != 0) return r;
    struct LibraryUse {
        ~LibraryUse() { end_socket_library(); }
    } use;
    const SocketLibrary* lib = socket_library(nullptr);
    // -5 means the socket library or the IP Helper functions are not available.
    if (!lib || !lib->getaddrinfo || !lib->getnameinfo || !lib->freeaddrinfo) return -5;
    Module iphlp(load_module("iphlpapi.dll", 0));
    auto best_interface = iphlp.find<GetBestInterfaceExFn>("GetBestInterfaceEx");
    auto get_adapters = iphlp.find<GetAdaptersAddressesFn>("GetAdaptersAddresses");
    if (!best_interface || !get_adapters) return -5;

    ws::ADDRINFOA hints{};
    hints.ai_flags = WS_AI_PASSIVE | WS_AI_NUMERICHOST;
    hints.ai_family = WS_AF_UNSPEC;
    hints.ai_socktype = WS_SOCK_DGRAM;
    ws::PADDRINFOA ai = nullptr;
    // Resolution is numeric only, so a host name is not looked up and yields -1.
    if (lib->getaddrinfo(remote->text(), nullptr, &hints, &ai) != 0 || !ai) return -1;
    struct AddrInfoHold {
        const SocketLibrary* lib;
        ws::PADDRINFOA ai;
        ~AddrInfoHold() { lib->freeaddrinfo(ai); }
    } ai_hold{lib, ai};
    DWORD index = 0;
    if (best_interface(ai->ai_addr, &index) != 0) return -5;
    // The family comes from the resolved address, not from the remote's kind.
    const ULONG family = static_cast<ULONG>(ai->ai_family);
    PIP_ADAPTER_ADDRESSES list = nullptr;
    r = adapters(get_adapters, family, &list);
    // A refusal by the adapter service becomes -1, while -3 from allocation passes through.
    if (r != 0) return r == 1 ? -1 : r;
    struct ListHold {
        void* p;
        ~ListHold() { std::free(p); }
    } list_hold{list};
    const IP_ADAPTER_UNICAST_ADDRESS* unicast = nullptr;
    for (auto* a = list; a && !unicast; a = a->Next) {
        const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress;
        // Only each adapter's first unicast address is checked; an adapter whose first address has
        // another family is skipped.
        if (!u || !u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != family) continue;
        // IPv6 adapters are matched by their IPv6 interface index, all others by the IPv4 one.
        DWORD adapter_index = family == WS_AF_INET6 ? a->Ipv6IfIndex : a->u.s.IfIndex;
        if (adapter_index == index) unicast = u;
    }
    if (!unicast) return -1;
    char host[1025];
    if (lib->getnameinfo(unicast->Address.lpSockaddr, unicast->Address.iSockaddrLength, host, sizeof host, nullptr, 0,
                         WS_NI_NUMERICHOST) != 0)
        return -1;
    int32_t e = 0;
    CPmcNetworkAddress* made = new_network_address(&e);
    if (!made) return -3;
    // If set fails, made is released, so *out stays null.
    r = made->set(host, remote->get_kind(), remote->get_port());
    if (r != 0) {
        made->release();
        return r;
    }
    *out = made;
    return 0;
}

// Reports whether a datagram socket of this kind can be created; the socket is released at once.
bool socket_possible(int32_t kind) {
    DataGramSocket* s = nullptr;
    if (create_datagram_socket(kind, 0, &s) != 0) return false;
    s->release();
    return true;
}

}  // namespace

// Runs the route choice on arrays the caller already holds. Null addresses makes every interface
// lookup answer -8, null routes answers -1, and local is written only on 0.
int32_t choose_local_ipv4(IPmcPtrArray* routes, IPmcPtrArray* addresses, uint32_t remote, uint32_t* local) {
    if (!local) return -2;
    AddressFetch fetch = [addresses](int32_t* err) {
        if (err) *err = addresses ? 0 : -8;
        return addresses;
    };
    return choose(routes, fetch, remote, local);
}

int32_t local_ipv4_address_for(CPmcNetworkAddress* remote, CPmcNetworkAddress** out) {
    std::lock_guard<std::mutex> hold(ipv4_lock());
    if (out) *out = nullptr;
    // *out is cleared first, so every failure leaves it null.
    if (!remote || !out || !remote->is_valid()) return -2;
    if (remote->get_kind() != PMC_ADDRESS_IPV4) return -5;
    CPmcLocalNetworkTables* tables = CPmcLocalNetworkTables::instance();
    // The cache is dropped before the work and, through the guard below, after it, so each call
    // reads fresh tables and keeps none. A failed load is not checked here; it shows up as -8 from
    // cached_routes.
    tables->drop_cache();
    tables->load(PMC_TABLES_ANY);
    struct CacheDrop {
        CPmcLocalNetworkTables* t;
        ~CacheDrop() { t->drop_cache(); }
    } drop{tables};
    int32_t e = 0;
    IPmcPtrArray* routes = tables->cached_routes(&e);
    if (!routes) return e ? e : -8;
    CPmcNetworkAddress* made = new_network_address(&e);
    if (!made) return -3;
    uint32_t target = 0, local = 0;
    int32_t r = host_number_of(remote->text(), &target) ? 0 : -2;
    // The address table is fetched only when a candidate route needs its interface looked up, and
    // the cache makes that happen once per call.
    if (r == 0) r = choose(routes, [tables](int32_t* err) { return tables->cached_addresses(err); }, target, &local);
    if (r == 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", local >> 24, (local >> 16) & 0xFF, (local >> 8) & 0xFF,
                      local & 0xFF);
        r = made->set(text, remote->get_kind(), remote->get_port());
    }
    if (r != 0) {
        made->release();
        return r;
    }
    *out = made;
    return 0;
}

// IPX goes through the IPv4 path, and unknown kinds return -2.
int32_t local_address_for(CPmcNetworkAddress* remote, CPmcNetworkAddress** out) {
    if (out) *out = nullptr;
    if (!remote || !out) return -2;
    switch (remote->get_kind()) {
        case PMC_ADDRESS_IPV4:
        case PMC_ADDRESS_IPX:
            return local_ipv4_address_for(remote, out);
        case PMC_ADDRESS_IPV6:
            return local_ipv6_address_for(remote, out);
        default:
            return -2;
    }
}

int32_t kind_available(int32_t kind, bool* out) {
    if (!out) return -2;
    *out = false;
    if (kind == PMC_ADDRESS_IPV4) {
        Module iphlp(load_module("iphlpapi.dll", 0));
        auto info = iphlp.find<GetAdaptersInfoFn>("GetAdaptersInfo");
        if (info) {
            ULONG size = 0;
            DWORD r = info(nullptr, &size);
            if (r == ERROR_NO_DATA) return 0;
            if (r == ERROR_BUFFER_OVERFLOW) {
                if (size == 0) return -3;
                auto* list = static_cast<PIP_ADAPTER_INFO>(std::calloc(1, size));
                if (!list) return -3;
                if (info(list, &size) == 0) {
                    for (auto* a = list; a; a = a->Next) {
                        // The copy is one byte longer and zero-filled, so strcmp stays inside it
                        // even when the fixed field has no terminator.
                        char ip[sizeof a->IpAddressList.IpAddress.String + 1] = {};
                        std::memcpy(ip, a->IpAddressList.IpAddress.String, sizeof a->IpAddressList.IpAddress.String);
                        if (a->Type != IF_TYPE_SOFTWARE_LOOPBACK && std::strcmp(ip, "0.0.0.0") != 0) *out = true;
                    }
                    std::free(list);
                    return 0;
                }
                std::free(list);
            }
        }
        *out = socket_possible(kind);
        return 0;
    }
    if (kind == PMC_ADDRESS_IPV6) {
        Module iphlp(load_module("iphlpapi.dll", 0));
        auto get_adapters = iphlp.find<GetAdaptersAddressesFn>("GetAdaptersAddresses");
        // Without GetAdaptersAddresses, IPv6 is reported unavailable with 0 rather than tested
        // with a socket.
        if (!get_adapters) return 0;
        PIP_ADAPTER_ADDRESSES list = nullptr;
        int32_t r = adapters(get_adapters, WS_AF_INET6, &list);
        if (r < 0) return r;
        // A refusal by the service also answers false with 0.
        if (r == 1) return 0;
        static const uint8_t zero[16] = {};
        for (auto* a = list; a; a = a->Next) {
            if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->IfType == IF_TYPE_TUNNEL) continue;
            const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress;
            // Entries shorter than an IPv6 socket address are skipped before the cast reads
            // sin6_addr.
            if (!u || !u->Address.lpSockaddr || u->Address.iSockaddrLength < static_cast<INT>(sizeof(ws::sockaddr_in6)))
                continue;
            const auto* in6 = reinterpret_cast<const ws::sockaddr_in6*>(u->Address.lpSockaddr);
            if (std::memcmp(&in6->sin6_addr, zero, 16) != 0) *out = true;
        }
        std::free(list);
        return 0;
    }
    *out = socket_possible(kind);
    return 0;
}

}  // namespace pmc
