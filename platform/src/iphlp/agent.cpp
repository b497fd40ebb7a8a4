// The MIB-II extension agent double: a sorted list of objects built from one snapshot per query,
// answered with GET and GETNEXT.
#define PRT_WINSOCK_PREFIX_ONLY 1
#include "win/iphlp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iphlp/snapshot.h"

namespace prt::iphlp {

std::vector<MIB_IPFORWARDROW> forward_rows(const Snapshot& s, bool order);
std::vector<MIB_IPADDRROW> addr_rows(const Snapshot& s, bool order);

}  // namespace prt::iphlp

namespace {

using Oid = std::vector<UINT>;

// One MIB variable: number holds the value for integer kinds and bytes holds it for string and
// address kinds.
struct Object {
    Oid oid;
    BYTE type;
    int64_t number = 0;
    std::vector<uint8_t> bytes;
};

// Longer names are answered with NOSUCHNAME.
constexpr UINT kMaxIds = 128;  // longest name accepted from the caller

// Appends the address's four bytes as sub-identifiers, in the order they are stored in memory.
void append_addr(Oid& oid, uint32_t net) {
    uint8_t b[4];
    std::memcpy(b, &net, 4);
    for (uint8_t v : b) oid.push_back(v);
}

Object integer(Oid oid, BYTE type, int64_t v) { return Object{std::move(oid), type, v, {}}; }
Object octets(Oid oid, BYTE type, std::vector<uint8_t> b) { return Object{std::move(oid), type, 0, std::move(b)}; }
std::vector<uint8_t> addr_bytes(uint32_t net) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &net, 4);
    return b;
}

// Rebuilds the whole object list from a single snapshot and sorts it at the end, so lookups can
// use binary search.
std::vector<Object> build_mib() {
    const prt::iphlp::Snapshot s = prt::iphlp::take();
    std::vector<Object> mib;
    const Oid mib2 = {1, 3, 6, 1, 2, 1};
    auto at = [&](std::initializer_list<UINT> tail) {
        Oid o = mib2;
        o.insert(o.end(), tail);
        return o;
    };
    // The interface count sits at mib-2.2.1.0.
    mib.push_back(integer(at({2, 1, 0}), ASN_INTEGER, static_cast<int64_t>(s.ifs.size())));
    for (const auto& i : s.ifs) {
        // Interface-table columns are indexed by the interface's index.
        auto col = [&](UINT c) { return at({2, 2, 1, c, i.index}); };
        mib.push_back(integer(col(1), ASN_INTEGER, i.index));
        mib.push_back(octets(col(2), ASN_OCTETSTRING, std::vector<uint8_t>(i.name.begin(), i.name.end())));
        mib.push_back(integer(col(3), ASN_INTEGER, i.type));
        mib.push_back(integer(col(4), ASN_INTEGER, i.mtu));
        // The speed is clamped to the largest 32-bit gauge.
        mib.push_back(integer(col(5), ASN_GAUGE32, static_cast<int64_t>(std::min<uint64_t>(i.speed, 0xFFFFFFFFu))));
        mib.push_back(octets(col(6), ASN_OCTETSTRING, i.mac));
        mib.push_back(integer(col(7), ASN_INTEGER, i.up ? 1 : 2));
        // 1 means up and 2 means down. The operational state also needs the interface to be
        // running or to be loopback.
        mib.push_back(integer(col(8), ASN_INTEGER, i.up && (i.running || i.loopback) ? 1 : 2));
    }
    // Only the first row for each address is used, so the table never holds two objects with the
    // same OID.
    std::vector<uint32_t> seen;
    for (const auto& a : prt::iphlp::addr_rows(s, true)) {
        if (std::find(seen.begin(), seen.end(), a.dwAddr) != seen.end()) continue;
        seen.push_back(a.dwAddr);
        auto col = [&](UINT c) {
            Oid o = at({4, 20, 1, c});
            append_addr(o, a.dwAddr);
            return o;
        };
        mib.push_back(octets(col(1), ASN_IPADDRESS, addr_bytes(a.dwAddr)));
        mib.push_back(integer(col(2), ASN_INTEGER, a.dwIndex));
        mib.push_back(octets(col(3), ASN_IPADDRESS, addr_bytes(a.dwMask)));
        mib.push_back(integer(col(4), ASN_INTEGER, a.dwBCastAddr));
        mib.push_back(integer(col(5), ASN_INTEGER, a.dwReasmSize));
    }
    seen.clear();
    for (const auto& r : prt::iphlp::forward_rows(s, false)) {
        if (std::find(seen.begin(), seen.end(), r.dwForwardDest) != seen.end()) continue;
        seen.push_back(r.dwForwardDest);
        auto col = [&](UINT c) {
            Oid o = at({4, 21, 1, c});
            append_addr(o, r.dwForwardDest);
            return o;
        };
        mib.push_back(octets(col(1), ASN_IPADDRESS, addr_bytes(r.dwForwardDest)));
        mib.push_back(integer(col(2), ASN_INTEGER, r.dwForwardIfIndex));
        mib.push_back(integer(col(3), ASN_INTEGER, r.dwForwardMetric1));
        mib.push_back(octets(col(7), ASN_IPADDRESS, addr_bytes(r.dwForwardNextHop)));
        mib.push_back(integer(col(8), ASN_INTEGER, r.dwForwardType));
        mib.push_back(integer(col(9), ASN_INTEGER, r.dwForwardProto));
        mib.push_back(octets(col(11), ASN_IPADDRESS, addr_bytes(r.dwForwardMask)));
    }
    // Vector comparison is lexicographic, which orders the table column by column. For example,
    // ...2.2.1.1.10 sorts before ...2.2.1.2.1.
    std::sort(mib.begin(), mib.end(), [](const Object& a, const Object& b) { return a.oid < b.oid; });
    return mib;
}

// Kinds whose value lives in the string part of AsnAny.
bool owns_bytes(BYTE type) {
    return type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE || type == ASN_SEQUENCE;
}

void free_value(AsnAny& v) {
    // The stream is freed only when it is marked dynamic.
    if (owns_bytes(v.asnType) && v.asnValue.string.dynamic) std::free(v.asnValue.string.stream);
    if (v.asnType == ASN_OBJECTIDENTIFIER) std::free(v.asnValue.object.ids);
    std::memset(&v, 0, sizeof v);
    v.asnType = ASN_NULL;
}

// The new value is built completely before the old one is freed, so a failed allocation leaves the
// binding's value unchanged. An empty string still gets a one-byte allocation.
bool set_value(AsnAny& v, const Object& o) {
    AsnAny n{};
    n.asnType = o.type;
    if (owns_bytes(o.type)) {
        BYTE* p = static_cast<BYTE*>(std::malloc(o.bytes.empty() ? 1 : o.bytes.size()));
        if (!p) return false;
        if (!o.bytes.empty()) std::memcpy(p, o.bytes.data(), o.bytes.size());
        n.asnValue.string.stream = p;
        n.asnValue.string.length = static_cast<UINT>(o.bytes.size());
        n.asnValue.string.dynamic = TRUE;
    } else if (o.type == ASN_INTEGER) {
        n.asnValue.number = static_cast<AsnInteger32>(o.number);
    } else {
        n.asnValue.unsigned32 = static_cast<AsnUnsigned32>(o.number);
    }
    free_value(v);
    v = n;
    return true;
}

// The old ids are freed only after the new copy exists, so failure keeps the caller's name intact.
bool set_name(AsnObjectIdentifier& name, const Oid& oid) {
    UINT* ids = static_cast<UINT*>(std::malloc(oid.size() * sizeof(UINT)));
    if (!ids) return false;
    std::memcpy(ids, oid.data(), oid.size() * sizeof(UINT));
    std::free(name.ids);
    name.ids = ids;
    name.idLength = static_cast<UINT>(oid.size());
    return true;
}

// The root of the region this agent serves.
const UINT kRegion[] = {1, 3, 6, 1, 2, 1};

}  // namespace

PRT_EXTERN_C BOOL WINAPI SnmpExtensionInit(DWORD /*dwUptimeReference*/, HANDLE* phSubagentTrapEvent,
                                           AsnObjectIdentifier* pFirstSupportedRegion) {
    // The trap event is set to null, and the region points at the fixed array.
    if (!phSubagentTrapEvent || !pFirstSupportedRegion) return FALSE;
    *phSubagentTrapEvent = nullptr;
    pFirstSupportedRegion->idLength = sizeof kRegion / sizeof kRegion[0];
    pFirstSupportedRegion->ids = const_cast<UINT*>(kRegion);
    return TRUE;
}

// Returns FALSE, so no further region is offered.
PRT_EXTERN_C BOOL WINAPI SnmpExtensionInitEx(AsnObjectIdentifier* /*pNextSupportedRegion*/) { return FALSE; }

PRT_EXTERN_C BOOL WINAPI SnmpExtensionTrap(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*, AsnTimeticks*,
                                           SnmpVarBindList*) {
    return FALSE;
}

PRT_EXTERN_C BOOL WINAPI SnmpExtensionQuery(BYTE bPduType, SnmpVarBindList* pVarBindList, AsnInteger32* pErrorStatus,
                                            AsnInteger32* pErrorIndex) {
    if (!pVarBindList || !pErrorStatus || !pErrorIndex) return FALSE;
    // A non-empty list needs a list pointer.
    if (pVarBindList->len && !pVarBindList->list) return FALSE;
    *pErrorStatus = SNMP_ERRORSTATUS_NOERROR;
    *pErrorIndex = 0;
    // Only the first failure is kept, and its index is 1-based.
    auto fail_at = [&](UINT k, AsnInteger32 status) {
        if (*pErrorStatus == SNMP_ERRORSTATUS_NOERROR) {
            *pErrorStatus = status;
            *pErrorIndex = static_cast<AsnInteger32>(k + 1);
        }
    };
    // A set request is refused as read-only against the first binding, and the list is left
    // unchanged.
    if (bPduType == SNMP_PDU_SET) {
        if (pVarBindList->len) fail_at(0, SNMP_ERRORSTATUS_READONLY);
        return TRUE;
    }
    if (bPduType != SNMP_PDU_GET && bPduType != SNMP_PDU_GETNEXT) {
        if (pVarBindList->len) fail_at(0, SNMP_ERRORSTATUS_GENERR);
        return TRUE;
    }
    // One snapshot per query, so every binding in the request sees the same data.
    const std::vector<Object> mib = build_mib();
    for (UINT k = 0; k < pVarBindList->len; ++k) {
        SnmpVarBind& vb = pVarBindList->list[k];
        // Names over the length limit, or with a length but no ids, get NOSUCHNAME.
        if (vb.name.idLength > kMaxIds || (vb.name.idLength && !vb.name.ids)) {
            fail_at(k, SNMP_ERRORSTATUS_NOSUCHNAME);
            continue;
        }
        Oid name(vb.name.ids, vb.name.ids + vb.name.idLength);
        auto less = [](const Object& o, const Oid& n) { return o.oid < n; };
        auto it = std::lower_bound(mib.begin(), mib.end(), name, less);
        if (bPduType == SNMP_PDU_GETNEXT) {
            // lower_bound already finds the first object not below the name, so GETNEXT only has
            // to step past an exact match. For example, the bare table prefix mib-2.2.2 lands on
            // the first interface column.
            if (it != mib.end() && it->oid == name) ++it;
        } else if (it != mib.end() && it->oid != name) {
            it = mib.end();
        }
        if (it == mib.end()) {
            fail_at(k, SNMP_ERRORSTATUS_NOSUCHNAME);
            continue;
        }
        // GETNEXT rewrites the binding's name to the object it found. A failure marks the binding
        // and the loop goes on with the rest.
        if ((bPduType == SNMP_PDU_GETNEXT && !set_name(vb.name, it->oid)) || !set_value(vb.value, *it))
            fail_at(k, SNMP_ERRORSTATUS_GENERR);
    }
    // Once the arguments are valid, the result is TRUE, and errors are reported through the status
    // and index.
    return TRUE;
}
