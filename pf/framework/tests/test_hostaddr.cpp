/*
 * Tests GetLocalIPv4Address and GetLocalIPv6Address, which write the local address as text into
 * the caller's buffer and report failure through a 16-bit code. Results depend on the host, so the
 * first two tests accept either an address or one of the listed codes. The others use sandbox
 * profile settings to hide the socket library or a function, make startup fail, or pass a short
 * buffer. Each failure must leave the buffer empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sandbox.h"
#include "util/hostaddr.h"
#define PRT_WINSOCK_PREFIX_ONLY
#include "win/winsock.h"

using namespace Kwpf;

namespace {

class HostAddressTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

bool IsDottedIPv4(const char* text) {
    int parts = 0;
    const char* p = text;
    while (*p) {
        int digits = 0, value = 0;
        while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0'), ++digits;
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        if (*p == '.') ++p;
        else if (*p) return false;
    }
    return parts == 4;
}

TEST_F(HostAddressTest, IPv4AnswerOrDocumentedError) {
    char buffer[16];
    // The 'x' fill means a success must write its own terminator for the string checks to pass.
    std::memset(buffer, 'x', sizeof buffer);
    uint16_t error = 1234;
    if (GetLocalIPv4Address(buffer, sizeof buffer, &error)) {
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(IsDottedIPv4(buffer)) << buffer;
        EXPECT_STRNE(buffer, "127.0.0.1");
    } else {
        EXPECT_TRUE(error == kAddrNoHostEntry || error == kAddrNoAddress || error == kAddrOnlyLoopback) << error;
        EXPECT_STREQ(buffer, "");
    }
}

TEST_F(HostAddressTest, IPv6AnswerOrDocumentedError) {
    char buffer[33];
    uint16_t error = 1234;
    if (GetLocalIPv6Address(buffer, sizeof buffer, &error)) {
        EXPECT_EQ(error, 0);
        // The IPv6 answer is 32 lowercase hex digits without separators, filling all 33 bytes with
        // the terminator.
        ASSERT_EQ(std::strlen(buffer), 32u);
        EXPECT_EQ(std::string(buffer).find_first_not_of("0123456789abcdef"), std::string::npos);
    } else {
        EXPECT_TRUE(error == kAddrResolveFailed || error == kAddrNoAddress || error == kAddrOnlyLoopback) << error;
        EXPECT_STREQ(buffer, "");
    }
}

TEST_F(HostAddressTest, MissingLibraryOrFunction) {
    char buffer[40] = "stale";
    uint16_t error = 0;
    prt::sandbox::profile_set("modules", "Hide", "ws2_32.dll");
    EXPECT_FALSE(GetLocalIPv4Address(buffer, sizeof buffer, &error));
    EXPECT_EQ(error, kAddrNoLibrary);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(GetLocalIPv6Address(buffer, sizeof buffer, &error));
    EXPECT_EQ(error, kAddrNoLibrary);
    // Hiding only inet_ntoa is enough for the IPv4 call to report a missing library.
    prt::sandbox::profile_set("modules", "Hide", "ws2_32.dll!inet_ntoa");
    EXPECT_FALSE(GetLocalIPv4Address(buffer, sizeof buffer, &error));
    EXPECT_EQ(error, kAddrNoLibrary);
    prt::sandbox::profile_erase("modules", "Hide");
    prt::sandbox::profile_set("winsock", "NoAddrInfo", "1");
    prt::ws::apply_profile();
    // With the winsock profile's NoAddrInfo set, the IPv6 call also reports kAddrNoLibrary.
    EXPECT_FALSE(GetLocalIPv6Address(buffer, sizeof buffer, &error));
    EXPECT_EQ(error, kAddrNoLibrary);
}

TEST_F(HostAddressTest, StartupFailure) {
    prt::sandbox::profile_set("winsock", "StartupFails", "1");
    char buffer[40] = "stale";
    uint16_t error = 0;
    EXPECT_FALSE(GetLocalIPv4Address(buffer, sizeof buffer, &error));
    EXPECT_EQ(error, kAddrStartupFailed);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(GetLocalIPv6Address(buffer, sizeof buffer, &error));
    EXPECT_EQ(error, kAddrStartupFailed);
}

TEST_F(HostAddressTest, ShortBufferIsRefused) {
    // Sixteen bytes hold the longest dotted address, 15 characters plus the terminator.
    char big[16];
    uint16_t error = 0;
    if (!GetLocalIPv4Address(big, sizeof big, &error)) GTEST_SKIP() << "no IPv4 address here";
    char small[4] = "abc";
    // A too-small buffer is refused and cleared even when an address exists.
    EXPECT_FALSE(GetLocalIPv4Address(small, sizeof small, &error));
    EXPECT_EQ(error, kAddrBufferTooSmall);
    EXPECT_STREQ(small, "");
    // A null buffer is refused with the same code whatever size is passed.
    EXPECT_FALSE(GetLocalIPv4Address(nullptr, 16, &error));
    EXPECT_EQ(error, kAddrBufferTooSmall);
}

}  // namespace
