// The pseudo-modules "ws2_32.dll" and "wsock32.dll". Ordinals are the original's; the
// protocol-independent name functions are exported by name only and only by ws2_32.
#define PRT_WINSOCK_PREFIX_ONLY 1
#include "win/winsock.h"

#include <mutex>
#include <vector>

#include "module/pseudo.h"
#include "sandbox.h"

namespace prt::ws {

namespace {

// Turns any function pointer into the void* the export table stores.
void* fn(auto f) { return reinterpret_cast<void*>(f); }

// Each entry gives the name, ordinal and address. Both modules get this same list.
std::vector<PseudoExport> common_exports() {
    return {
        {"bind", 2, fn(&bind)},
        {"closesocket", 3, fn(&closesocket)},
        {"getsockname", 6, fn(&getsockname)},
        {"getsockopt", 7, fn(&getsockopt)},
        {"htons", 9, fn(&htons)},
        {"inet_addr", 11, fn(&inet_addr)},
        {"inet_ntoa", 12, fn(&inet_ntoa)},
        {"ntohs", 15, fn(&ntohs)},
        {"recvfrom", 17, fn(&recvfrom)},
        {"select", 18, fn(&select)},
        {"sendto", 20, fn(&sendto)},
        {"setsockopt", 21, fn(&setsockopt)},
        {"socket", 23, fn(&socket)},
        {"gethostbyaddr", 51, fn(&gethostbyaddr)},
        {"gethostbyname", 52, fn(&gethostbyname)},
        {"getservbyname", 55, fn(&getservbyname)},
        {"gethostname", 57, fn(&gethostname)},
        {"WSAGetLastError", 111, fn(&WSAGetLastError)},
        {"WSASetLastError", 112, fn(&WSASetLastError)},
        {"WSAStartup", 115, fn(&WSAStartup)},
        {"WSACleanup", 116, fn(&WSACleanup)},
        {"__WSAFDIsSet", 151, fn(&__WSAFDIsSet)},
    };
}

// Guards registered_state, which is read and written during static start-up, sandbox reset,
// WSAStartup and WSACleanup.
std::mutex& mu() {
    static std::mutex m;
    return m;
}

int registered_state = -1;  // -1 none yet, else whether the name functions are exported

// Does nothing when the requested state is already in place. The first call registers the common
// exports for both modules. Every change re-registers the three name functions in ws2_32.dll, each
// with its real address or with null.
void register_all(bool with_addrinfo) {
    std::lock_guard lock(mu());
    // The cast turns false into 0 and true into 1, so comparing with -1 never matches and the
    // first call always proceeds.
    if (registered_state == static_cast<int>(with_addrinfo)) return;
    if (registered_state < 0) {
        register_pseudo_module("ws2_32.dll", common_exports());
        register_pseudo_module("wsock32.dll", common_exports());
    }
    // A null entry makes GetProcAddress fail with ERROR_PROC_NOT_FOUND.
    register_pseudo_module("ws2_32.dll", {
                                             {"getaddrinfo", 0, with_addrinfo ? fn(&getaddrinfo) : nullptr},
                                             {"getnameinfo", 0, with_addrinfo ? fn(&getnameinfo) : nullptr},
                                             {"freeaddrinfo", 0, with_addrinfo ? fn(&freeaddrinfo) : nullptr},
                                         });
    registered_state = with_addrinfo ? 1 : 0;
}

// Registers the modules during static initialization and re-applies the profile after every
// sandbox reset.
[[maybe_unused]] const bool registered = [] {
    apply_profile();
    sandbox::on_reset([] { apply_profile(); });
    return true;
}();

}  // namespace

// Reads the profile setting on each call: NoAddrInfo = 1 removes the name functions, and any other
// value, or no value, keeps them.
void apply_profile() { register_all(sandbox::profile_get_int("winsock", "NoAddrInfo", 0) != 1); }

}  // namespace prt::ws
