// The get-data object against Debian's snmpd over IPv4 and IPv6.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pmc_get_data.h"
#include "sandbox.h"
#include "snmpd_fixture.h"

namespace {

// address and kind are passed to open; net_snmp is the same endpoint written for the command-line
// tools the tests compare against.
struct Endpoint {
    const char* address;
    int32_t kind;
    const char* net_snmp;  // the same endpoint in Net-SNMP's syntax
};

class GetDataSnmpd : public ::testing::TestWithParam<Endpoint> {
protected:
    // When snmpd is missing the test is skipped before dir_ is set, so TearDown's empty check
    // skips removing the directory.
    void SetUp() override {
        if (!snmptest::Snmpd::available()) GTEST_SKIP() << "snmpd is not installed";
        dir_ = prt::sandbox::make_temp();
        ASSERT_TRUE(agent_.start(dir_)) << "snmpd did not answer";
    }
    void TearDown() override {
        if (g_) g_->release();
        agent_.stop();
        if (!dir_.empty()) prt::sandbox::remove_temp(dir_);
    }
    // The community is set before open; the timeout is 1000 with 1 retry and no size cap.
    IPmcGetData* open(const char* community) {
        g_ = pmc_create_get_data(nullptr);
        g_->set_community(community);
        EXPECT_EQ(g_->open(GetParam().address, GetParam().kind, static_cast<uint16_t>(agent_.port), 0, "", 0, 0, 0, "",
                           "", "", 1000, 1, 0),
                  0);
        return g_;
    }
    std::string net_snmp() const { return std::string(GetParam().net_snmp) + ":" + std::to_string(agent_.port); }

    std::string dir_;
    snmptest::Snmpd agent_;
    IPmcGetData* g_ = nullptr;
};

TEST_P(GetDataSnmpd, GetStringAndInteger) {
    open("public");
    ASSERT_EQ(g_->add_oid("1.3.6.1.2.1.1.5", true), 0);
    char text[256] = {};
    ASSERT_EQ(g_->get_string(text, sizeof text), 0);
    EXPECT_STREQ(text, "demo-mfp");
    ASSERT_EQ(g_->add_oid("1.3.6.1.2.1.2.1", true), 0);
    int32_t interfaces = 0;
    ASSERT_EQ(g_->get_integer(&interfaces), 0);
    // The expected interface count is whatever snmpget prints for the same object, so the test
    // does not depend on the host's interfaces.
    EXPECT_EQ(interfaces, std::stoi(snmptest::run_command("snmpget -v1 -c public -Oqv " + net_snmp() +
                                                          " 1.3.6.1.2.1.2.1.0")));
    // An object the agent lacks: noSuchName, never success.
    ASSERT_EQ(g_->add_oid("1.3.6.1.2.1.1.99", true), 0);
    EXPECT_EQ(g_->get_integer(&interfaces), -7);
}

TEST_P(GetDataSnmpd, SetWritableAndReadOnly) {
    open("private");
    // The value written with the private community is read back through snmpget with public. A
    // read-only object then gives -7, and a write with public must fail and leave 42 in place.
    ASSERT_EQ(g_->add_oid_integer("1.3.6.1.4.1.99999.1", "0", 42), 0);
    EXPECT_EQ(g_->set(), 0);
    EXPECT_EQ(snmptest::run_command("snmpget -v1 -c public -Oqv " + net_snmp() + " 1.3.6.1.4.1.99999.1.0"), "42\n");
    g_->release();

    open("private");
    ASSERT_EQ(g_->add_oid_integer("1.3.6.1.2.1.2.1", "0", 3), 0);
    EXPECT_EQ(g_->set(), -7);
    g_->release();

    // The read community may not write.
    open("public");
    ASSERT_EQ(g_->add_oid_integer("1.3.6.1.4.1.99999.1", "0", 7), 0);
    EXPECT_NE(g_->set(), 0);
    g_->release();
    g_ = nullptr;
    EXPECT_EQ(snmptest::run_command("snmpget -v1 -c public -Oqv " + net_snmp() + " 1.3.6.1.4.1.99999.1.0"), "42\n");
}

struct Collect final : IPmcWalkHandler {
    void on_response(IPmsPdu* pdu) override {
        IPmsBuffer* b = pms_value_of(pdu->get_var_bind_list()->get_at(0)->get_oid())->to_text_new(nullptr);
        // The leading dot matches the -On output of snmpwalk that the list is compared with.
        oids.push_back("." + std::string(reinterpret_cast<const char*>(b->data())));
        pms_destroy_buffer(b);
        pdu->release();
    }
    std::vector<std::string> oids;
};

TEST_P(GetDataSnmpd, WalkEqualsSnmpwalk) {
    for (const char* root : {"1.3.6.1.2.1.1", "1.3.6.1.2.1.2", "1.3.6.1.4.1.99999"}) {
        open("public");
        ASSERT_EQ(g_->add_oid(root, false), 0);
        Collect c;
        EXPECT_EQ(g_->walk(&c, root), 0);
        g_->release();
        g_ = nullptr;
        // Only lines that start with a dot hold OIDs; the text before the first space is kept.
        std::istringstream lines(snmptest::run_command("snmpwalk -v1 -c public -On " + net_snmp() + " " + root));
        std::vector<std::string> expected;
        for (std::string l; std::getline(lines, l);)
            if (!l.empty() && l[0] == '.') expected.push_back(l.substr(0, l.find(' ')));
        EXPECT_FALSE(expected.empty()) << root;
        EXPECT_EQ(c.oids, expected) << root;
    }
}

// Each test runs once over IPv4 and once over IPv6 loopback, with the cases named IPv4 and IPv6.
INSTANTIATE_TEST_SUITE_P(Loopback, GetDataSnmpd,
                         ::testing::Values(Endpoint{"127.0.0.1", PMC_ADDRESS_IPV4, "udp:127.0.0.1"},
                                           Endpoint{"::1", PMC_ADDRESS_IPV6, "udp6:[::1]"}),
                         [](const auto& info) { return info.param.kind == PMC_ADDRESS_IPV4 ? "IPv4" : "IPv6"; });

}  // namespace
