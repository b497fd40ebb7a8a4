/*
 * Answers questions about the host system: cached OS version tests, OS version and processor
 * classes as small integers, typed reads of printer driver data, and an owning cache of typed byte
 * values. Each version test goes through IsOsVersionAtLeast and is kept in a process-wide atomic
 * slot until ResetOsVersionCache clears the answered flags. Both printer-data readers share
 * ReadPrinterData. It sizes the value with one call and fetches it with a second, refusing a type
 * mismatch or a size change. CDataCache takes ownership of the arrays passed to Set and frees them
 * with delete[] when they are replaced or the cache is destroyed.
 */
#include "util/hostenv.h"

#include <atomic>
#include <cstring>

#include "util/printerdata.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/spooler.h"
#include "win/system.h"

namespace Kwpf {

namespace {

// One {answered, result} pair per cached version test; a race computes the same answer twice.
struct CachedAnswer {
    std::atomic<bool> answered{false};
    std::atomic<bool> result{false};
};

CachedAnswer g_xp, g_vista, g_win10;

// The result is stored before answered, so a thread that sees answered also sees the stored
// result. Two threads racing past the check both call IsOsVersionAtLeast and store the same
// answer.
bool Cached(CachedAnswer& slot, DWORD major, DWORD minor) {
    if (!slot.answered.load()) {
        slot.result.store(IsOsVersionAtLeast(major, minor));
        slot.answered.store(true);
    }
    return slot.result.load();
}

std::u16string PrinterDataKey(const std::u16string& subKey) {
    // An empty subKey yields kPrinterDriverDataKey itself, while u"Paper" yields
    // kPrinterDriverDataKey followed by a backslash and Paper.
    return subKey.empty() ? std::u16string(kPrinterDriverDataKey) : std::u16string(kPrinterDriverDataKey) + u"\\" + subKey;
}

// The value's bytes when it is non-empty and of the given type.
bool ReadPrinterData(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD wantType,
                     std::vector<BYTE>* out) {
    if (!printer) return false;
    std::u16string key = PrinterDataKey(subKey);
    DWORD type = 0, needed = 0;
    // The first call passes no buffer, only to learn the type and byte count; ERROR_MORE_DATA is
    // the expected reply for a non-empty value.
    DWORD rc = GetPrinterDataExW(printer, key.c_str(), name.c_str(), &type, nullptr, 0, &needed);
    if ((rc != ERROR_MORE_DATA && rc != ERROR_SUCCESS) || type != wantType || needed == 0) return false;
    std::vector<BYTE> bytes(needed);
    DWORD got = 0;
    // The second read must agree in type and size with the first, so a value that changed between
    // the calls fails instead of returning a partial buffer.
    if (GetPrinterDataExW(printer, key.c_str(), name.c_str(), &type, bytes.data(), needed, &got) != ERROR_SUCCESS ||
        type != wantType || got != needed)
        return false;
    *out = std::move(bytes);
    return true;
}

}  // namespace

// ---- version and processor ----

bool IsOsVersionAtLeast(DWORD major, DWORD minor) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

bool IsWindowsXPOrLater() { return Cached(g_xp, 5, 1); }
bool IsWindowsVistaOrLater() { return Cached(g_vista, 6, 0); }
bool IsWindows10OrLater() { return Cached(g_win10, 10, 0); }

// Only the answered flags are cleared; the next call of each test recomputes and overwrites its
// result.
void ResetOsVersionCache() {
    for (CachedAnswer* slot : {&g_xp, &g_vista, &g_win10}) slot->answered.store(false);
}

// Major 4 or below, and an unknown 5.x, give 0. Versions 5.0, 5.1 and 5.2 give 1, 2 and 3, and any
// 6.x gives 4. Example: a reported 5.1 returns 2.
int GetOsVersionClass() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) return 0;
    if (info.dwMajorVersion <= 4) return 0;
    if (info.dwMajorVersion == 5) {
        switch (info.dwMinorVersion) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        default: return 0;
        }
    }
    if (info.dwMajorVersion == 6) return 4;
    // Majors 7 and up reach here and give 5 only when the cached 10.0 test passes; otherwise they
    // give 0.
    return IsWindows10OrLater() ? 5 : 0;
}

// GetNativeSystemInfo is looked up at run time, with GetSystemInfo used when it is absent. x86
// gives 1, x64 gives 2, and anything else or a failed load gives 0.
int GetNativeArchitectureClass() {
    HMODULE kernel = LoadLibraryW(u"Kernel32.dll");
    if (!kernel) return 0;
    SYSTEM_INFO info{};
    using SystemInfoProc = void (*)(LPSYSTEM_INFO);
    auto native = reinterpret_cast<SystemInfoProc>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")));
    if (native) native(&info);
    else GetSystemInfo(&info);
    FreeLibrary(kernel);
    switch (info.s.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return 1;
    case PROCESSOR_ARCHITECTURE_AMD64: return 2;
    default: return 0;
    }
}

// ---- printer data ----

bool GetPrinterDataBinaryVector(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                                std::vector<BYTE>* out) {
    // The output is cleared first, so a failed read leaves an empty vector.
    if (!out) return false;
    out->clear();
    return ReadPrinterData(printer, subKey, name, REG_BINARY, out);
}

bool GetPrinterDataMultiString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                               std::vector<std::u16string>* out) {
    if (!out) return false;
    out->clear();
    std::vector<BYTE> bytes;
    if (!ReadPrinterData(printer, subKey, name, REG_MULTI_SZ, &bytes)) return false;
    // The byte count is rounded down to whole WCHARs, so an odd trailing byte is dropped.
    std::u16string all(bytes.size() / sizeof(WCHAR), u'\0');
    if (!all.empty()) std::memcpy(all.data(), bytes.data(), all.size() * sizeof(WCHAR));
    // Each string up to the closing empty one; an unterminated last string still counts.
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(u'\0', start);
        if (end == std::u16string::npos) end = all.size();
        // The first empty string ends the list, so "a\0b\0\0" gives {"a","b"}. A value that starts
        // with an empty string gives an empty list but still returns true.
        if (end == start) break;
        out->push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// ---- value cache ----

CDataCache::~CDataCache() {
    for (auto& [key, entry] : entries_) delete[] entry.value;
}

// Hands back the stored pointer itself. The array stays owned by the cache until the key is Set
// with another pointer or the cache is destroyed.
bool CDataCache::Get(const std::string& key, DWORD* type, void** value, DWORD* size) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    if (type) *type = it->second.type;
    if (value) *value = it->second.value;
    if (size) *size = it->second.size;
    return true;
}

// A null value is ignored and leaves any old entry. Setting the same pointer again keeps it; a
// different pointer frees the previous array, which must have come from new[].
void CDataCache::Set(const std::string& key, DWORD type, BYTE* value, DWORD size) {
    if (!value) return;
    Entry& entry = entries_[key];
    if (entry.value != value) delete[] entry.value;
    entry = Entry{type, value, size};
}

}  // namespace Kwpf
