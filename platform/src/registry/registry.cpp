// The registry functions over the key tree in registry.db.
#include "win/registry.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/internal.h"
#include "registry/regdb.h"
#include "sandbox.h"

// Other areas of this library; resolved when they are linked in.
extern "C" DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) __attribute__((weak));
extern "C" int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR mb, int cb_mb, LPWSTR wide, int cch_wide)
    __attribute__((weak));
extern "C" int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int cch_wide, LPSTR mb, int cb_mb,
                                   LPCSTR default_char, LPBOOL used_default) __attribute__((weak));

using prt::regdb::Session;

namespace {

// What a handle stands for: the key row it names, whether it came from under the HKLM root (so the
// DenyWriteHKLM switch applies), the rights granted when it was opened, and the database
// generation at that time. resolve compares gen with the current generation, so a handle made
// before a sandbox switch or wipe fails with ERROR_INVALID_HANDLE.
struct KeyRef {
    int64_t id = 0;
    bool hklm = false;
    REGSAM sam = 0;
    uint64_t gen = 0;
};

// Guards both key_table and g_next; every lookup, insert and erase of a handle takes it.
std::mutex g_lock;
// Allocated once and never destroyed, so the table stays usable even while other static objects
// are being torn down.
std::unordered_map<uintptr_t, KeyRef>& key_table() {
    static auto* t = new std::unordered_map<uintptr_t, KeyRef>;
    return *t;
}
// Next handle number, read and bumped under g_lock; new_handle keeps only its low 24 bits below
// kKeyTag.
uint32_t g_next = 1;
constexpr uintptr_t kKeyTag = 0x4B000000u;  // handles 0x4B000001, 0x4B000002, ...

// Rights refused under HKLM when the profile makes it read-only; a MAXIMUM_ALLOWED request loses
// them instead of failing.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr REGSAM kAllRights = KEY_ALL_ACCESS;

// Queried on every call, not cached here; a non-zero setting makes every write under HKLM fail.
bool hklm_read_only() { return prt::sandbox::profile_get_int("registry", "DenyWriteHKLM", 0) != 0; }

// Replaces each generic bit with its key-specific set and drops the WOW64 view bits, which this
// single tree ignores. Example: GENERIC_READ | KEY_WOW64_64KEY becomes KEY_READ.
REGSAM map_generic(REGSAM sam) {
    REGSAM out = sam & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (sam & GENERIC_READ) out |= KEY_READ;
    if (sam & GENERIC_WRITE) out |= KEY_WRITE;
    if (sam & GENERIC_EXECUTE) out |= KEY_EXECUTE;
    if (sam & GENERIC_ALL) out |= KEY_ALL_ACCESS;
    return out;
}

// The rights a new handle gets, or ERROR_ACCESS_DENIED.
LONG grant(REGSAM requested, bool hklm, REGSAM* granted) {
    REGSAM sam = map_generic(requested);
    bool ro = hklm && hklm_read_only();
    // MAXIMUM_ALLOWED turns into every right, minus the write rights when HKLM is read-only, so
    // such a request always succeeds; an explicit write request on a read-only HKLM fails instead.
    if (sam & MAXIMUM_ALLOWED) {
        sam = (sam & ~MAXIMUM_ALLOWED) | kAllRights;
        if (ro) sam &= ~kWriteRights;
    } else if (ro && (sam & kWriteRights)) {
        return ERROR_ACCESS_DENIED;
    }
    *granted = sam;
    return ERROR_SUCCESS;
}

// Finds Software\Classes under HKLM, creating it in its own transaction the first time, so the
// classes handle works even when the path is not there yet. Walk errors other than a missing
// component are returned unchanged.
LONG classes_root(Session& s, int64_t* id) {
    LONG e = prt::regdb::walk(s, prt::regdb::kRootHKLM, u"Software\\Classes", id);
    if (e != ERROR_FILE_NOT_FOUND) return e;
    prt::regdb::Tx tx(s);
    if (!tx.ok()) return ERROR_CANTWRITE;
    e = prt::regdb::create_path(s, prt::regdb::kRootHKLM, u"Software\\Classes", id, nullptr);
    if (e != ERROR_SUCCESS) return e;
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// The four fixed handle values map straight to root ids with every right plus MAXIMUM_ALLOWED and
// the current generation, so they never go stale and need no table entry. Any other value must be
// in key_table with a matching generation. The Session check comes first because the classes root
// may have to be created.
LONG resolve(Session& s, HKEY h, KeyRef* out) {
    if (!s) return ERROR_CANTOPEN;
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    KeyRef k;
    k.sam = kAllRights | MAXIMUM_ALLOWED;
    k.gen = prt::regdb::generation();
    switch (v) {
        case 0x80000000u:
            k.hklm = true;
            if (LONG e = classes_root(s, &k.id)) return e;
            *out = k;
            return ERROR_SUCCESS;
        case 0x80000001u: k.id = prt::regdb::kRootHKCU; *out = k; return ERROR_SUCCESS;
        case 0x80000002u: k.id = prt::regdb::kRootHKLM; k.hklm = true; *out = k; return ERROR_SUCCESS;
        case 0x80000003u: k.id = prt::regdb::kRootHKU; *out = k; return ERROR_SUCCESS;
        default: break;
    }
    // Only table handles need the lock; the fixed values above never touch the table.
    std::lock_guard<std::mutex> g(g_lock);
    auto it = key_table().find(v);
    if (it == key_table().end() || it->second.gen != prt::regdb::generation()) return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
}

// Resolves h and checks that its key still exists.
LONG resolve_live(Session& s, HKEY h, KeyRef* out) {
    // Another handle can delete the key this handle names; every operation except RegCloseKey goes
    // through here, so such a handle gets ERROR_KEY_DELETED instead of working on a row that is
    // gone.
    if (LONG e = resolve(s, h, out)) return e;
    return prt::regdb::key_exists(s, out->id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The HKLM switch is checked again at write time, so it also blocks handles granted write rights
// before it was set, including the fixed roots that carry every right.
LONG check_write(const KeyRef& k, REGSAM need) {
    if (k.hklm && hklm_read_only()) return ERROR_ACCESS_DENIED;
    if ((k.sam & need) != need) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// The kKeyTag high bits keep these values apart from the fixed values 0x80000000 to 0x80000003,
// which resolve and RegCloseKey test before looking in the table.
HKEY new_handle(const KeyRef& k) {
    std::lock_guard<std::mutex> g(g_lock);
    uintptr_t v = kKeyTag | (g_next++ & 0xFFFFFFu);
    key_table()[v] = k;
    return reinterpret_cast<HKEY>(v);
}

// Turns a possibly null wide string into a view; walk then splits it into path components.
std::u16string_view name_of(LPCWSTR s) { return prt::wview(s); }

// Registry strings handed out by RegGetValueW always end in their terminators.
void terminate_string(DWORD type, std::vector<BYTE>& data) {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return;
    if (data.size() % 2) data.push_back(0);
    size_t chars = data.size() / 2;
    // Reads character i as a little-endian 16-bit unit.
    auto at = [&](size_t i) { return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)); };
    size_t need = type == REG_MULTI_SZ ? 2 : 1;
    size_t have = 0;
    while (have < need && have < chars && at(chars - 1 - have) == 0) ++have;
    if (type == REG_MULTI_SZ && chars == 1 && have == 1) need = 1;  // an empty list
    for (; have < need; ++have) {
        data.push_back(0);
        data.push_back(0);
    }
}

// Little-endian bytes to UTF-16; a trailing odd byte is dropped.
std::u16string u16_of_bytes(const std::vector<BYTE>& data) {
    std::u16string out(data.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return out;
}

std::vector<BYTE> bytes_of_u16(std::u16string_view s) {
    std::vector<BYTE> out(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        out[2 * i] = static_cast<BYTE>(s[i] & 0xFF);
        out[2 * i + 1] = static_cast<BYTE>(s[i] >> 8);
    }
    return out;
}

// Asks for the needed size first, then fills. ExpandEnvironmentStringsW counts the terminator in
// its result, so dst keeps it and the REG_SZ result stays terminated. A zero result or a size that
// grew between the two calls hands back the data unexpanded.
std::vector<BYTE> expand(const std::vector<BYTE>& data) {
    // A weak symbol: null when the environment functions are not linked, and then values come back
    // unexpanded.
    if (!ExpandEnvironmentStringsW) return data;
    std::u16string src = u16_of_bytes(data);
    // The call needs a terminated source, and stored data may lack its terminator.
    if (src.empty() || src.back() != u'\0') src.push_back(u'\0');
    DWORD n = ExpandEnvironmentStringsW(src.c_str(), nullptr, 0);
    if (n == 0) return data;
    std::u16string dst(n, u'\0');
    DWORD m = ExpandEnvironmentStringsW(src.c_str(), dst.data(), n);
    if (m == 0 || m > n) return data;
    dst.resize(m);
    return bytes_of_u16(dst);
}

bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// ANSI code page conversions for the A forms; UTF-8 until the text area is linked in.
std::u16string acp_to_utf16(std::string_view s) {
    if (s.empty()) return {};
    if (MultiByteToWideChar) {
        int n = MultiByteToWideChar(0, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
        if (n > 0) {
            std::u16string out(static_cast<size_t>(n), u'\0');
            MultiByteToWideChar(0, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
            return out;
        }
    }
    return prt::to_utf16(s);
}

// Same two-pass pattern in the other direction, falling back to UTF-8.
std::string utf16_to_acp(std::u16string_view s) {
    if (s.empty()) return {};
    if (WideCharToMultiByte) {
        int n = WideCharToMultiByte(0, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            std::string out(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(0, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
            return out;
        }
    }
    return prt::to_utf8(s);
}

}  // namespace

// Opens the path when it exists; only when walk reports a missing component does it need
// KEY_CREATE_SUB_KEY on the base and create the rest in one transaction. Opening an existing key
// therefore needs no write rights on the base.
PRT_EXTERN_C LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                                  const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Session s;
    KeyRef base;
    if (LONG e = resolve_live(s, hKey, &base)) return e;
    std::u16string_view path = name_of(lpSubKey);
    int64_t id = 0;
    LONG e = prt::regdb::walk(s, base.id, path, &id);
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (e == ERROR_FILE_NOT_FOUND) {
        if (LONG w = check_write(base, KEY_CREATE_SUB_KEY)) return w;
        prt::regdb::Tx tx(s);
        if (!tx.ok()) return ERROR_CANTWRITE;
        bool created = false;
        e = prt::regdb::create_path(s, base.id, path, &id, &created);
        if (e != ERROR_SUCCESS) return e;
        if (!tx.commit()) return ERROR_CANTWRITE;
        disposition = REG_CREATED_NEW_KEY;
    } else if (e != ERROR_SUCCESS) {
        return e;
    }
    // The new handle's rights come from samDesired and the HKLM flag alone; the base handle's own
    // rights play no part here.
    KeyRef k{id, base.hklm, 0, prt::regdb::generation()};
    if (LONG g = grant(samDesired, base.hklm, &k.sam)) return g;
    *phkResult = new_handle(k);
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

PRT_EXTERN_C LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    // MAXIMUM_ALLOWED means an existing key always opens; on a read-only HKLM it just comes back
    // without write rights.
    return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, phkResult, nullptr);
}

// Unlike the create form, a missing component fails with walk's ERROR_FILE_NOT_FOUND.
PRT_EXTERN_C LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Session s;
    KeyRef base;
    if (LONG e = resolve_live(s, hKey, &base)) return e;
    int64_t id = 0;
    if (LONG e = prt::regdb::walk(s, base.id, name_of(lpSubKey), &id)) return e;
    KeyRef k{id, base.hklm, 0, prt::regdb::generation()};
    if (LONG g = grant(samDesired, base.hklm, &k.sam)) return g;
    *phkResult = new_handle(k);
    return ERROR_SUCCESS;
}

PRT_EXTERN_C LONG RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (!lpSubKey || !*lpSubKey) {
        // The original hands back the key it was given.
        Session s;
        KeyRef base;
        if (LONG e = resolve_live(s, hKey, &base)) return e;
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

PRT_EXTERN_C LONG RegCloseKey(HKEY hKey) {
    uintptr_t v = reinterpret_cast<uintptr_t>(hKey);
    // The fixed values have no table entry; closing them does nothing and succeeds.
    if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> g(g_lock);
    return key_table().erase(v) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Size protocol: with no buffer it only reports the size; with a buffer that is too small it
// reports the needed size and returns ERROR_MORE_DATA without copying. Data comes back exactly as
// stored, with no terminator added.
PRT_EXTERN_C LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                   LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    auto v = prt::regdb::get_value(s, k.id, name_of(lpValueName));
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v->type;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(v->data.size());
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, v->data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

PRT_EXTERN_C LONG RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                               PVOID pvData, LPDWORD pcbData) {
    // At least one type bit must be asked for. REG_EXPAND_SZ with expansion on is refused unless
    // every type is allowed, because expansion turns the value into REG_SZ before the type filter
    // runs.
    if ((pvData && !pcbData) || (dwFlags & RRF_RT_ANY) == 0) return ERROR_INVALID_PARAMETER;
    if ((dwFlags & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND) && (dwFlags & RRF_RT_ANY) != RRF_RT_ANY)
        return ERROR_INVALID_PARAMETER;
    DWORD in_size = pcbData ? *pcbData : 0;
    // With RRF_ZEROONFAILURE, every error, ERROR_MORE_DATA included, zeroes the caller's buffer to
    // the size it gave.
    auto fail = [&](LONG e) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData && in_size) std::memset(pvData, 0, in_size);
        return e;
    };
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hkey, &k)) return fail(e);
    int64_t id = k.id;
    if (lpSubKey && *lpSubKey) {
        if (LONG e = prt::regdb::walk(s, k.id, name_of(lpSubKey), &id)) return fail(e);
    }
    auto v = prt::regdb::get_value(s, id, name_of(lpValue));
    if (!v) return fail(ERROR_FILE_NOT_FOUND);
    DWORD type = v->type;
    std::vector<BYTE> data = std::move(v->data);
    // Expansion happens before the filter, so an expanded value is checked and reported as REG_SZ.
    if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
        data = expand(data);
        type = REG_SZ;
    }
    DWORD allowed = dwFlags & RRF_RT_ANY;
    DWORD bit = 0;
    switch (type) {
        case REG_NONE: bit = RRF_RT_REG_NONE; break;
        case REG_SZ: bit = RRF_RT_REG_SZ; break;
        case REG_EXPAND_SZ: bit = RRF_RT_REG_EXPAND_SZ; break;
        case REG_BINARY: bit = RRF_RT_REG_BINARY; break;
        case REG_DWORD: bit = RRF_RT_REG_DWORD; break;
        case REG_MULTI_SZ: bit = RRF_RT_REG_MULTI_SZ; break;
        case REG_QWORD: bit = RRF_RT_REG_QWORD; break;
        default: bit = 0; break;
    }
    // Example: a REG_DWORD value read with only RRF_RT_REG_SZ gives ERROR_UNSUPPORTED_TYPE.
    // RRF_RT_ANY accepts every type, including unlisted ones whose bit stays 0.
    if (allowed != RRF_RT_ANY && !(allowed & bit)) return fail(ERROR_UNSUPPORTED_TYPE);
    // RRF_RT_DWORD and RRF_RT_QWORD include the binary bit, so a REG_BINARY value gets past the
    // filter; it must then have exactly the 4 or 8 bytes a DWORD or QWORD needs.
    if (type == REG_BINARY && allowed == RRF_RT_DWORD && data.size() != 4) return fail(ERROR_DATATYPE_MISMATCH);
    if (type == REG_BINARY && allowed == RRF_RT_QWORD && data.size() != 8) return fail(ERROR_DATATYPE_MISMATCH);
    if (type == REG_DWORD && data.size() != 4) return fail(ERROR_DATATYPE_MISMATCH);
    if (type == REG_QWORD && data.size() != 8) return fail(ERROR_DATATYPE_MISMATCH);
    // Terminators are added after the checks, so the size reported and copied includes them.
    terminate_string(type, data);
    if (pdwType) *pdwType = type;
    DWORD size = static_cast<DWORD>(data.size());
    if (!pcbData) return ERROR_SUCCESS;
    if (pvData && in_size < size) {
        *pcbData = size;
        return fail(ERROR_MORE_DATA);
    }
    if (pvData && size) std::memcpy(pvData, data.data(), size);
    *pcbData = size;
    return ERROR_SUCCESS;
}

// Names over 16383 characters are refused; the data is stored as given, with no check that its
// size fits dwType.
PRT_EXTERN_C LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData) {
    if (!lpData && cbData) return ERROR_NOACCESS;
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    if (LONG e = check_write(k, KEY_SET_VALUE)) return e;
    std::u16string_view name = name_of(lpValueName);
    if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
    return prt::regdb::set_value(s, k.id, name, dwType, lpData, cbData);
}

PRT_EXTERN_C LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    if (LONG e = check_write(k, KEY_SET_VALUE)) return e;
    return prt::regdb::delete_value(s, k.id, name_of(lpValueName));
}

// Refuses roots (parent 0) and keys that still have subkeys; the key's values go with it through
// delete_tree. The HKLM check comes after the walk, so a missing key reports ERROR_FILE_NOT_FOUND
// even when HKLM is read-only.
PRT_EXTERN_C LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    int64_t id = 0;
    if (LONG e = prt::regdb::walk(s, k.id, name_of(lpSubKey), &id)) return e;
    if (k.hklm && hklm_read_only()) return ERROR_ACCESS_DENIED;
    if (prt::regdb::key_parent(s, id) == 0) return ERROR_ACCESS_DENIED;  // a root
    if (prt::regdb::subkey_count(s, id) > 0) return ERROR_ACCESS_DENIED;
    return prt::regdb::delete_tree(s, id, false);
}

// The view and reserved arguments are ignored; there is only one tree.
PRT_EXTERN_C LONG RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyW(hKey, lpSubKey); }

// With no subkey, or a path that leads back to hKey's own key or to a root, only the contents go
// and the key stays; otherwise the named key goes too. Example: RegDeleteTreeW(k, nullptr) empties
// k, and k remains a valid handle.
PRT_EXTERN_C LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    int64_t id = k.id;
    bool keep_self = !lpSubKey;
    if (lpSubKey) {
        if (LONG e = prt::regdb::walk(s, k.id, name_of(lpSubKey), &id)) return e;
        if (id == k.id || prt::regdb::key_parent(s, id) == 0) keep_self = true;
    }
    if (k.hklm && hklm_read_only()) return ERROR_ACCESS_DENIED;
    return prt::regdb::delete_tree(s, id, keep_self);
}

// Indexes follow subkey_at's folded-name order. *lpcchName must leave room for the terminator: a
// 5-character name needs at least 6, or ERROR_MORE_DATA; on success it is set to 5. Keys have no
// class here, so the class output is always empty.
PRT_EXTERN_C LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                                LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    std::u16string name;
    int64_t mtime = 0;
    if (LONG e = prt::regdb::subkey_at(s, k.id, dwIndex, &name, &mtime)) return e;
    if (*lpcchName <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
    lpName[name.size()] = 0;
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = prt::regdb::to_filetime(mtime);
    return ERROR_SUCCESS;
}

// Indexes follow creation order; past the last value it returns ERROR_NO_MORE_ITEMS. The name
// buffer follows the rule of RegEnumKeyExW, and the data follows the size protocol of
// RegQueryValueExW.
PRT_EXTERN_C LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                                LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    auto v = prt::regdb::value_at(s, k.id, dwIndex);
    if (!v) return ERROR_NO_MORE_ITEMS;
    if (*lpcchValueName <= v->name.size()) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, v->name.data(), v->name.size() * sizeof(WCHAR));
    lpValueName[v->name.size()] = 0;
    *lpcchValueName = static_cast<DWORD>(v->name.size());
    if (lpType) *lpType = v->type;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(v->data.size());
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, v->data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Reads every subkey name and every value to find the maxima, so the cost grows with the key's
// size. The name maxima are UTF-16 character counts without terminators; the data maximum is in
// bytes.
PRT_EXTERN_C LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                   LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                   LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                   LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    auto subs = prt::regdb::subkey_names(s, k.id);
    auto vals = prt::regdb::values(s, k.id);
    size_t max_sub = 0, max_name = 0, max_data = 0;
    for (auto& n : subs) max_sub = std::max(max_sub, n.size());
    for (auto& v : vals) {
        max_name = std::max(max_name, v.name.size());
        max_data = std::max(max_data, v.data.size());
    }
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(subs.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(max_sub);
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(vals.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(max_name);
    if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(max_data);
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = prt::regdb::to_filetime(prt::regdb::key_mtime(s, k.id));
    return ERROR_SUCCESS;
}

PRT_EXTERN_C LONG RegFlushKey(HKEY hKey) {
    // Every change is committed when its call returns.
    Session s;
    KeyRef k;
    // Returns the handle's error when it is invalid or its key was deleted, else ERROR_SUCCESS.
    return resolve_live(s, hKey, &k);
}

// ANSI forms: names and string data go through the ANSI code page.

PRT_EXTERN_C LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    std::u16string sub = acp_to_utf16(prt::view(lpSubKey));
    // A null subkey stays null rather than becoming an empty string, so the W form sees the same
    // argument.
    return RegOpenKeyExW(hKey, lpSubKey ? sub.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

PRT_EXTERN_C LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD dwOptions,
                                  REGSAM samDesired, const SECURITY_ATTRIBUTES* sa, PHKEY phkResult,
                                  LPDWORD lpdwDisposition) {
    std::u16string sub = acp_to_utf16(prt::view(lpSubKey));
    return RegCreateKeyExW(hKey, lpSubKey ? sub.c_str() : nullptr, Reserved, nullptr, dwOptions, samDesired, sa,
                           phkResult, lpdwDisposition);
}

// String types are converted to the ANSI code page before sizing, so the reported size is that of
// the converted text. Example: the stored u"ab\0" (6 bytes) comes back as 3 bytes, because the
// stored terminator converts to one zero byte.
PRT_EXTERN_C LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                   LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    std::u16string name = acp_to_utf16(prt::view(lpValueName));
    Session s;
    KeyRef k;
    if (LONG e = resolve_live(s, hKey, &k)) return e;
    auto v = prt::regdb::get_value(s, k.id, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    std::vector<BYTE> data = std::move(v->data);
    if (is_string_type(v->type)) {
        std::string a = utf16_to_acp(u16_of_bytes(data));
        data.assign(a.begin(), a.end());
    }
    if (lpType) *lpType = v->type;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(data.size());
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Non-string types and null data pass through byte for byte. String data is converted to UTF-16
// first, so cbData counts ANSI bytes and the stored size is twice the character count: "ab\0" with
// cbData 3 is stored as 6 bytes.
PRT_EXTERN_C LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData) {
    if (!lpData && cbData) return ERROR_NOACCESS;
    std::u16string name = acp_to_utf16(prt::view(lpValueName));
    if (!is_string_type(dwType) || !lpData)
        return RegSetValueExW(hKey, name.c_str(), Reserved, dwType, lpData, cbData);
    std::u16string w = acp_to_utf16(std::string_view(reinterpret_cast<const char*>(lpData), cbData));
    std::vector<BYTE> bytes = bytes_of_u16(w);
    return RegSetValueExW(hKey, name.c_str(), Reserved, dwType, bytes.data(), static_cast<DWORD>(bytes.size()));
}
