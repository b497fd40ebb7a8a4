/*
 * Exercises the Winsock layer through function pointers fetched by GetProcAddress from the
 * ws2_32.dll module, so every call goes through an exported entry point. The fixture loads the
 * module, fills an Api table in one fixed order, starts Winsock 2.2 and records each socket it
 * opens; teardown closes those sockets, undoes every outstanding WSAStartup and frees the module.
 * Parameterized tests run the datagram, truncation and timeout cases once for IPv4 and once for
 * IPv6 over loopback. The remaining tests check the wsock32.dll export set and ordinals, argument
 * and option translation, startup counting, profile switches, the ADDRINFOA memory layout and the
 * address helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "win/module.h"
#include "win/winsock.h"

namespace {

namespace ws = prt::ws;
using ws::SOCKET;

// The table a client builds from the pseudo-module, as the SNMP library does.
struct Api {
    // Field order matters: SetUp writes these pointers as a flat void* array in kRequired order
    // followed by kOptional order, so adding, removing or moving a field here must be matched in
    // those two arrays.
    decltype(&ws::WSAStartup) WSAStartup;
    decltype(&ws::WSACleanup) WSACleanup;
    decltype(&ws::WSAGetLastError) WSAGetLastError;
    decltype(&ws::socket) socket;
    decltype(&ws::bind) bind;
    decltype(&ws::htons) htons;
    decltype(&ws::ntohs) ntohs;
    decltype(&ws::getsockname) getsockname;
    decltype(&ws::gethostname) gethostname;
    decltype(&ws::gethostbyname) gethostbyname;
    decltype(&ws::getsockopt) getsockopt;
    decltype(&ws::setsockopt) setsockopt;
    decltype(&ws::inet_addr) inet_addr;
    decltype(&ws::inet_ntoa) inet_ntoa;
    decltype(&ws::sendto) sendto;
    decltype(&ws::recvfrom) recvfrom;
    decltype(&ws::select) select;
    decltype(&ws::closesocket) closesocket;
    decltype(&ws::gethostbyaddr) gethostbyaddr;
    decltype(&ws::getservbyname) getservbyname;
    decltype(&ws::getaddrinfo) getaddrinfo;
    decltype(&ws::getnameinfo) getnameinfo;
    decltype(&ws::freeaddrinfo) freeaddrinfo;
};

// Entry points both modules must export, in the same order as the first twenty Api fields.
const char* const kRequired[] = {"WSAStartup", "WSACleanup", "WSAGetLastError", "socket", "bind",
                                 "htons", "ntohs", "getsockname", "gethostname", "gethostbyname",
                                 "getsockopt", "setsockopt", "inet_addr", "inet_ntoa", "sendto",
                                 "recvfrom", "select", "closesocket", "gethostbyaddr", "getservbyname"};
// Served by ws2_32.dll only, and hidden again by the NoAddrInfo profile; they fill the last three
// Api fields.
const char* const kOptional[] = {"getaddrinfo", "getnameinfo", "freeaddrinfo"};

class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own sandbox directory, removed in TearDown.
        dir_ = prt::sandbox::make_temp();
        mod_ = LoadLibraryA("ws2_32.dll");
        ASSERT_NE(mod_, nullptr);
        // Treats api_ as an array of same-sized pointers; the 20 required plus 3 optional names
        // fill exactly the 23 fields.
        void** slot = reinterpret_cast<void**>(&api_);
        // bind_one only records a failure for a missing export, so that field stays null and setup
        // carries on.
        for (const char* n : kRequired) *slot++ = bind_one(n);
        for (const char* n : kOptional) *slot++ = bind_one(n);
        WSADATA_ d{};
        // Leaves the startup count at one for the test body.
        ASSERT_EQ(api_.WSAStartup(MAKEWORD(2, 2), &d), 0);
        EXPECT_EQ(d.wVersion, MAKEWORD(2, 2));
    }
    void TearDown() override {
        // A socket the test closes itself must be removed from open_ first, as the argument test
        // does.
        for (SOCKET s : open_) api_.closesocket(s);
        // WSACleanup returns 0 while the startup count is above zero, so this undoes however many
        // startups the test left and stops at the first SOCKET_ERROR.
        while (api_.WSACleanup() == 0) {
        }
        FreeLibrary(mod_);
        prt::sandbox::remove_temp(dir_);
    }
    using WSADATA_ = ws::WSADATA;
    void* bind_one(const char* name) {
        void* p = reinterpret_cast<void*>(GetProcAddress(mod_, name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // Every datagram socket made here is recorded in open_ and closed in TearDown.
    SOCKET open(int af) {
        SOCKET s = api_.socket(af, SOCK_DGRAM, 0);
        EXPECT_NE(s, INVALID_SOCKET) << api_.WSAGetLastError();
        open_.push_back(s);
        return s;
    }
    // Binds to the loopback of the family on an ephemeral port; returns the bound address.
    ws::SOCKADDR_STORAGE bind_loopback(SOCKET s, int af) {
        ws::SOCKADDR_STORAGE ss{};
        if (af == AF_INET) {
            auto* in = reinterpret_cast<ws::sockaddr_in*>(&ss);
            in->sin_family = AF_INET;
            // inet_addr gives the address already in network byte order, as s_addr expects; the
            // port stays zero so the system picks one.
            in->sin_addr.s_addr = api_.inet_addr("127.0.0.1");
        } else {
            auto* in = reinterpret_cast<ws::sockaddr_in6*>(&ss);
            in->sin6_family = AF_INET6;
            // Zeroed bytes with only the last set to 1 form ::1.
            in->sin6_addr.s6_addr[15] = 1;
        }
        // The library passes its 128-byte buffer size for every family.
        EXPECT_EQ(api_.bind(s, reinterpret_cast<ws::sockaddr*>(&ss), sizeof ss), 0) << api_.WSAGetLastError();
        // getsockname overwrites ss with the address actually bound, including the assigned port.
        int len = sizeof ss;
        EXPECT_EQ(api_.getsockname(s, reinterpret_cast<ws::sockaddr*>(&ss), &len), 0);
        // 16 is the size of sockaddr_in and 28 of sockaddr_in6.
        EXPECT_EQ(len, af == AF_INET ? 16 : 28);
        return ss;
    }
    // The port sits at byte offset 2 in both sockaddr_in and sockaddr_in6; it is returned still in
    // network byte order, so callers compare raw values or pass it through ntohs.
    static ws::u_short port_of(const ws::SOCKADDR_STORAGE& ss) {
        ws::u_short p;
        std::memcpy(&p, reinterpret_cast<const char*>(&ss) + 2, 2);
        return p;
    }

    std::string dir_;
    HMODULE mod_ = nullptr;
    Api api_{};
    std::vector<SOCKET> open_;
};

TEST_F(WinsockTest, ModulesServeTheirEntryPoints) {
    HMODULE w32 = LoadLibraryA("wsock32.dll");
    ASSERT_NE(w32, nullptr);
    for (const char* n : kRequired) {
        EXPECT_NE(GetProcAddress(w32, n), nullptr) << n;
        // The wsock32 export must be the very same function pointer, not just a function of the
        // same name.
        EXPECT_EQ(GetProcAddress(w32, n), GetProcAddress(mod_, n)) << n;
    }
    for (const char* n : kOptional) {
        // Cleared first so the check proves GetProcAddress itself set ERROR_PROC_NOT_FOUND.
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(w32, n), nullptr) << n;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // Lookups by ordinal on ws2_32 must land on the same pointers the name lookups stored in api_.
    struct { WORD ordinal; void* fn; } ordinals[] = {
        {2, reinterpret_cast<void*>(api_.bind)},        {3, reinterpret_cast<void*>(api_.closesocket)},
        {9, reinterpret_cast<void*>(api_.htons)},       {17, reinterpret_cast<void*>(api_.recvfrom)},
        {18, reinterpret_cast<void*>(api_.select)},     {20, reinterpret_cast<void*>(api_.sendto)},
        {23, reinterpret_cast<void*>(api_.socket)},     {52, reinterpret_cast<void*>(api_.gethostbyname)},
        {111, reinterpret_cast<void*>(api_.WSAGetLastError)}, {115, reinterpret_cast<void*>(api_.WSAStartup)},
        {116, reinterpret_cast<void*>(api_.WSACleanup)},
    };
    for (auto o : ordinals)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(mod_, MAKEINTRESOURCEA(o.ordinal))), o.fn) << o.ordinal;
    FreeLibrary(w32);
}

// af is the socket family, text the numeric host getnameinfo must print for its loopback, and
// record the address length recvfrom must report.
struct Family {
    int af;
    const char* text;
    int record;
};

class WinsockFamily : public WinsockTest, public ::testing::WithParamInterface<Family> {};

TEST_P(WinsockFamily, DatagramRoundTripOverLoopback) {
    const Family f = GetParam();
    // Both sockets are bound so the sender's port is known and can be matched against the source
    // address received.
    SOCKET rx = open(f.af), tx = open(f.af);
    ws::SOCKADDR_STORAGE to = bind_loopback(rx, f.af);
    ws::SOCKADDR_STORAGE from_tx = bind_loopback(tx, f.af);
    // The family on the wire of the API is the original's number.
    ws::u_short fam;
    // The family is the first two bytes of either address layout.
    std::memcpy(&fam, &to, 2);
    EXPECT_EQ(fam, f.af);
    // A nonzero port shows getsockname in bind_loopback reported the ephemeral port.
    EXPECT_NE(port_of(to), 0);

    const char msg[] = "get-request";
    // sizeof msg counts the terminating NUL, so the received buffer can be compared as a C string.
    ASSERT_EQ(api_.sendto(tx, msg, sizeof msg, 0, reinterpret_cast<ws::sockaddr*>(&to), sizeof to),
              static_cast<int>(sizeof msg));
    ws::fd_set rd;
    FD_ZERO(&rd);
    FD_SET(rx, &rd);
    ws::timeval tv{5, 0};
    // Winsock ignores the first argument of select; within the five-second cap exactly one socket
    // must be ready.
    ASSERT_EQ(api_.select(0, &rd, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(FD_ISSET(rx, &rd));

    char buf[64] = {};
    ws::SOCKADDR_STORAGE from{};
    // fromlen goes in as the 128-byte storage size and must come back trimmed to the family's
    // record size.
    int fromlen = sizeof from;
    ASSERT_EQ(api_.recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<ws::sockaddr*>(&from), &fromlen),
              static_cast<int>(sizeof msg));
    EXPECT_STREQ(buf, msg);
    EXPECT_EQ(fromlen, f.record);
    std::memcpy(&fam, &from, 2);
    EXPECT_EQ(fam, f.af);
    // Both ports are raw network-order values, so they compare directly.
    EXPECT_EQ(port_of(from), port_of(from_tx));

    char host[NI_MAXHOST], serv[NI_MAXSERV];
    // The numeric flags rule out any name lookup, so host and serv are the literal address and
    // port.
    ASSERT_EQ(api_.getnameinfo(reinterpret_cast<ws::sockaddr*>(&from), fromlen, host, sizeof host, serv, sizeof serv,
                               NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, f.text);
    // serv is a decimal string in host order, so it is checked against ntohs of the raw port.
    EXPECT_EQ(std::stoi(serv), api_.ntohs(port_of(from_tx)));
}

TEST_P(WinsockFamily, DatagramLargerThanBufferFailsWithMsgSize) {
    const Family f = GetParam();
    SOCKET rx = open(f.af), tx = open(f.af);
    ws::SOCKADDR_STORAGE to = bind_loopback(rx, f.af);
    // The repeating a to z pattern makes any shift in the truncated 10-byte prefix visible.
    std::string big(100, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(api_.sendto(tx, big.data(), 100, 0, reinterpret_cast<ws::sockaddr*>(&to), sizeof to), 100);
    // Queued behind the two long datagrams; its return value is not checked.
    api_.sendto(tx, "ok", 2, 0, reinterpret_cast<ws::sockaddr*>(&to), sizeof to);

    // MSG_PEEK leaves the first long datagram queued, so the first plain read meets it again and
    // the second plain read meets the second one; all three must fail with WSAEMSGSIZE yet fill
    // buf with the first 10 bytes and report the sender's address length.
    struct Case { int flags; } cases[] = {{MSG_PEEK}, {0}, {0}};
    for (auto c : cases) {
        char buf[10] = {};
        ws::SOCKADDR_STORAGE from{};
        int fromlen = sizeof from;
        EXPECT_EQ(api_.recvfrom(rx, buf, sizeof buf, c.flags, reinterpret_cast<ws::sockaddr*>(&from), &fromlen),
                  SOCKET_ERROR);
        EXPECT_EQ(api_.WSAGetLastError(), WSAEMSGSIZE);
        EXPECT_EQ(std::string(buf, 10), big.substr(0, 10));
        EXPECT_EQ(fromlen, f.record);
    }
    // The rest of each long datagram is gone; the next one arrives whole.
    char buf[10] = {};
    // Null from and fromlen are accepted when the source address is not wanted.
    EXPECT_EQ(api_.recvfrom(rx, buf, sizeof buf, 0, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
}

TEST_P(WinsockFamily, SelectAndReceiveTimeOuts) {
    const Family f = GetParam();
    SOCKET rx = open(f.af);
    bind_loopback(rx, f.af);
    ws::fd_set rd;
    FD_ZERO(&rd);
    FD_SET(rx, &rd);
    // 50000 microseconds is 50 ms; nothing was sent, so select must time out and return 0.
    ws::timeval tv{0, 50000};
    EXPECT_EQ(api_.select(0, &rd, nullptr, nullptr, &tv), 0);
    // On timeout select clears the set, so fd_count drops from 1 to 0.
    EXPECT_EQ(rd.fd_count, 0u);

    // In Winsock SO_RCVTIMEO takes a DWORD of milliseconds, not a timeval.
    DWORD ms = 100;
    ASSERT_EQ(api_.setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
    DWORD back = 0;
    int len = sizeof back;
    ASSERT_EQ(api_.getsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len), 0);
    EXPECT_EQ(back, 100u);
    char buf[8];
    // Nothing is queued, so recvfrom gives up after about 100 ms with WSAETIMEDOUT instead of
    // blocking.
    EXPECT_EQ(api_.recvfrom(rx, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAETIMEDOUT);
}

// The name generator labels the two instances IPv4 and IPv6 in test output.
INSTANTIATE_TEST_SUITE_P(Families, WinsockFamily,
                         ::testing::Values(Family{AF_INET, "127.0.0.1", 16}, Family{AF_INET6, "::1", 28}),
                         [](const auto& info) { return info.param.af == AF_INET ? "IPv4" : "IPv6"; });

TEST_F(WinsockTest, SocketArgumentsAreTranslatedOrRefused) {
    // Each case must be refused by socket with its listed error: an unsupported family, the
    // unknown type 9, or a protocol that does not fit a datagram socket.
    struct Case {
        int af, type, protocol, error;
    } cases[] = {
        {AF_IPX, SOCK_DGRAM, NSPROTO_IPX, WSAEAFNOSUPPORT},
        {10, SOCK_DGRAM, 0, WSAEAFNOSUPPORT},  // the native number of IPv6 is no Winsock family
        {AF_UNSPEC, SOCK_DGRAM, 0, WSAEAFNOSUPPORT},
        {AF_INET, 9, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_DGRAM, IPPROTO_TCP, WSAEPROTONOSUPPORT},
    };
    for (auto c : cases) {
        EXPECT_EQ(api_.socket(c.af, c.type, c.protocol), INVALID_SOCKET) << c.af;
        EXPECT_EQ(api_.WSAGetLastError(), c.error) << c.af;
    }
    // An address of the other family is refused by bind, and an unbound socket has no name.
    SOCKET s = open(AF_INET);
    ws::sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    // An IPv6 address on an IPv4 socket must fail; the error code is not checked here.
    EXPECT_EQ(api_.bind(s, reinterpret_cast<ws::sockaddr*>(&six), sizeof six), SOCKET_ERROR);
    ws::sockaddr_in four{};
    four.sin_family = AF_INET;
    // 8 bytes is shorter than the 16-byte sockaddr_in, so bind reports WSAEFAULT.
    EXPECT_EQ(api_.bind(s, reinterpret_cast<ws::sockaddr*>(&four), 8), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEFAULT);
    int len = sizeof four;
    // Both binds failed, so s was never bound and getsockname has no name to give.
    EXPECT_EQ(api_.getsockname(s, reinterpret_cast<ws::sockaddr*>(&four), &len), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEINVAL);

    EXPECT_EQ(api_.closesocket(s), 0);
    // Emptied so TearDown does not close s again.
    open_.clear();
    EXPECT_EQ(api_.closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAENOTSOCK);
    ws::fd_set rd;
    FD_ZERO(&rd);
    // The closed handle is still stored in the set, and select must reject it.
    FD_SET(s, &rd);
    ws::timeval tv{0, 0};
    EXPECT_EQ(api_.select(0, &rd, nullptr, nullptr, &tv), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAENOTSOCK);
    // Passing no sets at all is WSAEINVAL rather than an immediate timeout.
    EXPECT_EQ(api_.select(0, nullptr, nullptr, nullptr, &tv), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, OptionsTranslateLevelsAndNames) {
    SOCKET s4 = open(AF_INET), s6 = open(AF_INET6);
    // Each case sets a 4-byte DWORD and reads it back unchanged, covering the socket, IPv4 and
    // IPv6 levels.
    struct Case {
        SOCKET s;
        int level, name;
        DWORD value;
    } cases[] = {
        {s4, SOL_SOCKET, SO_BROADCAST, 1}, {s4, SOL_SOCKET, SO_REUSEADDR, 1}, {s4, IPPROTO_IP, IP_TTL, 17},
        {s4, IPPROTO_IP, IP_MULTICAST_TTL, 5}, {s4, SOL_SOCKET, SO_RCVBUF, 65536}, {s6, IPPROTO_IPV6, IPV6_V6ONLY, 0},
        {s6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 3},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(api_.setsockopt(c.s, c.level, c.name, reinterpret_cast<const char*>(&c.value), 4), 0)
            << api_.WSAGetLastError();
        // The sentinel catches a get that reports success without writing the value.
        DWORD v = 0xdead;
        int len = 4;
        ASSERT_EQ(api_.getsockopt(c.s, c.level, c.name, reinterpret_cast<char*>(&v), &len), 0);
        EXPECT_EQ(v, c.value);
        // len is in/out and must report the 4 bytes written.
        EXPECT_EQ(len, 4);
    }
    DWORD v = 0;
    int len = 4;
    SOCKET s6b = open(AF_INET6);
    ASSERT_EQ(api_.getsockopt(s6b, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&v), &len), 0);
    EXPECT_EQ(v, 1u);  // on by default, as on the original
    // len is still 4 from the previous call.
    ASSERT_EQ(api_.getsockopt(s4, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&v), &len), 0);
    EXPECT_EQ(v, static_cast<DWORD>(SOCK_DGRAM));

    // An unknown option name at a known level is WSAENOPROTOOPT.
    EXPECT_EQ(api_.setsockopt(s4, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&v), 4), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAENOPROTOOPT);
    // A 2-byte value is shorter than the DWORD the option needs.
    EXPECT_EQ(api_.setsockopt(s4, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&v), 2), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEFAULT);
    ws::ip_mreq m{};
    m.imr_multiaddr.s_addr = api_.inet_addr("239.255.0.1");
    // 4 bytes is shorter than ip_mreq, which holds two in_addr fields, so the join is refused with
    // WSAEFAULT.
    EXPECT_EQ(api_.setsockopt(s4, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m), 4), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, StartupIsRequiredAndCounted) {
    // SetUp's startup was the only one, so this drops the count to zero.
    ASSERT_EQ(api_.WSACleanup(), 0);
    EXPECT_EQ(api_.socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(api_.WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(api_.WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSANOTINITIALISED);
    ws::PADDRINFOA res = nullptr;
    // getaddrinfo returns the error code itself rather than SOCKET_ERROR.
    EXPECT_EQ(api_.getaddrinfo("127.0.0.1", nullptr, nullptr, &res), WSANOTINITIALISED);

    ws::WSADATA d{};
    // Version 1.1 is accepted and reported as granted, while 2.2 is still advertised as the
    // highest.
    ASSERT_EQ(api_.WSAStartup(MAKEWORD(1, 1), &d), 0);
    EXPECT_EQ(d.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(d.wHighVersion, MAKEWORD(2, 2));
    // Count is now two, so the next cleanup leaves one use open.
    ASSERT_EQ(api_.WSAStartup(MAKEWORD(2, 2), &d), 0);
    ASSERT_EQ(api_.WSACleanup(), 0);
    SOCKET s = api_.socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);  // one use is still open
    // This cleanup brings the count to zero and closes s with it.
    ASSERT_EQ(api_.WSACleanup(), 0);
    // Version 0.9 is below the lowest supported and is refused without adding to the count.
    EXPECT_EQ(api_.WSAStartup(MAKEWORD(0, 9), &d), WSAVERNOTSUPPORTED);
    // Count is one again, which TearDown's cleanup loop undoes.
    ASSERT_EQ(api_.WSAStartup(MAKEWORD(2, 2), &d), 0);
    EXPECT_EQ(api_.closesocket(s), SOCKET_ERROR);  // the last cleanup closed it
    EXPECT_EQ(api_.WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockTest, ProfileSwitches) {
    // The profile value only changes the exports once apply_profile is called.
    ASSERT_TRUE(prt::sandbox::profile_set("winsock", "NoAddrInfo", "1"));
    ws::apply_profile();
    for (const char* n : kOptional) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(mod_, n), nullptr) << n;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // Only the optional names disappear; required exports stay.
    EXPECT_NE(GetProcAddress(mod_, "socket"), nullptr);
    ASSERT_TRUE(prt::sandbox::profile_erase("winsock", "NoAddrInfo"));
    ws::apply_profile();
    EXPECT_NE(GetProcAddress(mod_, "getaddrinfo"), nullptr);

    // No apply_profile follows, so the test expects WSAStartup to read this switch when called;
    // the failure code is both returned and left as the last error.
    ASSERT_TRUE(prt::sandbox::profile_set("winsock", "StartupFails", "1"));
    ws::WSADATA d{};
    EXPECT_EQ(api_.WSAStartup(MAKEWORD(2, 2), &d), WSASYSNOTREADY);
    EXPECT_EQ(api_.WSAGetLastError(), WSASYSNOTREADY);
}

TEST_F(WinsockTest, GetAddrInfoGivesTheOriginalLayout) {
    struct Case {
        const char* text;
        int family;
        size_t len;
    } cases[] = {{"127.0.0.1", AF_INET, 16}, {"::1", AF_INET6, 28}};
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        ws::ADDRINFOA hints{};
        // A numeric host with a socket type set should produce a single entry.
        hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
        hints.ai_socktype = SOCK_DGRAM;
        ws::PADDRINFOA res = nullptr;
        ASSERT_EQ(api_.getaddrinfo(c.text, "161", &hints, &res), 0);
        ASSERT_NE(res, nullptr);
        // Read the fields at the original's offsets.
        const char* raw = reinterpret_cast<const char*>(res);
        int family, socktype;
        size_t addrlen;
        ws::sockaddr* addr;
        // Offsets of the 64-bit Windows ADDRINFOA: ai_flags 0, ai_family 4, ai_socktype 8,
        // ai_protocol 12, ai_addrlen as an 8-byte size_t at 16, ai_canonname 24 and ai_addr 32.
        std::memcpy(&family, raw + 4, 4);
        std::memcpy(&socktype, raw + 8, 4);
        std::memcpy(&addrlen, raw + 16, 8);
        std::memcpy(&addr, raw + 32, 8);
        EXPECT_EQ(family, c.family);
        EXPECT_EQ(socktype, SOCK_DGRAM);
        EXPECT_EQ(addrlen, c.len);
        ws::u_short fam, port;
        std::memcpy(&fam, addr, 2);
        std::memcpy(&port, reinterpret_cast<char*>(addr) + 2, 2);
        EXPECT_EQ(fam, c.family);
        // The service string "161" is stored in network order, so ntohs must give back 161.
        EXPECT_EQ(api_.ntohs(port), 161);
        EXPECT_EQ(res->ai_next, nullptr);
        char host[NI_MAXHOST];
        ASSERT_EQ(api_.getnameinfo(addr, static_cast<int>(addrlen), host, sizeof host, nullptr, 0, NI_NUMERICHOST), 0);
        EXPECT_STREQ(host, c.text);
        api_.freeaddrinfo(res);
        api_.freeaddrinfo(res);  // a second free of the same list is ignored
    }
    ws::ADDRINFOA hints{};
    hints.ai_family = AF_IPX;
    ws::PADDRINFOA res = nullptr;
    // An unsupported family is returned directly as WSAEAFNOSUPPORT.
    EXPECT_EQ(api_.getaddrinfo("127.0.0.1", nullptr, &hints, &res), WSAEAFNOSUPPORT);
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    // AI_NUMERICHOST forbids a lookup, so non-numeric text fails and res must stay null.
    EXPECT_EQ(api_.getaddrinfo("not-an-address", nullptr, &hints, &res), WSAHOST_NOT_FOUND);
    EXPECT_EQ(res, nullptr);
    // Without a socket type: one answer per address.
    hints = {};
    ASSERT_EQ(api_.getaddrinfo("127.0.0.1", nullptr, &hints, &res), 0);
    EXPECT_EQ(res->ai_next, nullptr);
    api_.freeaddrinfo(res);
}

TEST_F(WinsockTest, AddressConversionsAndHostLookups) {
    struct Case {
        const char* text;
        ws::u_long value;
    } cases[] = {
        {"127.0.0.1", 0x0100007fu}, {"10.1.2.3", 0x0302010au}, {"255.255.255.255", 0xffffffffu},
        {"1.2.3.256", INADDR_NONE}, {"", INADDR_NONE},          {"x.y", INADDR_NONE},
    };
    for (auto c : cases) EXPECT_EQ(api_.inet_addr(c.text), c.value) << c.text;
    EXPECT_EQ(api_.inet_addr(nullptr), INADDR_NONE);
    ws::in_addr a{};
    a.s_addr = 0x0302010au;
    EXPECT_STREQ(api_.inet_ntoa(a), "10.1.2.3");
    // Both conversions swap the two bytes, which the test expects of a little-endian host.
    EXPECT_EQ(api_.htons(0x1234), 0x3412);
    EXPECT_EQ(api_.ntohs(0x00a1), 0xa100);

    // Numeric text needs no lookup and must give exactly one 4-byte IPv4 address.
    ws::hostent* h = api_.gethostbyname("127.0.0.1");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    EXPECT_EQ(std::memcmp(h->h_addr_list[0], "\x7f\0\0\x01", 4), 0);
    // The address list is terminated by a null entry.
    EXPECT_EQ(h->h_addr_list[1], nullptr);

    char name[256];
    ASSERT_EQ(api_.gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    // A 1-byte buffer cannot hold a nonempty name plus its terminator, so the call fails with
    // WSAEFAULT.
    EXPECT_EQ(api_.gethostname(name, 1), SOCKET_ERROR);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEFAULT);
    // A length of 3 is shorter than an IPv4 address.
    EXPECT_EQ(api_.gethostbyaddr("\x7f\0\0\x01", 3, AF_INET), nullptr);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(api_.gethostbyaddr("\x7f\0\0\x01", 4, AF_IPX), nullptr);
    EXPECT_EQ(api_.WSAGetLastError(), WSAEAFNOSUPPORT);
    // An unknown service is reported as WSANO_DATA.
    EXPECT_EQ(api_.getservbyname("no-such-service-here", "udp"), nullptr);
    EXPECT_EQ(api_.WSAGetLastError(), WSANO_DATA);
}

}  // namespace
