/*
 * Tests the IP helper library's interface, address, route and adapter queries, the route and
 * device-statistics text parsers, and the SNMP extension agent. Each test loads the library and
 * reads its tables through the usual two-call protocol: first ask for the size, then fill a buffer
 * of that size. The tests then check each table against the loopback interface, whose index comes
 * from the interface table. The agent tests walk and query the agent with heap-built bindings and
 * compare its answers with the same loopback facts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iphlp/snapshot.h"
#include "sandbox.h"
#include "win/iphlp.h"
#include "win/module.h"

namespace {

namespace ws = prt::ws;

class IpHelperTest : public ::testing::Test {
protected:
    // A fresh sandbox directory and library handle are made for each test and released in TearDown
    // in reverse order.
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        mod_ = LoadLibraryA("iphlpapi.dll");
        ASSERT_NE(mod_, nullptr);
    }
    void TearDown() override {
        FreeLibrary(mod_);
        prt::sandbox::remove_temp(dir_);
    }
    // Looks up an export and casts it to the typed function pointer F, going through void* because
    // GetProcAddress returns a generic procedure pointer; a missing export is reported with its
    // name.
    template <class F>
    F bind(const char* name) {
        auto p = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(mod_, name)));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // Index of the loopback interface from the interface table.
    DWORD loopback_index() {
        // Two-call protocol: a null table with size 0 fails with ERROR_INSUFFICIENT_BUFFER and
        // writes the needed byte count, which then sizes the buffer for the real call. Returns 0
        // when no loopback row exists.
        ULONG size = 0;
        EXPECT_EQ(GetIfTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buf(size);
        auto* t = reinterpret_cast<MIB_IFTABLE*>(buf.data());
        EXPECT_EQ(GetIfTable(t, &size, TRUE), static_cast<DWORD>(NO_ERROR));
        for (DWORD i = 0; i < t->dwNumEntries; ++i)
            if (t->table[i].dwType == IF_TYPE_SOFTWARE_LOOPBACK) return t->table[i].dwIndex;
        return 0;
    }
    std::string dir_;
    HMODULE mod_ = nullptr;
};

TEST_F(IpHelperTest, ServesTheEntryPointsByName) {
    for (const char* n : {"GetNumberOfInterfaces", "GetIfTable", "GetIpAddrTable", "GetIpForwardTable", "GetAdaptersInfo",
                          "GetAdaptersAddresses", "GetBestInterfaceEx"})
        EXPECT_NE(GetProcAddress(mod_, n), nullptr) << n;
    // The agent's entry points live in a separate library, loaded and freed here just for this
    // check.
    HMODULE mib = LoadLibraryA("inetmib1.dll");
    ASSERT_NE(mib, nullptr);
    for (const char* n : {"SnmpExtensionInit", "SnmpExtensionInitEx", "SnmpExtensionQuery", "SnmpExtensionTrap"})
        EXPECT_NE(GetProcAddress(mib, n), nullptr) << n;
    FreeLibrary(mib);
}

TEST_F(IpHelperTest, InterfaceTableListsTheLoopbackWithTheSizeProtocol) {
    auto get = bind<decltype(&GetIfTable)>("GetIfTable");
    auto count = bind<decltype(&GetNumberOfInterfaces)>("GetNumberOfInterfaces");
    // A null size pointer is rejected outright, unlike a null table, which is the size query.
    EXPECT_EQ(get(nullptr, nullptr, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ULONG size = 0;
    ASSERT_EQ(get(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The table is a 4-byte entry count followed by rows, so at least one row means at least 4
    // plus one row, and the remainder check proves the size is exactly header plus whole rows.
    ASSERT_GE(size, 4u + sizeof(MIB_IFROW));
    EXPECT_EQ((size - 4) % sizeof(MIB_IFROW), 0u);
    std::vector<BYTE> buf(size);
    auto* t = reinterpret_cast<MIB_IFTABLE*>(buf.data());
    // One byte short must still fail, and the call must rewrite the size to the full requirement.
    ULONG small = size - 1;
    EXPECT_EQ(get(t, &small, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small, size);
    ASSERT_EQ(get(t, &size, TRUE), static_cast<DWORD>(NO_ERROR));
    DWORD n = 0;
    ASSERT_EQ(count(&n), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(t->dwNumEntries, n);
    EXPECT_EQ(count(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    bool found = false;
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        const MIB_IFROW& r = t->table[i];
        // Rows must come in strictly rising interface index order.
        if (i) {
            EXPECT_LT(t->table[i - 1].dwIndex, r.dwIndex);
        }
        if (r.dwType != IF_TYPE_SOFTWARE_LOOPBACK) continue;
        found = true;
        // The description is counted by dwDescrLen without a terminator, so "lo" means a length of
        // exactly 2.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bDescr), r.dwDescrLen), "lo");
        EXPECT_EQ(std::u16string(r.wszName), u"lo");
        EXPECT_EQ(r.dwAdminStatus, static_cast<DWORD>(MIB_IF_ADMIN_STATUS_UP));
        EXPECT_GT(r.dwMtu, 0u);
    }
    EXPECT_TRUE(found);
}

TEST_F(IpHelperTest, AddressAndRouteTablesHoldTheLoopbackNetwork) {
    const DWORD lo = loopback_index();
    ASSERT_NE(lo, 0u);
    auto addrs = bind<decltype(&GetIpAddrTable)>("GetIpAddrTable");
    ULONG size = 0;
    // Same size-then-fill protocol as the interface table.
    ASSERT_EQ(addrs(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(size);
    auto* at = reinterpret_cast<MIB_IPADDRTABLE*>(buf.data());
    ASSERT_EQ(addrs(at, &size, TRUE), static_cast<DWORD>(NO_ERROR));
    bool found = false;
    for (DWORD i = 0; i < at->dwNumEntries; ++i) {
        const auto& r = at->table[i];
        if (i) {
            // Addresses are stored in network byte order, so swapping bytes before comparing
            // checks ascending numeric address order on a little-endian host.
            EXPECT_LE(__builtin_bswap32(at->table[i - 1].dwAddr), __builtin_bswap32(r.dwAddr));
        }
        if (r.dwAddr == 0x0100007fu) {
            found = true;
            EXPECT_EQ(r.dwIndex, lo);
            EXPECT_EQ(r.dwMask, 0x000000ffu);
            EXPECT_EQ(r.dwBCastAddr, 1u);
        }
    }
    EXPECT_TRUE(found);

    auto routes = bind<decltype(&GetIpForwardTable)>("GetIpForwardTable");
    size = 0;
    ASSERT_EQ(routes(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ((size - 4) % sizeof(MIB_IPFORWARDROW), 0u);
    // assign reuses the vector with the new size and zeroes it before the route table is filled.
    buf.assign(size, 0);
    auto* rt = reinterpret_cast<MIB_IPFORWARDTABLE*>(buf.data());
    ASSERT_EQ(routes(rt, &size, TRUE), static_cast<DWORD>(NO_ERROR));
    found = false;
    for (DWORD i = 0; i < rt->dwNumEntries; ++i) {
        const auto& r = rt->table[i];
        if (i) {
            EXPECT_LE(__builtin_bswap32(rt->table[i - 1].dwForwardDest), __builtin_bswap32(r.dwForwardDest));
        }
        if (r.dwForwardDest == 0x0000007fu && r.dwForwardMask == 0x000000ffu) {
            found = true;
            EXPECT_EQ(r.dwForwardIfIndex, lo);
            EXPECT_EQ(r.dwForwardType, static_cast<DWORD>(MIB_IPROUTE_TYPE_DIRECT));
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(IpHelperTest, AdaptersAddressesDescribeTheLoopback) {
    auto gaa = bind<decltype(&GetAdaptersAddresses)>("GetAdaptersAddresses");
    const DWORD lo = loopback_index();
    // Per-family expectations: sa_len is the size of sockaddr_in or sockaddr_in6, and prefix is
    // the loopback prefix length, 8 for IPv4 and 128 for IPv6.
    struct Case {
        ULONG family;
        int sa_family;
        size_t sa_len;
        unsigned prefix;
    } cases[] = {{WS_AF_INET, WS_AF_INET, 16, 8}, {WS_AF_INET6, WS_AF_INET6, 28, 128}};
    for (auto c : cases) {
        SCOPED_TRACE(c.family);
        ULONG size = 0;
        // This call reports a short buffer with ERROR_BUFFER_OVERFLOW, unlike the table calls
        // above.
        ASSERT_EQ(gaa(c.family, 30, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
        std::vector<BYTE> buf(size);
        auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
        ULONG small = size - 1;
        EXPECT_EQ(gaa(c.family, 30, nullptr, a, &small), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
        ASSERT_EQ(gaa(c.family, 30, nullptr, a, &size), static_cast<ULONG>(NO_ERROR));
        // The adapter list, its addresses and their sockaddrs must all be packed into the caller's
        // buffer, so every pointer followed is checked against the buffer bounds.
        auto inside = [&](const void* p) {
            return p >= static_cast<const void*>(buf.data()) && p < static_cast<const void*>(buf.data() + buf.size());
        };
        bool found = false;
        for (auto* p = a; p; p = p->Next) {
            ASSERT_TRUE(inside(p));
            EXPECT_EQ(p->u.s.Length, sizeof(IP_ADAPTER_ADDRESSES));
            ASSERT_NE(p->FirstUnicastAddress, nullptr);
            if (p->IfType != IF_TYPE_SOFTWARE_LOOPBACK) continue;
            found = true;
            EXPECT_STREQ(p->AdapterName, "lo");
            EXPECT_EQ(std::u16string(p->FriendlyName), u"lo");
            // IPv4 results carry the index in IfIndex and IPv6 results in Ipv6IfIndex; either must
            // match the interface table's loopback index.
            EXPECT_EQ(c.family == WS_AF_INET ? p->u.s.IfIndex : p->Ipv6IfIndex, lo);
            const auto* u = p->FirstUnicastAddress;
            ASSERT_TRUE(inside(u) && inside(u->Address.lpSockaddr));
            EXPECT_EQ(static_cast<size_t>(u->Address.iSockaddrLength), c.sa_len);
            ws::u_short fam;
            // Copies the first two bytes to read the address family without assuming the
            // sockaddr's alignment.
            std::memcpy(&fam, u->Address.lpSockaddr, 2);
            EXPECT_EQ(fam, c.sa_family);
            EXPECT_EQ(u->OnLinkPrefixLength, c.prefix);
            ASSERT_NE(p->FirstPrefix, nullptr);
            EXPECT_EQ(p->FirstPrefix->PrefixLength, c.prefix);
        }
        EXPECT_TRUE(found);
    }
    ULONG size = 0;
    // An unsupported family and a null size pointer are both parameter errors.
    EXPECT_EQ(gaa(WS_AF_IPX, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(gaa(WS_AF_INET, 0, nullptr, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

TEST_F(IpHelperTest, AdaptersInfoNeverListsTheLoopback) {
    auto gai = bind<decltype(&GetAdaptersInfo)>("GetAdaptersInfo");
    ULONG size = 0;
    ULONG r = gai(nullptr, &size);
    // ERROR_NO_DATA means nothing but the loopback exists, which is the expected outcome, so the
    // test passes early.
    if (r == static_cast<ULONG>(ERROR_NO_DATA)) return;  // a host with only the loopback
    ASSERT_EQ(r, static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    ASSERT_GE(size, sizeof(IP_ADAPTER_INFO));
    std::vector<BYTE> buf(size);
    auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data());
    ASSERT_EQ(gai(a, &size), static_cast<ULONG>(NO_ERROR));
    // Every adapter listed must be non-loopback and carry a non-empty address other than
    // 127.0.0.1.
    for (auto* p = a; p; p = p->Next) {
        EXPECT_NE(p->Type, static_cast<UINT>(MIB_IF_TYPE_LOOPBACK));
        EXPECT_STRNE(p->IpAddressList.IpAddress.String, "");
        EXPECT_STRNE(p->IpAddressList.IpAddress.String, "127.0.0.1");
    }
}

TEST_F(IpHelperTest, BestInterfaceForLoopbackDestinations) {
    auto best = bind<decltype(&GetBestInterfaceEx)>("GetBestInterfaceEx");
    const DWORD lo = loopback_index();
    // Value-initialised, so every field not set below is zero.
    ws::sockaddr_in four{};
    four.sin_family = WS_AF_INET;
    four.sin_addr.S_un.S_addr = 0x0100007fu;
    DWORD index = 0;
    ASSERT_EQ(best(reinterpret_cast<ws::sockaddr*>(&four), &index), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(index, lo);
    ws::sockaddr_in6 six{};
    six.sin6_family = WS_AF_INET6;
    // With the other fifteen bytes zero this is ::1.
    six.sin6_addr.u.Byte[15] = 1;
    index = 0;
    ASSERT_EQ(best(reinterpret_cast<ws::sockaddr*>(&six), &index), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(index, lo);
    EXPECT_EQ(best(nullptr, &index), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(IpHelperParse, BadProcLinesAreSkipped) {
    // Interfaces the parser can match by name; a route's index comes from the matching entry, so
    // "eth0" routes get index 2.
    std::vector<prt::iphlp::Iface> ifs(2);
    ifs[0].index = 1;
    ifs[0].name = "lo";
    ifs[1].index = 2;
    ifs[1].name = "eth0";
    const std::string routes =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
        "eth0\t0000000A\t00000000\t0000\t0\t0\t0\t000000FF\t0\t0\t0\n"   // not up
        "wlan9\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"  // no such interface
        "eth0\t1234567890\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n" // too long
        "eth0\tXYZ\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
        "eth0\t0000000A\t00000000\t0001\t0\t0\tx\t000000FF\t0\t0\t0\n"
        "eth0\t0000000A\n"
        "\n";
    auto r = prt::iphlp::parse_routes(routes, ifs);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].dest, 0u);
    EXPECT_EQ(r[0].gateway, 0x0100000au);  // 10.0.0.1
    EXPECT_EQ(r[0].metric, 100u);
    EXPECT_EQ(r[1].dest, 0x0000000au);
    EXPECT_EQ(r[1].mask, 0x000000ffu);
    EXPECT_EQ(r[1].index, 2u);

    // The "lo" line has all sixteen counters. The first "eth0" line has fifteen and the second
    // lacks the colon, so neither may update eth0, whose counters stay zero.
    const std::string dev =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
        "    lo: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
        "  eth0: 5000 50 1 2 0 0 0 7 6000 60 3 4 0 0 0\n"  // one field short
        "  eth0 5000 50 1 2 0 0 0 7 6000 60 3 4 0 0 0 0\n";
    prt::iphlp::parse_dev(dev, ifs);
    EXPECT_EQ(ifs[0].rx_bytes, 100u);
    // tx_packets is the tenth number, the second of the transmit columns.
    EXPECT_EQ(ifs[0].tx_packets, 2u);
    EXPECT_EQ(ifs[1].rx_bytes, 0u);
}

// ---- extension agent ----

struct Bindings {
    // Owns one binding per requested name. Each name's ids are copied into calloc'd memory, and
    // every value starts as ASN_NULL so the destructor frees only what the agent filled in.
    std::vector<SnmpVarBind> v;
    SnmpVarBindList list{};
    explicit Bindings(const std::vector<std::vector<UINT>>& names) : v(names.size()) {
        for (size_t i = 0; i < names.size(); ++i) {
            v[i].name.idLength = static_cast<UINT>(names[i].size());
            v[i].name.ids = static_cast<UINT*>(std::calloc(names[i].size(), sizeof(UINT)));
            std::memcpy(v[i].name.ids, names[i].data(), names[i].size() * sizeof(UINT));
            v[i].value.asnType = ASN_NULL;
        }
        // list points into v, so v must not be resized after construction.
        list.list = v.data();
        list.len = static_cast<UINT>(v.size());
    }
    ~Bindings() {
        for (auto& b : v) {
            std::free(b.name.ids);
            // Octet-string and IP-address values are freed only when marked dynamic, meaning their
            // bytes are heap-owned rather than borrowed.
            if ((b.value.asnType == ASN_OCTETSTRING || b.value.asnType == ASN_IPADDRESS) && b.value.asnValue.string.dynamic)
                std::free(b.value.asnValue.string.stream);
        }
    }
    // Copies out the binding's current name, which a GETNEXT replaces with the name that was
    // answered.
    std::vector<UINT> name(size_t i) const { return {v[i].name.ids, v[i].name.ids + v[i].name.idLength}; }
    std::string bytes(size_t i) const {
        return {reinterpret_cast<const char*>(v[i].value.asnValue.string.stream), v[i].value.asnValue.string.length};
    }
};

class AgentTest : public IpHelperTest {
protected:
    void SetUp() override {
        IpHelperTest::SetUp();
        // Builds on the base fixture, so the helper library is also loaded and the loopback index
        // can be read.
        mib_ = LoadLibraryA("inetmib1.dll");
        ASSERT_NE(mib_, nullptr);
        init_ = reinterpret_cast<decltype(&SnmpExtensionInit)>(reinterpret_cast<void*>(GetProcAddress(mib_, "SnmpExtensionInit")));
        query_ = reinterpret_cast<decltype(&SnmpExtensionQuery)>(
            reinterpret_cast<void*>(GetProcAddress(mib_, "SnmpExtensionQuery")));
        ASSERT_TRUE(init_ && query_);
        HANDLE trap = INVALID_HANDLE_VALUE;
        AsnObjectIdentifier region{};
        // Initialisation must succeed, report no trap event handle, and claim the MIB-II subtree
        // 1.3.6.1.2.1 as its region.
        ASSERT_TRUE(init_(0, &trap, &region));
        EXPECT_EQ(trap, nullptr);
        EXPECT_EQ(std::vector<UINT>(region.ids, region.ids + region.idLength), (std::vector<UINT>{1, 3, 6, 1, 2, 1}));
    }
    void TearDown() override {
        FreeLibrary(mib_);
        IpHelperTest::TearDown();
    }
    // Prefix test on object identifiers, used to tell when a walk has left a column.
    static bool starts_with(const std::vector<UINT>& n, const std::vector<UINT>& p) {
        return n.size() >= p.size() && std::equal(p.begin(), p.end(), n.begin());
    }
    HMODULE mib_ = nullptr;
    decltype(&SnmpExtensionInit) init_ = nullptr;
    decltype(&SnmpExtensionQuery) query_ = nullptr;
};

TEST_F(AgentTest, WalksTheInterfaceTableLikeTheIpHelper) {
    // The ifIndex, ifDescr and ifType columns of the interface table, walked together so each
    // GETNEXT yields one row.
    const std::vector<UINT> ifIndex = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1}, ifDescr = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2},
                            ifType = {1, 3, 6, 1, 2, 1, 2, 2, 1, 3};
    Bindings b({ifIndex, ifDescr, ifType});
    std::vector<std::pair<LONG, std::string>> walked;
    // Each GETNEXT overwrites the names with the next ones; the walk ends once the first name
    // leaves the ifIndex column, and the guard caps a walk that never ends.
    for (int guard = 0; guard < 1000; ++guard) {
        AsnInteger32 status = -1, index = -1;
        ASSERT_TRUE(query_(SNMP_PDU_GETNEXT, &b.list, &status, &index));
        if (!starts_with(b.name(0), ifIndex)) break;
        ASSERT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
        ASSERT_EQ(b.v[0].value.asnType, ASN_INTEGER);
        ASSERT_EQ(b.v[1].value.asnType, ASN_OCTETSTRING);
        ASSERT_EQ(b.v[2].value.asnType, ASN_INTEGER);
        walked.emplace_back(b.v[2].value.asnValue.number, b.bytes(1));
        // The last component of an ifIndex instance name is the row's index, so it must equal the
        // value returned.
        EXPECT_EQ(b.name(0).back(), static_cast<UINT>(b.v[0].value.asnValue.number));
    }
    bool lo = false;
    for (auto& [type, descr] : walked) lo = lo || (type == IF_TYPE_SOFTWARE_LOOPBACK && descr == "lo");
    EXPECT_TRUE(lo);

    // GETNEXT from the interfaces group's first object yields ifNumber.0, whose count must match
    // the rows just walked.
    Bindings n({{1, 3, 6, 1, 2, 1, 2, 1}});
    AsnInteger32 status = -1, index = -1;
    ASSERT_TRUE(query_(SNMP_PDU_GETNEXT, &n.list, &status, &index));
    EXPECT_EQ(n.name(0), (std::vector<UINT>{1, 3, 6, 1, 2, 1, 2, 1, 0}));
    EXPECT_EQ(n.v[0].value.asnValue.number, static_cast<LONG>(walked.size()));
}

TEST_F(AgentTest, GetAnswersAddressAndRouteRowsAndRefusesTheRest) {
    Bindings b({{1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 127, 0, 0, 1},
                {1, 3, 6, 1, 2, 1, 4, 20, 1, 3, 127, 0, 0, 1},
                {1, 3, 6, 1, 2, 1, 4, 21, 1, 11, 127, 0, 0, 0},
                {1, 3, 6, 1, 2, 1, 4, 21, 1, 2, 127, 0, 0, 0}});
    AsnInteger32 status = -1, index = -1;
    ASSERT_TRUE(query_(SNMP_PDU_GET, &b.list, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(b.v[0].value.asnType, ASN_IPADDRESS);
    EXPECT_EQ(b.bytes(0), std::string("\x7f\0\0\x01", 4));
    EXPECT_EQ(b.bytes(1), std::string("\xff\0\0\0", 4));
    EXPECT_EQ(b.bytes(2), std::string("\xff\0\0\0", 4));
    EXPECT_EQ(static_cast<DWORD>(b.v[3].value.asnValue.number), loopback_index());

    // ifNumber.0 is answerable, but the second name lies outside the agent's region.
    Bindings bad({{1, 3, 6, 1, 2, 1, 2, 1, 0}, {1, 3, 6, 1, 4, 1, 99}});
    ASSERT_TRUE(query_(SNMP_PDU_GET, &bad.list, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
    // The error index is 1-based, so 2 points at the second binding; the first still gets its
    // value and the failing one stays ASN_NULL.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(bad.v[1].value.asnType, ASN_NULL);
    EXPECT_EQ(bad.v[0].value.asnType, ASN_INTEGER);
    // Any SET is refused as read-only.
    ASSERT_TRUE(query_(SNMP_PDU_SET, &bad.list, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_READONLY);
    // The end of the agent's objects, and a lying name length.
    Bindings end({{1, 3, 6, 1, 2, 1, 4, 21, 1, 11, 255, 255, 255, 255}});
    // GETNEXT past the last route row has no successor.
    ASSERT_TRUE(query_(SNMP_PDU_GETNEXT, &end.list, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
    Bindings lying({{1, 3, 6}});
    // The length claims far more ids than the three allocated, and the agent must answer
    // NOSUCHNAME instead of a result.
    lying.v[0].name.idLength = 100000;
    ASSERT_TRUE(query_(SNMP_PDU_GETNEXT, &lying.list, &status, &index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
    // Restores the length to the three allocated ids.
    lying.v[0].name.idLength = 3;
    EXPECT_FALSE(query_(SNMP_PDU_GET, nullptr, &status, &index));
}

}  // namespace
