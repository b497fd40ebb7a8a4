// Minimal COM runtime: apartments per thread, in-process activation through the registry,
// GUID text, task memory and BSTRs.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "module/pseudo.h"
#include "sandbox.h"
#include "win/com.h"
#include "win/files.h"
#include "win/module.h"
#include "win/registry.h"

namespace {

// ---- apartments ----

std::atomic<int> g_mta_threads{0};

// Per-thread apartment record: count is the CoInitializeEx nesting depth, and mta is the model
// chosen by the first successful call.
struct Apartment {
    int count = 0;
    bool mta = false;
    // Runs at thread exit, so a thread that ends without balancing its CoInitializeEx calls no
    // longer counts toward the multithreaded apartment.
    ~Apartment() {
        if (count > 0 && mta) --g_mta_threads;
    }
};
thread_local Apartment t_apartment;

// A thread with no apartment of its own may still activate objects while any thread holds the
// multithreaded apartment.
bool com_usable() { return t_apartment.count > 0 || g_mta_threads.load() > 0; }

// ---- GUID text ----

int hex(char16_t c) {
    // Gives the value of one hex digit in either case, or -1; parse_guid uses this both to
    // validate and to convert.
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool parse_guid(LPCOLESTR s, GUID& g) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    static const char kShape[] = "{________-____-____-____-____________}";
    // Each position is checked against the template in turn, and the NUL test comes first, so a
    // short string stops at its terminator: "{1234" fails at index 5.
    for (size_t i = 0; i < sizeof(kShape) - 1; ++i) {
        if (!s[i]) return false;
        if (kShape[i] == '_' ? hex(s[i]) < 0 : s[i] != static_cast<char16_t>(kShape[i])) return false;
    }
    // The 38 characters must end the string, so any trailing character, even a space, is rejected.
    if (s[sizeof(kShape) - 1]) return false;
    // Reads `digits` hex characters from offset `at` as a big-endian number; the template check
    // above guarantees that each hex() result is non-negative.
    auto field = [&](size_t at, size_t digits) {
        uint32_t v = 0;
        for (size_t i = 0; i < digits; ++i) v = (v << 4) | static_cast<uint32_t>(hex(s[at + i]));
        return v;
    };
    // The offsets follow the template and skip each hyphen: Data1 at 1–8, Data2 at 10–13, Data3 at
    // 15–18, the first two Data4 bytes at 20–23 and the last six at 25–36.
    g.Data1 = field(1, 8);
    g.Data2 = static_cast<WORD>(field(10, 4));
    g.Data3 = static_cast<WORD>(field(15, 4));
    g.Data4[0] = static_cast<BYTE>(field(20, 2));
    g.Data4[1] = static_cast<BYTE>(field(22, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(field(25 + 2 * i, 2));
    return true;
}

// Returns the braced, upper-case text of g as 38 characters without the terminator, for building
// registry key names.
std::u16string guid_text(REFGUID g) {
    OLECHAR buf[39];
    // The 39th element holds the NUL that StringFromGUID2 writes.
    StringFromGUID2(g, buf, 39);
    return std::u16string(buf, 38);
}

// ---- in-process servers ----

std::mutex& servers_mutex() {
    // Function-local statics are built on first use, so they do not depend on the order of static
    // initialization.
    static std::mutex m;
    return m;
}
// Servers stay loaded once activated, as the original keeps them until they may unload.
std::map<std::u16string, HMODULE>& servers() {
    // Keyed by the resolved DLL path, not the CLSID, so every class served by one DLL shares one
    // load.
    static std::map<std::u16string, HMODULE> s;
    return s;
}

// Reads the default value of HKCR\CLSID\{clsid}\InprocServer32. Every failure, including a
// missing, empty or non-string value, reports REGDB_E_CLASSNOTREG.
HRESULT server_path(REFCLSID clsid, std::u16string& path) {
    std::u16string key = u"CLSID\\" + guid_text(clsid) + u"\\InprocServer32";
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
    DWORD type = 0, size = 0;
    // This first query asks only for the size in bytes.
    LONG rc = RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(WCHAR)) {
        RegCloseKey(k);
        return REGDB_E_CLASSNOTREG;
    }
    // One spare character beyond the reported size leaves room for a terminator when the stored
    // value lacks one; for example, a size of 10 bytes gives 6 characters.
    std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    rc = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &got);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
    // got is the byte count actually returned; the string is cut to that length and then at its
    // first NUL, which drops a stored terminator and anything after it.
    value.resize(std::min<size_t>(value.size(), got / sizeof(WCHAR)));
    size_t nul = value.find(u'\0');
    if (nul != std::u16string::npos) value.resize(nul);
    if (type == REG_EXPAND_SZ) {
        // With a null buffer, the call returns the needed length including the terminator; 0 means
        // the expansion failed.
        DWORD need = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        if (need == 0) return REGDB_E_CLASSNOTREG;
        std::u16string expanded(need, u'\0');
        DWORD wrote = ExpandEnvironmentStringsW(value.c_str(), expanded.data(), need);
        // A result larger than the buffer means the variables changed between the two calls. wrote
        // counts the NUL, which the resize removes.
        if (wrote == 0 || wrote > need) return REGDB_E_CLASSNOTREG;
        expanded.resize(wrote - 1);
        value = expanded;
    }
    if (value.empty()) return REGDB_E_CLASSNOTREG;
    path = value;
    return S_OK;
}

}  // namespace

// A null string yields GUID_NULL with S_OK; only a malformed string fails, with CO_E_IIDSTRING.
PRT_EXTERN_C HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    if (!lpsz) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    GUID g{};
    if (!parse_guid(lpsz, g)) return CO_E_IIDSTRING;
    *lpiid = g;
    return S_OK;
}

// Same rules as IIDFromString; only the error code differs, CO_E_CLASSSTRING.
PRT_EXTERN_C HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    GUID g{};
    if (!parse_guid(lpsz, g)) return CO_E_CLASSSTRING;
    *pclsid = g;
    return S_OK;
}

// Writes the braced, upper-case form and returns 39, the count including the NUL. A buffer shorter
// than 39 characters gets nothing, and the call returns 0.
PRT_EXTERN_C int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < 39) return 0;
    static const char digits[] = "0123456789ABCDEF";
    int at = 0;
    // Emits n hex digits of v, most significant first; for example, 0x00AB with n 4 writes "00AB".
    auto put_hex = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) lpsz[at++] = static_cast<OLECHAR>(digits[(v >> (4 * i)) & 0xF]);
    };
    lpsz[at++] = u'{';
    put_hex(rguid.Data1, 8);
    lpsz[at++] = u'-';
    put_hex(rguid.Data2, 4);
    lpsz[at++] = u'-';
    put_hex(rguid.Data3, 4);
    lpsz[at++] = u'-';
    put_hex(rguid.Data4[0], 2);
    put_hex(rguid.Data4[1], 2);
    lpsz[at++] = u'-';
    for (int i = 2; i < 8; ++i) put_hex(rguid.Data4[i], 2);
    lpsz[at++] = u'}';
    lpsz[at++] = 0;
    return at;
}

PRT_EXTERN_C HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    // Only the apartment-threaded bit is tested, so COINIT_MULTITHREADED (0), or any flags without
    // that bit, select the multithreaded apartment.
    bool mta = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
    Apartment& a = t_apartment;
    // A nested call must ask for the same model. A mismatch returns RPC_E_CHANGED_MODE and leaves
    // the count alone, while a match returns S_FALSE and needs its own CoUninitialize.
    if (a.count > 0) {
        if (a.mta != mta) return RPC_E_CHANGED_MODE;
        ++a.count;
        return S_FALSE;
    }
    a.count = 1;
    a.mta = mta;
    if (mta) ++g_mta_threads;
    return S_OK;
}

PRT_EXTERN_C HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

// An extra call on an uninitialized thread does nothing; only the call that brings the count to
// zero leaves the MTA count.
PRT_EXTERN_C void CoUninitialize() {
    Apartment& a = t_apartment;
    if (a.count == 0) return;
    if (--a.count == 0 && a.mta) --g_mta_threads;
}

// Only in-process activation exists, so contexts without an in-process bit fail as unregistered.
// The server DLL is loaded once per path, then asked for riid through its DllGetClassObject.
PRT_EXTERN_C HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!com_usable()) return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    std::u16string path;
    HRESULT hr = server_path(rclsid, path);
    if (FAILED(hr)) return hr;
    HMODULE h = nullptr;
    {
        // Lookup and load share one lock, so two threads activating the same server cannot both
        // load it and overwrite each other's map entry.
        std::lock_guard<std::mutex> lk(servers_mutex());
        auto it = servers().find(path);
        if (it != servers().end()) {
            h = it->second;
        } else {
            h = LoadLibraryW(path.c_str());
            if (!h) {
                // A failed load with no last error set still reports a code, CO_E_DLLNOTFOUND.
                DWORD err = GetLastError();
                return err ? HRESULT_FROM_WIN32(err) : CO_E_DLLNOTFOUND;
            }
            servers()[path] = h;
        }
    }
    // The export is resolved on every call, and the module stays in the map even when it lacks
    // DllGetClassObject.
    auto entry = reinterpret_cast<DLLGETCLASSOBJECT_PROC>(reinterpret_cast<void*>(GetProcAddress(h, "DllGetClassObject")));
    if (!entry) return CO_E_ERRORINDLL;
    return entry(rclsid, riid, ppv);
}

PRT_EXTERN_C HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                      LPVOID* ppv) {
    // A null out pointer gets E_POINTER here, where CoGetClassObject returns E_INVALIDARG.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* cf = nullptr;
    // The class object is requested as IClassFactory, so CreateInstance can be called on it
    // directly.
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, &cf);
    if (FAILED(hr)) return hr;
    // Covers a DllGetClassObject that reports success but hands back no pointer.
    if (!cf) return E_UNEXPECTED;
    auto* factory = static_cast<IClassFactory*>(cf);
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory reference is released whatever CreateInstance returned, and a failed creation
    // leaves *ppv cleared.
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

// A zero-byte request still allocates one byte, so success always yields a distinct non-null
// pointer that CoTaskMemFree accepts.
PRT_EXTERN_C LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

PRT_EXTERN_C LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv) return CoTaskMemAlloc(cb);
    // A null pointer acts as an allocation; a zero size acts as a free and returns null.
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

PRT_EXTERN_C void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace {

// [DWORD byte length][text][NUL WCHAR]; bytes need not be a whole number of characters.
BSTR bstr_alloc(const void* data, UINT bytes) {
    // Caps bytes at 0xFFFFFFF8, so the prefix, terminator and pad byte still fit in 32 bits.
    if (bytes > 0xFFFFFFFFu - sizeof(DWORD) - sizeof(OLECHAR) - 1) return nullptr;
    // An odd byte count adds a pad byte so a whole zero WCHAR follows the text. For 3 bytes the
    // total is 4 + 3 + 2 + 1 = 10, with text at bytes 0–2 and zeros at 3–5 past the returned
    // pointer.
    size_t total = sizeof(DWORD) + static_cast<size_t>(bytes) + sizeof(OLECHAR) + (bytes & 1);
    // calloc zeroes the block, so the terminator and pad need no writes, and null data leaves the
    // text zero-filled.
    auto* p = static_cast<uint8_t*>(std::calloc(1, total));
    if (!p) return nullptr;
    DWORD len = bytes;
    std::memcpy(p, &len, sizeof(len));
    if (data && bytes) std::memcpy(p + sizeof(DWORD), data, bytes);
    // Callers get a pointer just past the length prefix; SysFreeString and SysStringByteLen step
    // back by sizeof(DWORD) to reach it.
    return reinterpret_cast<BSTR>(p + sizeof(DWORD));
}

}  // namespace

PRT_EXTERN_C BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    size_t n = std::char_traits<char16_t>::length(psz);
    // Limits the count so that n * sizeof(OLECHAR) fits in a UINT: at most 0x7FFFFFF0 characters,
    // or 0xFFFFFFE0 bytes.
    if (n > 0x7FFFFFF0u) return nullptr;
    return bstr_alloc(psz, static_cast<UINT>(n * sizeof(OLECHAR)));
}

PRT_EXTERN_C BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > 0x7FFFFFF0u) return nullptr;
    // A null strIn gives a zero-filled string of ui characters.
    return bstr_alloc(strIn, ui * static_cast<UINT>(sizeof(OLECHAR)));
}

// The byte length passes through unchanged and may be odd; only bstr_alloc bounds it.
PRT_EXTERN_C BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return bstr_alloc(psz, len); }

PRT_EXTERN_C void SysFreeString(BSTR bstrString) {
    // Frees the calloc block, which starts at the length prefix.
    if (bstrString) std::free(reinterpret_cast<uint8_t*>(bstrString) - sizeof(DWORD));
}

PRT_EXTERN_C UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD len;
    // memcpy reads the prefix without relying on its alignment.
    std::memcpy(&len, reinterpret_cast<uint8_t*>(bstr) - sizeof(DWORD), sizeof(len));
    return len;
}

// Odd byte lengths round down, so 3 bytes report 1 character; null reports 0.
PRT_EXTERN_C UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

namespace {

template <typename F>
void* fn(F* f) {
    // Turns a function pointer into the untyped pointer that the pseudo-module tables take.
    return reinterpret_cast<void*>(f);
}

// Runs during static initialization, so both export tables are in place before main; the bool
// exists only to run this lambda.
const bool registered = [] {
    prt::register_pseudo_module("ole32.dll", {
        {"IIDFromString", 0, fn(&IIDFromString)},
        {"CLSIDFromString", 0, fn(&CLSIDFromString)},
        {"StringFromGUID2", 0, fn(&StringFromGUID2)},
        {"CoInitialize", 0, fn(&CoInitialize)},
        {"CoInitializeEx", 0, fn(&CoInitializeEx)},
        {"CoUninitialize", 0, fn(&CoUninitialize)},
        {"CoGetClassObject", 0, fn(&CoGetClassObject)},
        {"CoCreateInstance", 0, fn(&CoCreateInstance)},
        {"CoTaskMemAlloc", 0, fn(&CoTaskMemAlloc)},
        {"CoTaskMemRealloc", 0, fn(&CoTaskMemRealloc)},
        {"CoTaskMemFree", 0, fn(&CoTaskMemFree)},
    });
    // The ordinals are those the BSTR functions have in the original's export table.
    prt::register_pseudo_module("oleaut32.dll", {
        {"SysAllocString", 2, fn(&SysAllocString)},
        {"SysFreeString", 6, fn(&SysFreeString)},
        {"SysAllocStringLen", 4, fn(&SysAllocStringLen)},
        {"SysStringLen", 7, fn(&SysStringLen)},
        {"SysStringByteLen", 149, fn(&SysStringByteLen)},
        {"SysAllocStringByteLen", 150, fn(&SysAllocStringByteLen)},
    });
    // Registry paths name files of one sandbox: forget the servers when it changes.
    prt::sandbox::on_reset([] {
        // Clearing under the server lock makes the next activation read the registry again and
        // load the DLL from the new sandbox's path.
        std::lock_guard<std::mutex> lk(servers_mutex());
        servers().clear();
    });
    return true;
}();

}  // namespace
