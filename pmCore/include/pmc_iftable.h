// This host's interface, address and route tables, read through the IP Helper
// ("iphlpapi.dll") or the MIB-II extension agent ("inetmib1.dll"), and the local address
// through which a remote address is reached.
//
// Host numbers: an IPv4 address as an unsigned 32-bit value whose most significant byte is the
// address's first byte.
#pragma once

#include <cstdint>
#include <mutex>

#include "pmc_network_address.h"
#include "win/types.h"

struct PmcInterfaceEntry {
    char* description;  // zero-terminated copy of the interface's description bytes
    uint32_t index;
    uint32_t type;
};

struct PmcAddressEntry {
    uint32_t if_index;
    uint32_t mask;       // host number
    uint32_t broadcast;  // as the source gives it
    uint32_t address;    // host number
};

struct PmcRouteEntry {
    uint32_t destination;  // host number
    uint32_t mask;         // host number
    uint32_t next_hop;     // host number
    uint32_t type;
    uint32_t if_index;
};

// An array that owns its elements; the element's free function is given at creation.
class IPmcPtrArray {
public:
    virtual void release() = 0;                 // 0
    virtual bool is_empty() = 0;                // 1
    virtual uint32_t count() = 0;               // 2
    virtual void* at(uint32_t index) = 0;       // 3 null past the end
    virtual void* first() = 0;                  // 4
    virtual void clear() = 0;                   // 5 last first
    virtual void remove_last() = 0;             // 6
    virtual int32_t append(void* element) = 0;  // 7 null is ignored; -3 without memory

protected:
    ~IPmcPtrArray() = default;
};

using PmcElementFree = void (*)(void*);
IPmcPtrArray* pmc_create_ptr_array(PmcElementFree free_element, int32_t* err);
// Entries made for the arrays of the table sources (null without memory).
PmcInterfaceEntry* pmc_new_interface_entry(const uint8_t* description, uint32_t length, uint32_t index, uint32_t type);
void pmc_free_interface_entry(void* entry);
void pmc_free_plain_entry(void* entry);

class IPmcNetworkTableSource {
public:
    virtual void release() = 0;                              // 0
    virtual IPmcPtrArray* route_table(int32_t* err) = 0;     // 1 PmcRouteEntry
    virtual int32_t interface_count(int32_t* err) = 0;       // 2
    virtual IPmcPtrArray* interface_table(int32_t* err) = 0; // 3 PmcInterfaceEntry
    virtual IPmcPtrArray* address_table(int32_t* err) = 0;   // 4 PmcAddressEntry

protected:
    ~IPmcNetworkTableSource() = default;
};

enum : int32_t {
    PMC_TABLES_ANY = 0,         // the IP Helper, else the extension agent
    PMC_TABLES_SNMP_AGENT = 1,
    PMC_TABLES_IP_HELPER = 2,
};

// Loads the source of the choice into *out (0), or -3, -10 (module or entry point missing,
// agent start failed), -2 for an unknown choice.
int32_t pmc_load_table_source(int32_t choice, IPmcNetworkTableSource** out);

// One per process; the first source loaded stays (until the sandbox is switched).
class CPmcLocalNetworkTables {
public:
    static CPmcLocalNetworkTables* instance();

    int32_t load(int32_t choice);
    // -8 in err (and null or 0) while no source is loaded.
    IPmcPtrArray* route_table(int32_t* err);
    int32_t interface_count(int32_t* err);
    IPmcPtrArray* interface_table(int32_t* err);
    IPmcPtrArray* address_table(int32_t* err);

    // The cached tables of one local_ipv4_address_for.
    void drop_cache();
    IPmcPtrArray* cached_routes(int32_t* err);
    IPmcPtrArray* cached_addresses(int32_t* err);

    // Unloads the source (the sandbox was switched).
    void unload();

private:
    CPmcLocalNetworkTables() = default;
    ~CPmcLocalNetworkTables();

    std::recursive_mutex lock_;
    IPmcNetworkTableSource* source_ = nullptr;
    IPmcPtrArray* addresses_ = nullptr;
    IPmcPtrArray* routes_ = nullptr;
};

namespace pmc {

// The route decision over given tables for the remote host number: exact route, else longest
// prefix, else the default route; the address of the deciding route's interface. 0 with the
// host number; -2 when the deciding route's interface has no address entry; -1 when nothing
// leads to an address.
int32_t choose_local_ipv4(IPmcPtrArray* routes, IPmcPtrArray* addresses, uint32_t remote, uint32_t* local);

// The local IPv4 address through which remote is reached, a new address (the caller releases
// it) with the remote's kind and port. -2 bad argument, -5 not IPv4, -8 no table source,
// -1/-2 no address (see choose_local_ipv4), -3 memory.
int32_t local_ipv4_address_for(CPmcNetworkAddress* remote, CPmcNetworkAddress** out);
// IPv4 and IPX by the route tables (IPX gives -5), IPv6 by the IP Helper's best interface.
int32_t local_address_for(CPmcNetworkAddress* remote, CPmcNetworkAddress** out);
// Whether this host has a usable network of the kind (1 IPv4, 4 IPv6, others: a socket of the
// kind can be made). 0, or -2 for a null out, -3 memory.
int32_t kind_available(int32_t kind, bool* out);

}  // namespace pmc
