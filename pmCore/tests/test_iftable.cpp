// The local network tables: the route decision over given tables, both table sources over the
// platform's IP Helper and MIB-II agent, and the local address towards a remote one.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pmc_iftable.h"
#include "sandbox.h"

namespace {

uint32_t host(const char* dotted) {
    unsigned a, b, c, d;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct Route {
    const char* destination;
    const char* mask;
    uint32_t if_index;
};
struct Addr {
    uint32_t if_index;
    const char* address;
};

// Each row is a calloc'd entry with type 3; the array is given pmc_free_plain_entry, which it uses
// for the entries it holds.
IPmcPtrArray* routes_of(const std::vector<Route>& rows) {
    IPmcPtrArray* a = pmc_create_ptr_array(pmc_free_plain_entry, nullptr);
    for (const Route& r : rows) {
        auto* e = static_cast<PmcRouteEntry*>(std::calloc(1, sizeof(PmcRouteEntry)));
        e->destination = host(r.destination);
        e->mask = host(r.mask);
        e->if_index = r.if_index;
        e->type = 3;
        a->append(e);
    }
    return a;
}

// Every address row gets the mask 255.255.255.0.
IPmcPtrArray* addresses_of(const std::vector<Addr>& rows) {
    IPmcPtrArray* a = pmc_create_ptr_array(pmc_free_plain_entry, nullptr);
    for (const Addr& r : rows) {
        auto* e = static_cast<PmcAddressEntry*>(std::calloc(1, sizeof(PmcAddressEntry)));
        e->if_index = r.if_index;
        e->address = host(r.address);
        e->mask = host("255.255.255.0");
        a->append(e);
    }
    return a;
}

TEST(LocalTables, RouteDecision) {
    // Interface 4 has no address row and interface 6 has the zero address; the cases rely on both.
    const std::vector<Addr> addrs = {{2, "10.9.9.2"}, {3, "10.1.9.3"}, {5, "192.168.5.5"}, {6, "0.0.0.0"}};
    struct Case {
        const char* label;
        std::vector<Route> routes;
        const char* remote;
        int32_t result;
        const char* local;
    };
    const Case cases[] = {
        {"longest prefix", {{"10.0.0.0", "255.0.0.0", 2}, {"10.1.0.0", "255.255.0.0", 3}}, "10.1.2.3", 0, "10.1.9.3"},
        {"shorter prefix", {{"10.0.0.0", "255.0.0.0", 2}, {"10.1.0.0", "255.255.0.0", 3}}, "10.2.2.3", 0, "10.9.9.2"},
        {"equal masks: first", {{"10.1.0.0", "255.255.0.0", 3}, {"10.1.0.0", "255.255.0.0", 2}}, "10.1.7.7", 0, "10.1.9.3"},
        {"exact before prefix", {{"10.0.0.0", "255.0.0.0", 3}, {"10.1.2.3", "255.255.255.255", 2}}, "10.1.2.3", 0, "10.9.9.2"},
        {"default only", {{"0.0.0.0", "0.0.0.0", 5}}, "8.8.8.8", 0, "192.168.5.5"},
        {"interface without address", {{"10.0.0.0", "255.0.0.0", 4}, {"0.0.0.0", "0.0.0.0", 5}}, "10.1.1.1", -2, nullptr},
        {"zero address goes on", {{"10.0.0.0", "255.0.0.0", 6}, {"0.0.0.0", "0.0.0.0", 5}}, "10.1.1.1", 0, "192.168.5.5"},
        {"nothing leads anywhere", {{"10.0.0.0", "255.0.0.0", 2}}, "172.16.0.1", -1, nullptr},
        {"no routes", {}, "10.0.0.1", -1, nullptr},
    };
    IPmcPtrArray* a = addresses_of(addrs);
    for (const Case& c : cases) {
        IPmcPtrArray* r = routes_of(c.routes);
        uint32_t local = 0;
        // local is compared only in cases that give an expected address.
        EXPECT_EQ(pmc::choose_local_ipv4(r, a, host(c.remote), &local), c.result) << c.label;
        if (c.local) {
            EXPECT_EQ(local, host(c.local)) << c.label;
        }
        r->release();
    }
    a->release();
}

// Nine appends, and a tenth append of null that returns 0 but leaves the count at 9. at(9) is past
// the end and gives null. remove_last on the cleared array must do nothing.
TEST(LocalTables, PtrArrayOwnsAndGrows) {
    IPmcPtrArray* a = pmc_create_ptr_array(pmc_free_interface_entry, nullptr);
    EXPECT_TRUE(a->is_empty());
    EXPECT_EQ(a->first(), nullptr);
    for (uint32_t i = 0; i < 9; ++i)
        ASSERT_EQ(a->append(pmc_new_interface_entry(reinterpret_cast<const uint8_t*>("eth"), 3, i, 6)), 0);
    EXPECT_EQ(a->append(nullptr), 0);
    EXPECT_EQ(a->count(), 9u);
    EXPECT_STREQ(static_cast<PmcInterfaceEntry*>(a->at(8))->description, "eth");
    EXPECT_EQ(a->at(9), nullptr);
    a->remove_last();
    EXPECT_EQ(a->count(), 8u);
    EXPECT_EQ(static_cast<PmcInterfaceEntry*>(a->first())->index, 0u);
    a->clear();
    EXPECT_TRUE(a->is_empty());
    a->remove_last();
    a->release();
}

class HostTables : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

// Copies each entry by value, so the vectors stay valid after the arrays are released.
template <typename T>
std::vector<T> rows(IPmcPtrArray* a) {
    std::vector<T> out;
    for (uint32_t i = 0; a && i < a->count(); ++i) out.push_back(*static_cast<T*>(a->at(i)));
    return out;
}

// Both sources read the same host; they must give the same interfaces, addresses and routes
// (the agent has one route per destination).
TEST_F(HostTables, BothSourcesAgree) {
    // Both sources are loaded with error slots started at 1, so the checks show that each one
    // wrote 0.
    IPmcNetworkTableSource* helper = nullptr;
    IPmcNetworkTableSource* agent = nullptr;
    ASSERT_EQ(pmc_load_table_source(PMC_TABLES_IP_HELPER, &helper), 0);
    ASSERT_EQ(pmc_load_table_source(PMC_TABLES_SNMP_AGENT, &agent), 0);
    int32_t e1 = 1, e2 = 1;
    EXPECT_EQ(helper->interface_count(&e1), agent->interface_count(&e2));
    EXPECT_EQ(e1, 0);
    EXPECT_EQ(e2, 0);

    IPmcPtrArray* hi = helper->interface_table(&e1);
    IPmcPtrArray* ai = agent->interface_table(&e2);
    ASSERT_NE(hi, nullptr);
    ASSERT_NE(ai, nullptr);
    ASSERT_EQ(hi->count(), ai->count());
    EXPECT_EQ(static_cast<int32_t>(hi->count()), helper->interface_count(nullptr));
    for (uint32_t i = 0; i < hi->count(); ++i) {
        auto* x = static_cast<PmcInterfaceEntry*>(hi->at(i));
        auto* y = static_cast<PmcInterfaceEntry*>(ai->at(i));
        EXPECT_EQ(x->index, y->index);
        EXPECT_EQ(x->type, y->type);
        EXPECT_STREQ(x->description, y->description);
        // Each description must be the name of the interface with that index.
        EXPECT_EQ(x->index, if_nametoindex(x->description));
    }
    hi->release();
    ai->release();

    IPmcPtrArray* ha = helper->address_table(&e1);
    IPmcPtrArray* aa = agent->address_table(&e2);
    auto hrows = rows<PmcAddressEntry>(ha), arows = rows<PmcAddressEntry>(aa);
    ASSERT_EQ(hrows.size(), arows.size());
    bool loopback = false;
    for (size_t i = 0; i < hrows.size(); ++i) {
        EXPECT_EQ(hrows[i].address, arows[i].address);
        EXPECT_EQ(hrows[i].if_index, arows[i].if_index);
        EXPECT_EQ(hrows[i].mask, arows[i].mask);
        loopback |= hrows[i].address == host("127.0.0.1") && hrows[i].mask == host("255.0.0.0");
    }
    EXPECT_TRUE(loopback);
    ha->release();
    aa->release();

    IPmcPtrArray* hr = helper->route_table(&e1);
    IPmcPtrArray* ar = agent->route_table(&e2);
    auto hroutes = rows<PmcRouteEntry>(hr), aroutes = rows<PmcRouteEntry>(ar);
    ASSERT_FALSE(aroutes.empty());
    // Only the agent's routes are looked up among the helper's routes; the agent has one route per
    // destination, so the helper may hold more.
    for (const PmcRouteEntry& r : aroutes) {
        bool found = false;
        for (const PmcRouteEntry& h : hroutes)
            found |= h.destination == r.destination && h.mask == r.mask && h.if_index == r.if_index &&
                     h.next_hop == r.next_hop && h.type == r.type;
        EXPECT_TRUE(found) << std::hex << r.destination;
    }
    hr->release();
    ar->release();
    helper->release();
    agent->release();
}

// Hiding iphlpapi.dll makes the helper source fail with -10, and ANY then falls back to a source
// whose route table is filled. Hiding the agent's export too makes ANY fail and leaves s null;
// kinds 3 and 7 are rejected with -2. With no tables loaded, route_table gives null with -8, and
// so does the local address lookup.
TEST_F(HostTables, HiddenModulesFallBackOrFail) {
    CPmcLocalNetworkTables* tables = CPmcLocalNetworkTables::instance();
    IPmcNetworkTableSource* s = nullptr;
    ASSERT_TRUE(prt::sandbox::profile_set("modules", "Hide", "iphlpapi.dll"));
    EXPECT_EQ(pmc_load_table_source(PMC_TABLES_IP_HELPER, &s), -10);
    ASSERT_EQ(pmc_load_table_source(PMC_TABLES_ANY, &s), 0);
    int32_t e = 1;
    IPmcPtrArray* routes = s->route_table(&e);
    EXPECT_EQ(e, 0);
    ASSERT_NE(routes, nullptr);
    EXPECT_FALSE(routes->is_empty());
    routes->release();
    s->release();

    ASSERT_TRUE(prt::sandbox::profile_set("modules", "Hide", "iphlpapi.dll,inetmib1.dll!SnmpExtensionTrap"));
    EXPECT_EQ(pmc_load_table_source(PMC_TABLES_ANY, &s), -10);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(pmc_load_table_source(3, &s), -2);
    tables->unload();
    EXPECT_EQ(tables->load(PMC_TABLES_ANY), -10);
    EXPECT_EQ(tables->route_table(&e), nullptr);
    EXPECT_EQ(e, -8);
    EXPECT_EQ(tables->load(7), -2);

    CPmcNetworkAddress* remote = new_network_address(nullptr);
    ASSERT_EQ(remote->set("127.0.0.1", PMC_ADDRESS_IPV4, 161), 0);
    CPmcNetworkAddress* local = nullptr;
    EXPECT_EQ(pmc::local_ipv4_address_for(remote, &local), -8);
    EXPECT_EQ(local, nullptr);
    remote->release();
    tables->unload();
}

TEST_F(HostTables, LoopbackIsReachedFromTheLoopbackAddress) {
    struct Case {
        const char* text;
        int32_t kind;
        int32_t result;
        const char* local;
    };
    const Case cases[] = {
        {"127.0.0.1", PMC_ADDRESS_IPV4, 0, "127.0.0.1"},
        {"127.3.4.5", PMC_ADDRESS_IPV4, 0, "127.0.0.1"},
        {"::1", PMC_ADDRESS_IPV6, 0, "::1"},
        {"0000abcd:00a0c9112233", PMC_ADDRESS_IPX, -5, nullptr},
        {"300.1.1.1", PMC_ADDRESS_IPV4, -2, nullptr},
    };
    for (const Case& c : cases) {
        CPmcNetworkAddress* remote = new_network_address(nullptr);
        ASSERT_EQ(remote->set(c.text, c.kind, 161), 0) << c.text;
        // local starts as a non-null value, so the null checks show that failing calls write null
        // into it.
        CPmcNetworkAddress* local = reinterpret_cast<CPmcNetworkAddress*>(1);
        int32_t r = pmc::local_address_for(remote, &local);
        if (c.kind == PMC_ADDRESS_IPV6 && r != 0) {
            // A host without IPv6 on its loopback cannot serve this case.
            remote->release();
            continue;
        }
        EXPECT_EQ(r, c.result) << c.text;
        if (c.local) {
            ASSERT_NE(local, nullptr);
            EXPECT_STREQ(local->text(), c.local);
            EXPECT_EQ(local->get_kind(), c.kind);
            EXPECT_EQ(local->get_port(), 161);
            local->release();
        } else {
            EXPECT_EQ(local, nullptr) << c.text;
        }
        remote->release();
    }
    CPmcNetworkAddress* local = nullptr;
    EXPECT_EQ(pmc::local_address_for(nullptr, &local), -2);
    EXPECT_EQ(pmc::local_ipv4_address_for(nullptr, &local), -2);
}

// Counts only IPv4 addresses that are not on a loopback interface and are not zero.
bool host_has_ipv4_besides_loopback() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (auto* p = list; p; p = p->ifa_next)
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET && !(p->ifa_flags & IFF_LOOPBACK) &&
            reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr != 0)
            found = true;
    freeifaddrs(list);
    return found;
}

// With the adapter list, IPv4 is available only when the host has an IPv4 address besides
// loopback, and IPX never is. With GetAdaptersInfo hidden, opening an IPv4 socket decides, and it
// reports true. With all of iphlpapi.dll hidden, IPv6 reports false. A null result pointer gives
// -2.
TEST_F(HostTables, KindAvailable) {
    bool yes = false;
    ASSERT_EQ(pmc::kind_available(PMC_ADDRESS_IPV4, &yes), 0);
    // The loopback adapter alone makes no network.
    EXPECT_EQ(yes, host_has_ipv4_besides_loopback());
    ASSERT_EQ(pmc::kind_available(PMC_ADDRESS_IPX, &yes), 0);
    EXPECT_FALSE(yes);
    EXPECT_EQ(pmc::kind_available(PMC_ADDRESS_IPV4, nullptr), -2);
    // Without the adapter list, an IPv4 socket decides.
    ASSERT_TRUE(prt::sandbox::profile_set("modules", "Hide", "iphlpapi.dll!GetAdaptersInfo"));
    ASSERT_EQ(pmc::kind_available(PMC_ADDRESS_IPV4, &yes), 0);
    EXPECT_TRUE(yes);
    ASSERT_TRUE(prt::sandbox::profile_set("modules", "Hide", "iphlpapi.dll"));
    ASSERT_EQ(pmc::kind_available(PMC_ADDRESS_IPV6, &yes), 0);
    EXPECT_FALSE(yes);
}

}  // namespace
