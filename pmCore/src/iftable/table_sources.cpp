// The two sources of the local tables: the IP Helper's MIB tables, or a GETNEXT walk of the
// MIB-II extension agent. Both are bound at run time by name.
#define PRT_WINSOCK_PREFIX_ONLY 1
#include <cstdlib>
#include <cstring>
#include <new>

#include "pmc_iftable.h"
#include "pmc_runtime.h"
#include "win/iphlp.h"
#include "win/module.h"
#include "win/sync.h"

namespace {

using GetIpForwardTableFn = DWORD (*)(PMIB_IPFORWARDTABLE, PULONG, BOOL);
using GetNumberOfInterfacesFn = DWORD (*)(PDWORD);
using GetIfTableFn = DWORD (*)(PMIB_IFTABLE, PULONG, BOOL);
using GetIpAddrTableFn = DWORD (*)(PMIB_IPADDRTABLE, PULONG, BOOL);
using SnmpExtensionInitFn = BOOL (*)(DWORD, HANDLE*, AsnObjectIdentifier*);
using SnmpExtensionQueryFn = BOOL (*)(BYTE, SnmpVarBindList*, AsnInteger32*, AsnInteger32*);

uint32_t host_number(DWORD network_order) { return __builtin_bswap32(network_order); }

// *out is always written, null when the name is missing, and the return says whether the name was
// found.
template <typename F>
bool bind(HMODULE module, const char* name, F* out) {
    FARPROC p = GetProcAddress(module, name);
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return p != nullptr;
}

void set_err(int32_t* err, int32_t value) {
    if (err) *err = value;
}

// Asks for the size, then the table; the table's row count must fit the bytes it came in.
template <typename Table, typename Fn>
Table* query_table(Fn fn, size_t row_size, int32_t* err, void** block) {
    *block = nullptr;
    ULONG size = 0;
    // The size probe must fail with ERROR_INSUFFICIENT_BUFFER and report room for at least the row
    // count. Anything else, including success on the empty probe, is -10.
    if (fn(nullptr, &size, TRUE) != ERROR_INSUFFICIENT_BUFFER || size < sizeof(DWORD)) {
        set_err(err, -10);
        return nullptr;
    }
    void* p = std::malloc(size);
    if (!p) {
        set_err(err, -3);
        return nullptr;
    }
    ULONG given = size;
    // given is a copy, so the bounds check below still uses the size that was allocated.
    if (fn(static_cast<Table*>(p), &given, TRUE) != 0) {
        std::free(p);
        set_err(err, -10);
        return nullptr;
    }
    auto* t = static_cast<Table*>(p);
    // The count is widened to 64 bits so a huge dwNumEntries cannot wrap the product past the
    // check. For example, 3 rows of 56 bytes need 168 bytes plus the offset of table.
    if (static_cast<uint64_t>(t->dwNumEntries) * row_size + offsetof(Table, table) > size) {
        std::free(p);
        set_err(err, -10);
        return nullptr;
    }
    *block = p;
    return t;
}

// Reads the tables through IP Helper functions bound in load. Each table call copies the rows into
// a new owning array and frees the raw block, so nothing is kept between calls.
class CPmcIpHelperTableSource final : public IPmcNetworkTableSource {
public:
    int32_t load() {
        // A missing function fails the load with -10; pmc_load_table_source then releases the
        // object, and its destructor unloads the module.
        module_ = load_module("iphlpapi.dll", 1);
        if (!module_) return -10;
        if (!bind(module_, "GetIpForwardTable", &forward_) || !bind(module_, "GetNumberOfInterfaces", &count_) ||
            !bind(module_, "GetIfTable", &if_table_) || !bind(module_, "GetIpAddrTable", &addr_table_))
            return -10;
        return 0;
    }
    void release() override { delete this; }

    IPmcPtrArray* route_table(int32_t* err) override {
        void* block = nullptr;
        auto* t = query_table<MIB_IPFORWARDTABLE>(forward_, sizeof(MIB_IPFORWARDROW), err, &block);
        if (!t) return nullptr;
        IPmcPtrArray* a = pmc_create_ptr_array(pmc_free_plain_entry, err);
        for (DWORD i = 0; a && i < t->dwNumEntries; ++i) {
            const MIB_IPFORWARDROW& row = t->table[i];
            auto* e = static_cast<PmcRouteEntry*>(std::calloc(1, sizeof(PmcRouteEntry)));
            // The entry is appended before it is filled, so a failed append frees only this entry.
            // Any failure releases the whole array and returns null with err -3. If the array
            // itself could not be made, the loop never runs and err already holds -3.
            if (!e || a->append(e) != 0) {
                std::free(e);
                a->release();
                a = nullptr;
                set_err(err, -3);
                break;
            }
            // Destination, mask and next hop are put into host order, while type and interface
            // index are stored as read.
            e->destination = host_number(row.dwForwardDest);
            e->mask = host_number(row.dwForwardMask);
            e->next_hop = host_number(row.dwForwardNextHop);
            e->type = row.dwForwardType;
            e->if_index = row.dwForwardIfIndex;
        }
        std::free(block);
        if (a) set_err(err, 0);
        return a;
    }

    int32_t interface_count(int32_t* err) override {
        DWORD n = 0;
        if (count_(&n) != 0) {
            set_err(err, -10);
            return 0;
        }
        set_err(err, 0);
        return static_cast<int32_t>(n);
    }

    IPmcPtrArray* interface_table(int32_t* err) override {
        void* block = nullptr;
        auto* t = query_table<MIB_IFTABLE>(if_table_, sizeof(MIB_IFROW), err, &block);
        if (!t) return nullptr;
        IPmcPtrArray* a = pmc_create_ptr_array(pmc_free_interface_entry, err);
        for (DWORD i = 0; a && i < t->dwNumEntries; ++i) {
            const MIB_IFROW& row = t->table[i];
            // The length is clamped to MAXLEN_IFDESCR so the copy never reads past bDescr.
            uint32_t length = row.dwDescrLen < MAXLEN_IFDESCR ? row.dwDescrLen : MAXLEN_IFDESCR;
            PmcInterfaceEntry* e = pmc_new_interface_entry(row.bDescr, length, row.dwIndex, row.dwType);
            if (!e || a->append(e) != 0) {
                pmc_free_interface_entry(e);
                a->release();
                a = nullptr;
                set_err(err, -3);
                break;
            }
        }
        std::free(block);
        if (a) set_err(err, 0);
        return a;
    }

    IPmcPtrArray* address_table(int32_t* err) override {
        void* block = nullptr;
        auto* t = query_table<MIB_IPADDRTABLE>(addr_table_, sizeof(MIB_IPADDRROW), err, &block);
        if (!t) return nullptr;
        IPmcPtrArray* a = pmc_create_ptr_array(pmc_free_plain_entry, err);
        for (DWORD i = 0; a && i < t->dwNumEntries; ++i) {
            const MIB_IPADDRROW& row = t->table[i];
            auto* e = static_cast<PmcAddressEntry*>(std::calloc(1, sizeof(PmcAddressEntry)));
            if (!e || a->append(e) != 0) {
                std::free(e);
                a->release();
                a = nullptr;
                set_err(err, -3);
                break;
            }
            e->if_index = row.dwIndex;
            e->mask = host_number(row.dwMask);
            // broadcast is stored as read, without the byte swap the other address fields get.
            e->broadcast = row.dwBCastAddr;
            e->address = host_number(row.dwAddr);
        }
        std::free(block);
        if (a) set_err(err, 0);
        return a;
    }

private:
    ~CPmcIpHelperTableSource() {
        if (module_) unload_module(module_, 0);
    }
    HMODULE module_ = nullptr;
    GetIpForwardTableFn forward_ = nullptr;
    GetNumberOfInterfacesFn count_ = nullptr;
    GetIfTableFn if_table_ = nullptr;
    GetIpAddrTableFn addr_table_ = nullptr;
};

// ---- the extension agent

// Names and values handed to the agent live in the memory it frees with free(), and what it
// writes back is freed the same way.
void* agent_alloc(size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }
void agent_free(void* p) { std::free(p); }

// String-like values are freed only when marked dynamic, and identifiers always. The value is then
// reset to an empty ASN_NULL, so freeing it again does nothing.
void free_value(AsnAny& v) {
    switch (v.asnType) {
        case ASN_OCTETSTRING: case ASN_SEQUENCE: case ASN_IPADDRESS: case ASN_OPAQUE:
            if (v.asnValue.string.dynamic) agent_free(v.asnValue.string.stream);
            break;
        case ASN_OBJECTIDENTIFIER:
            agent_free(v.asnValue.object.ids);
            break;
        default:
            break;
    }
    v = AsnAny{};
    v.asnType = ASN_NULL;
}

// One binding per column; freed with everything the agent put in.
class VarBindList {
public:
    VarBindList() = default;
    VarBindList(const VarBindList&) = delete;
    VarBindList& operator=(const VarBindList&) = delete;
    // Names left null by a make that stopped early are passed to free, which accepts null.
    ~VarBindList() {
        for (UINT i = 0; i < list_.len; ++i) {
            agent_free(list_.list[i].name.ids);
            free_value(list_.list[i].value);
        }
        agent_free(list_.list);
    }

    // The query rewrites each binding's name to the next row's, so the list must own copies of the
    // column identifiers. Every value starts as ASN_NULL.
    bool make(const UINT* const* columns, const UINT* lengths, UINT count) {
        list_.list = static_cast<SnmpVarBind*>(agent_alloc(sizeof(SnmpVarBind) * count));
        if (!list_.list) return false;
        list_.len = count;
        for (UINT i = 0; i < count; ++i) {
            auto* ids = static_cast<UINT*>(agent_alloc(sizeof(UINT) * lengths[i]));
            if (!ids) return false;
            std::memcpy(ids, columns[i], sizeof(UINT) * lengths[i]);
            list_.list[i].name.ids = ids;
            list_.list[i].name.idLength = lengths[i];
            list_.list[i].value.asnType = ASN_NULL;
        }
        return true;
    }
    SnmpVarBindList* get() { return &list_; }
    SnmpVarBind& at(UINT i) { return list_.list[i]; }

private:
    SnmpVarBindList list_{};
};

// Matches when name begins with all length numbers of prefix; a null or shorter name never
// matches.
bool starts_with(const AsnObjectIdentifier& name, const UINT* prefix, UINT length) {
    if (!name.ids || name.idLength < length) return false;
    for (UINT i = 0; i < length; ++i)
        if (name.ids[i] != prefix[i]) return false;
    return true;
}

// Integer-like values are read as unsigned 32-bit numbers, and every other type reads as 0.
uint32_t number_of(const AsnAny& v) {
    switch (v.asnType) {
        case ASN_INTEGER: return static_cast<uint32_t>(v.asnValue.number);
        case ASN_COUNTER32: case ASN_GAUGE32: case ASN_TIMETICKS: return v.asnValue.unsigned32;
        default: return 0;
    }
}

// The first four bytes are read most significant first, so 10,0,0,1 gives 0x0A000001. Non-address
// or short values read as 0.
uint32_t address_of(const AsnAny& v) {
    if (v.asnType != ASN_IPADDRESS || !v.asnValue.address.stream || v.asnValue.address.length < 4) return 0;
    const BYTE* b = v.asnValue.address.stream;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

const UINT kIfNumber[] = {1, 3, 6, 1, 2, 1, 2, 1};
const UINT kIfIndex[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
const UINT kIfDescr[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
const UINT kIfType[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 3};
const UINT kAdEntAddr[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};
const UINT kAdEntIfIndex[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 2};
const UINT kAdEntNetMask[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 3};
const UINT kAdEntBcastAddr[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 4};
const UINT kRouteDest[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 1};
const UINT kRouteIfIndex[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 2};
const UINT kRouteNextHop[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 7};
const UINT kRouteType[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 8};
const UINT kRouteMask[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 11};
// Every column identifier above except kIfNumber has this many numbers, and the walk uses it both
// for name lengths and for the end-of-table test.
constexpr UINT kColumn = 10;
// Walks stop after this many rows even if an agent never leaves the table.
constexpr uint32_t kMaxRows = 1u << 16;

// Walks the agent's tables with repeated GETNEXT queries, keeping one binding per column and
// building one entry per row. The agent is initialized once, in load.
class CPmcSnmpAgentTableSource final : public IPmcNetworkTableSource {
public:
    int32_t load() {
        module_ = load_module("inetmib1.dll", 1);
        if (!module_) return -10;
        void* init_ex = nullptr;
        void* trap = nullptr;
        // All four entry points must be present, though only init and query are kept; a missing
        // one fails the load with -10.
        if (!bind(module_, "SnmpExtensionInit", &init_) || !bind(module_, "SnmpExtensionInitEx", &init_ex) ||
            !bind(module_, "SnmpExtensionQuery", &query_) || !bind(module_, "SnmpExtensionTrap", &trap))
            return -10;
        HANDLE event = nullptr;
        AsnObjectIdentifier view{};
        // A false answer from the agent's init fails the load with -10.
        if (!init_(GetTickCount(), &event, &view)) return -10;
        return 0;
    }
    void release() override { delete this; }

    IPmcPtrArray* route_table(int32_t* err) override {
        const UINT* cols[] = {kRouteDest, kRouteIfIndex, kRouteNextHop, kRouteType, kRouteMask};
        // Each lambda reads the bindings by position, so its indexes must follow the order of
        // cols.
        return walk(cols, 5, pmc_free_plain_entry, err, [](VarBindList& l) -> void* {
            auto* e = static_cast<PmcRouteEntry*>(std::calloc(1, sizeof(PmcRouteEntry)));
            if (!e) return nullptr;
            e->destination = address_of(l.at(0).value);
            e->if_index = number_of(l.at(1).value);
            e->next_hop = address_of(l.at(2).value);
            e->type = number_of(l.at(3).value);
            e->mask = address_of(l.at(4).value);
            return e;
        });
    }

    int32_t interface_count(int32_t* err) override {
        const UINT* cols[] = {kIfNumber};
        // kIfNumber has 8 numbers rather than kColumn, so its length is given here rather than by
        // walk.
        UINT lengths[] = {8};
        VarBindList l;
        AsnInteger32 status = 0, index = 0;
        if (!l.make(cols, lengths, 1)) {
            set_err(err, -3);
            return 0;
        }
        if (!query_(SNMP_PDU_GETNEXT, l.get(), &status, &index)) {
            set_err(err, -10);
            return 0;
        }
        set_err(err, 0);
        // A non-numeric answer reads as 0.
        return static_cast<int32_t>(number_of(l.at(0).value));
    }

    IPmcPtrArray* interface_table(int32_t* err) override {
        const UINT* cols[] = {kIfIndex, kIfDescr, kIfType};
        return walk(cols, 3, pmc_free_interface_entry, err, [](VarBindList& l) -> void* {
            const AsnAny& d = l.at(1).value;
            // A description that is not an octet string becomes an empty text.
            bool text = d.asnType == ASN_OCTETSTRING && d.asnValue.string.stream;
            return pmc_new_interface_entry(text ? d.asnValue.string.stream : nullptr,
                                           text ? d.asnValue.string.length : 0, number_of(l.at(0).value),
                                           number_of(l.at(2).value));
        });
    }

    IPmcPtrArray* address_table(int32_t* err) override {
        const UINT* cols[] = {kAdEntAddr, kAdEntIfIndex, kAdEntNetMask, kAdEntBcastAddr};
        return walk(cols, 4, pmc_free_plain_entry, err, [](VarBindList& l) -> void* {
            auto* e = static_cast<PmcAddressEntry*>(std::calloc(1, sizeof(PmcAddressEntry)));
            if (!e) return nullptr;
            e->address = address_of(l.at(0).value);
            e->if_index = number_of(l.at(1).value);
            e->mask = address_of(l.at(2).value);
            e->broadcast = number_of(l.at(3).value);
            return e;
        });
    }

private:
    ~CPmcSnmpAgentTableSource() {
        if (module_) unload_module(module_, 0);
    }

    // lengths has 8 slots, enough for the at most 5 columns any caller passes.
    template <typename Make>
    IPmcPtrArray* walk(const UINT* const* columns, UINT count, PmcElementFree free_entry, int32_t* err, Make make) {
        UINT lengths[8];
        for (UINT i = 0; i < count; ++i) lengths[i] = kColumn;
        VarBindList l;
        if (!l.make(columns, lengths, count)) {
            set_err(err, -3);
            return nullptr;
        }
        IPmcPtrArray* a = pmc_create_ptr_array(free_entry, err);
        if (!a) return nullptr;
        // Each pass moves every binding to its next row. Rows are collected until the first column
        // leaves its table or kMaxRows is reached, and either way the rows gathered so far count
        // as success.
        for (uint32_t rows = 0; rows < kMaxRows; ++rows) {
            AsnInteger32 status = 0, index = 0;
            // A failed query throws away every row gathered so far.
            if (!query_(SNMP_PDU_GETNEXT, l.get(), &status, &index)) {
                a->release();
                set_err(err, -10);
                return nullptr;
            }
            // Later columns may run past the agent's view on the last row; the first decides.
            if (!starts_with(l.at(0).name, columns[0], kColumn)) break;
            void* e = make(l);
            if (!e || a->append(e) != 0) {
                if (e) free_entry(e);
                a->release();
                set_err(err, -3);
                return nullptr;
            }
        }
        set_err(err, 0);
        return a;
    }

    HMODULE module_ = nullptr;
    SnmpExtensionInitFn init_ = nullptr;
    SnmpExtensionQueryFn query_ = nullptr;
};

}  // namespace

// Creates and loads the chosen source, and a failed load releases it so *out stays null. ANY tries
// IP Helper first and falls back to the agent, returning the agent's code when both fail.
int32_t pmc_load_table_source(int32_t choice, IPmcNetworkTableSource** out) {
    if (!out) return -2;
    *out = nullptr;
    if (choice == PMC_TABLES_IP_HELPER) {
        auto* s = new (std::nothrow) CPmcIpHelperTableSource;
        if (!s) return -3;
        int32_t r = s->load();
        if (r != 0) {
            s->release();
            return r;
        }
        *out = s;
        return 0;
    }
    if (choice == PMC_TABLES_SNMP_AGENT) {
        auto* s = new (std::nothrow) CPmcSnmpAgentTableSource;
        if (!s) return -3;
        int32_t r = s->load();
        if (r != 0) {
            s->release();
            return r;
        }
        *out = s;
        return 0;
    }
    if (choice == PMC_TABLES_ANY) {
        if (pmc_load_table_source(PMC_TABLES_IP_HELPER, out) == 0) return 0;
        return pmc_load_table_source(PMC_TABLES_SNMP_AGENT, out);
    }
    return -2;
}
