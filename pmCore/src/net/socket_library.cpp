// Run-time binding of the socket library.
#include "socket_library.h"

#include <mutex>

#include "win/module.h"

namespace pmc {
namespace {

// g_lock guards g_bound, g_lib and g_module together; binding and reset both hold it.
std::mutex g_lock;
bool g_bound = false;
SocketLibrary g_lib{};
HMODULE g_module = nullptr;

// Looks up an export by name and stores it in the typed slot; it returns false when the export is
// absent.
template <typename F>
bool bind_entry(HMODULE m, const char* name, F& slot) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    return slot != nullptr;
}

bool bind_all(HMODULE m, SocketLibrary& l) {
    // The required entries are chained with && so binding stops at the first missing one and the
    // whole module is rejected.
    bool ok = bind_entry(m, "WSAStartup", l.WSAStartup) && bind_entry(m, "WSACleanup", l.WSACleanup) &&
              bind_entry(m, "WSAGetLastError", l.WSAGetLastError) && bind_entry(m, "socket", l.socket) &&
              bind_entry(m, "bind", l.bind) && bind_entry(m, "closesocket", l.closesocket) &&
              bind_entry(m, "getsockname", l.getsockname) && bind_entry(m, "setsockopt", l.setsockopt) &&
              bind_entry(m, "sendto", l.sendto) && bind_entry(m, "recvfrom", l.recvfrom) &&
              bind_entry(m, "select", l.select) && bind_entry(m, "htons", l.htons) &&
              bind_entry(m, "ntohs", l.ntohs) && bind_entry(m, "inet_addr", l.inet_addr) &&
              bind_entry(m, "inet_ntoa", l.inet_ntoa);
    if (!ok) return false;
    // These use & rather than && so all three lookups run. If any is missing, all three are
    // cleared, so testing getaddrinfo alone answers for the whole set.
    bool names = bind_entry(m, "getaddrinfo", l.getaddrinfo) & bind_entry(m, "getnameinfo", l.getnameinfo) &
                 bind_entry(m, "freeaddrinfo", l.freeaddrinfo);
    if (!names) l.getaddrinfo = nullptr, l.getnameinfo = nullptr, l.freeaddrinfo = nullptr;
    return true;
}

}  // namespace

const SocketLibrary* socket_library(int32_t* err) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_bound) {
        // Tries ws2_32 first and falls back to wsock32. A module that loads but lacks a required
        // entry is freed before the next name is tried.
        for (const char16_t* name : {u"ws2_32.dll", u"wsock32.dll"}) {
            HMODULE m = LoadLibraryW(name);
            if (!m) continue;
            SocketLibrary l{};
            if (bind_all(m, l)) {
                g_lib = l;
                g_module = m;
                g_bound = true;
                break;
            }
            FreeLibrary(m);
        }
    }
    // A failure is not remembered: every later call tries loading again until one succeeds.
    if (err) *err = g_bound ? 0 : -10;
    return g_bound ? &g_lib : nullptr;
}

bool has_name_resolution() {
    const SocketLibrary* l = socket_library(nullptr);
    return l && l->getaddrinfo;
}

int32_t start_socket_library(WORD version) {
    int32_t e = 0;
    const SocketLibrary* l = socket_library(&e);
    if (!l) return e;
    ws::WSADATA data{};
    return l->WSAStartup(version, &data) == 0 ? 0 : -1;
}

// Each successful start_socket_library is balanced by one call here.
void end_socket_library() {
    const SocketLibrary* l = socket_library(nullptr);
    if (l) l->WSACleanup();
}

// Frees the module and zeroes g_lib. Pointers already handed out by socket_library point at g_lib,
// so they now see an empty table.
void reset_socket_library() {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_module) FreeLibrary(g_module);
    g_module = nullptr;
    g_bound = false;
    g_lib = {};
}

}  // namespace pmc
