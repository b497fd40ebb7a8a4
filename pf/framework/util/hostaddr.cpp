#include "util/hostaddr.h"

#include <cstdio>
#include <cstring>
#include <string>

#define PRT_WINSOCK_PREFIX_ONLY
#include "win/module.h"
#include "win/winsock.h"

namespace Kwpf {

namespace {

using prt::ws::ADDRINFOA;
using prt::ws::hostent;
using prt::ws::in_addr;
using prt::ws::sockaddr;
using prt::ws::sockaddr_in6;
using prt::ws::WSADATA;

using WSAStartupFn = int (*)(WORD, WSADATA*);
using WSACleanupFn = int (*)();
using GetHostNameFn = int (*)(char*, int);
using GetHostByNameFn = hostent* (*)(const char*);
using InetNtoaFn = char* (*)(in_addr);
using InetAddrFn = prt::ws::u_long (*)(const char*);
using GetAddrInfoFn = int (*)(const char*, const char*, const ADDRINFOA*, ADDRINFOA**);
using GetNameInfoFn = int (*)(const sockaddr*, prt::ws::socklen_t, char*, DWORD, char*, DWORD, int);
using FreeAddrInfoFn = void (*)(ADDRINFOA*);

// The socket library, loaded for one query and freed again.
class SocketLibrary {
public:
    // The module handle may be null, in which case Bind and Loaded report failure.
    SocketLibrary() : module_(LoadLibraryW(u"Ws2_32.dll")) {}
    ~SocketLibrary() {
        // Cleanup runs only if WSAStartup succeeded, and before FreeLibrary because cleanup_
        // points into the module.
        if (started_) cleanup_();
        if (module_) FreeLibrary(module_);
    }
    template <typename F>
    bool Bind(const char* name, F* out) {
        if (!module_) return false;
        FARPROC p = GetProcAddress(module_, name);
        if (!p) return false;
        *out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
        return true;
    }
    bool Loaded() const { return module_ != nullptr; }
    // WSAStartup for version 2.2; the matching cleanup runs in the destructor.
    bool Start(WSAStartupFn startup, WSACleanupFn cleanup) {
        // cleanup_ is stored first so the destructor can call it as soon as started_ is set.
        cleanup_ = cleanup;
        WSADATA data{};
        if (startup(0x0202, &data) != 0) return false;
        started_ = true;
        // A started library with another version returns false here but is still cleaned up by the
        // destructor.
        return data.wVersion == 0x0202;
    }

private:
    HMODULE module_;
    bool started_ = false;
    WSACleanupFn cleanup_ = nullptr;
};

bool Finish(bool ok, const std::string& answer, uint16_t code, char* buffer, size_t length, uint16_t* error) {
    if (ok && answer.size() + 1 > length) {
        ok = false;
        code = kAddrBufferTooSmall;
    }
    // On failure any buffer with room gets an empty string.
    if (buffer && length > 0) {
        if (ok) std::memcpy(buffer, answer.c_str(), answer.size() + 1);
        else buffer[0] = '\0';
    }
    // error is optional and is 0 on success.
    if (error) *error = ok ? 0 : code;
    return ok;
}

}  // namespace

bool GetLocalIPv4Address(char* buffer, size_t bufferLength, uint16_t* error) {
    // A null buffer fails before the library is loaded.
    if (!buffer) return Finish(false, {}, kAddrBufferTooSmall, buffer, bufferLength, error);
    uint16_t code = 0;
    std::string answer;
    {
        // The block ends lib's lifetime, so Winsock is cleaned up and unloaded before the final
        // Finish copies the answer.
        SocketLibrary lib;
        WSAStartupFn startup = nullptr;
        WSACleanupFn cleanup = nullptr;
        GetHostNameFn getHostName = nullptr;
        GetHostByNameFn getHostByName = nullptr;
        InetNtoaFn inetNtoa = nullptr;
        InetAddrFn inetAddr = nullptr;
        // Any missing function fails the call with kAddrNoLibrary.
        if (!lib.Bind("WSAStartup", &startup) || !lib.Bind("WSACleanup", &cleanup) ||
            !lib.Bind("gethostname", &getHostName) || !lib.Bind("gethostbyname", &getHostByName) ||
            !lib.Bind("inet_ntoa", &inetNtoa) || !lib.Bind("inet_addr", &inetAddr))
            return Finish(false, {}, kAddrNoLibrary, buffer, bufferLength, error);
        if (!lib.Start(startup, cleanup)) return Finish(false, {}, kAddrStartupFailed, buffer, bufferLength, error);
        // The spare byte keeps the name terminated even when gethostname fills all 260.
        char name[261] = {};
        if (getHostName(name, 260) != 0) return Finish(false, {}, kAddrNoHostName, buffer, bufferLength, error);
        hostent* host = getHostByName(name);
        if (!host) return Finish(false, {}, kAddrNoHostEntry, buffer, bufferLength, error);

        std::string linkLocal;
        std::string last;
        bool haveLinkLocal = false;
        bool formatted = false;
        bool found = false;
        // Only 4-byte address lists are read; otherwise nothing is found and the code becomes
        // kAddrNoAddress.
        if (host->h_addr_list && host->h_length == 4) {
            for (char** a = host->h_addr_list; *a; ++a) {
                in_addr addr;
                std::memcpy(&addr, *a, 4);
                const auto* b = reinterpret_cast<const unsigned char*>(*a);
                // The first 169.254.x.x address is kept aside and skipped; any later one takes the
                // normal path below.
                if (b[0] == 169 && b[1] == 254 && !haveLinkLocal) {
                    const char* t = inetNtoa(addr);
                    if (t) {
                        linkLocal = t;
                        haveLinkLocal = true;
                    }
                    continue;
                }
                // inet_ntoa's text belongs to Winsock, so it is copied into a std::string at once.
                const char* t = inetNtoa(addr);
                if (!t) continue;
                formatted = true;
                last = t;
                // Loopback is skipped but still marks that an address was formatted.
                if (last != "127.0.0.1") {
                    answer = last;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            if (haveLinkLocal) answer = linkLocal;
            else code = formatted ? kAddrOnlyLoopback : kAddrNoAddress;
        }
    }
    // code is still 0 exactly when an answer was chosen.
    return Finish(code == 0, answer, code, buffer, bufferLength, error);
}

bool GetLocalIPv6Address(char* buffer, size_t bufferLength, uint16_t* error) {
    if (!buffer) return Finish(false, {}, kAddrBufferTooSmall, buffer, bufferLength, error);
    uint16_t code = 0;
    std::string answer;
    {
        SocketLibrary lib;
        WSAStartupFn startup = nullptr;
        WSACleanupFn cleanup = nullptr;
        GetHostNameFn getHostName = nullptr;
        GetAddrInfoFn getAddrInfo = nullptr;
        GetNameInfoFn getNameInfo = nullptr;
        FreeAddrInfoFn freeAddrInfo = nullptr;
        if (!lib.Bind("WSAStartup", &startup) || !lib.Bind("WSACleanup", &cleanup) ||
            !lib.Bind("gethostname", &getHostName) || !lib.Bind("getaddrinfo", &getAddrInfo) ||
            !lib.Bind("getnameinfo", &getNameInfo) || !lib.Bind("freeaddrinfo", &freeAddrInfo))
            return Finish(false, {}, kAddrNoLibrary, buffer, bufferLength, error);
        if (!lib.Start(startup, cleanup)) return Finish(false, {}, kAddrStartupFailed, buffer, bufferLength, error);
        char name[261] = {};
        if (getHostName(name, 260) != 0) return Finish(false, {}, kAddrNoHostName, buffer, bufferLength, error);
        ADDRINFOA hints{};
        // Passive with any family: every result is walked and entries that are not IPv6 are
        // skipped in the loop.
        hints.ai_flags = WS_AI_PASSIVE;
        hints.ai_family = WS_AF_UNSPEC;
        ADDRINFOA* results = nullptr;
        if (getAddrInfo(name, nullptr, &hints, &results) != 0)
            return Finish(false, {}, kAddrResolveFailed, buffer, bufferLength, error);

        // Two fixed fe80 addresses that never become the candidate; seeing one turns a final
        // failure into kAddrOnlyLoopback.
        static const unsigned char kSpecial1[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char kSpecial2[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfd};
        std::string candidate, last, chosen;
        bool haveCandidate = false, specialSeen = false, formed = false, found = false;
        for (ADDRINFOA* r = results; r; r = r->ai_next) {
            // The family and length checks guard the copy into sa.
            if (r->ai_family != WS_AF_INET6 || !r->ai_addr || r->ai_addrlen < sizeof(sockaddr_in6)) continue;
            sockaddr_in6 sa;
            std::memcpy(&sa, r->ai_addr, sizeof sa);
            const unsigned char* b = sa.sin6_addr.u.Byte;
            char text[1025] = {};
            // NI_NUMERICHOST asks for the numeric address text rather than a name.
            bool textOk = getNameInfo(r->ai_addr, static_cast<int>(sizeof sa), text, sizeof text, nullptr, 0,
                                      WS_NI_NUMERICHOST) == 0;
            // Among fe80 addresses only the first usable one becomes the fallback candidate.
            if (b[0] == 0xfe && b[1] == 0x80) {
                if (haveCandidate) continue;
                if (std::memcmp(b, kSpecial1, 16) == 0 || std::memcmp(b, kSpecial2, 16) == 0) {
                    specialSeen = true;
                    continue;
                }
                if (textOk) {
                    candidate = text;
                    haveCandidate = true;
                }
                continue;
            }
            if (!textOk) continue;
            formed = true;
            last = text;
            // ::1 is skipped but stays in last for the failure code below.
            if (last == "::1") continue;
            chosen = last;
            found = true;
            break;
        }
        // The list is freed here; chosen and candidate are std::string copies and outlive it.
        freeAddrInfo(results);
        // With no chosen address, an fe80 candidate wins, then kAddrOnlyLoopback if ::1 or a fixed
        // fe80 address was seen, else kAddrNoAddress.
        if (!found) {
            if (haveCandidate) chosen = candidate;
            else if (formed && last == "::1") code = kAddrOnlyLoopback;
            else code = specialSeen ? kAddrOnlyLoopback : kAddrNoAddress;
        }
        // The chosen text is parsed back as a numeric IPv6 address to recover its 16 bytes.
        if (code == 0) {
            ADDRINFOA numeric{};
            numeric.ai_flags = WS_AI_NUMERICHOST;
            numeric.ai_family = WS_AF_INET6;
            ADDRINFOA* parsed = nullptr;
            if (getAddrInfo(chosen.c_str(), nullptr, &numeric, &parsed) != 0 || !parsed || !parsed->ai_addr ||
                parsed->ai_addrlen < sizeof(sockaddr_in6)) {
                code = kAddrResolveFailed;
            } else {
                sockaddr_in6 sa;
                std::memcpy(&sa, parsed->ai_addr, sizeof sa);
                char hex[33];
                // Each snprintf writes two lowercase hex digits and a terminator that the next
                // call overwrites; 2001:db8::1 becomes 20010db8000000000000000000000001, 32 digits
                // in the 33-byte buffer.
                for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sa.sin6_addr.u.Byte[i]);
                answer = hex;
            }
            // parsed can be non-null even when the checks above fail, so it is freed on both
            // paths.
            if (parsed) freeAddrInfo(parsed);
        }
    }
    return Finish(code == 0, answer, code, buffer, bufferLength, error);
}

}  // namespace Kwpf
