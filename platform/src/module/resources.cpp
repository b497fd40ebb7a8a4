// Resource lookups, string tables and version resources over the module table.
#include <algorithm>
#include <cstring>

#include "common/internal.h"
#include "module/acp.h"
#include "module/module_internal.h"
#include "win/module.h"

using namespace prt;

namespace {

// Both FindResource variants end up here. A language of -1 asks the container for its default
// choice. On success, the HRSRC handed back is the container's own entry address, which
// LoadResource and SizeofResource later turn back into an entry through entry_of.
HRSRC find(HMODULE h, LPCWSTR type, LPCWSTR name, int language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // container_of requires the caller to hold table_mutex, and the lookup stays under the same
    // lock. The mutex is recursive, so version_block can call in while it already holds it.
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    DWORD err = 0;
    auto c = mod::container_of(h, err);
    if (!c) {
        SetLastError(err);
        return nullptr;
    }
    const res::Entry* e = c->find(res::ResId::from_arg(type), res::ResId::from_arg(name), language, err);
    if (!e) {
        SetLastError(err);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<res::Entry*>(e));
}

// The entry behind hResInfo, checked against the module's own table.
const res::Entry* entry_of(HMODULE h, HRSRC r) {
    // No lock is taken here; LoadResource and SizeofResource hold table_mutex before calling. A
    // handle is accepted only if the module's own container owns it, so a handle found in another
    // module fails with ERROR_INVALID_HANDLE.
    DWORD err = 0;
    auto c = mod::container_of(h, err);
    if (!c || !r || !c->owns(r)) return nullptr;
    return reinterpret_cast<const res::Entry*>(r);
}

// Fetches string id; found_block tells whether the table block exists.
bool string_of(HINSTANCE h, UINT id, const WCHAR** text, size_t* len, bool* found_block) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    DWORD err = 0;
    *found_block = false;
    auto c = mod::container_of(h, err);
    if (!c) {
        SetLastError(err);
        return false;
    }
    if (c->load_string(id, text, len, err)) {
        *found_block = true;
        return true;
    }
    *found_block = err == ERROR_SUCCESS;
    if (!*found_block) SetLastError(err);
    return false;
}

}  // namespace

// The public parameter order is name then type, while find takes type first, so the two are
// swapped here.
PRT_EXTERN_C HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return find(hModule, lpType, lpName, -1);
}

PRT_EXTERN_C HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    // The neutral language asks for the default choice.
    return find(hModule, lpType, lpName, wLanguage == 0 ? -1 : wLanguage);
}

PRT_EXTERN_C HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    const res::Entry* e = entry_of(hModule, hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle is the entry's data pointer itself, which is why LockResource just returns its
    // argument and FreeResource has nothing to release.
    return const_cast<BYTE*>(e->data);
}

PRT_EXTERN_C LPVOID LockResource(HGLOBAL hResData) { return hResData; }

PRT_EXTERN_C DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    const res::Entry* e = entry_of(hModule, hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return e->size;
}

PRT_EXTERN_C BOOL FreeResource(HGLOBAL) { return FALSE; }

PRT_EXTERN_C int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = nullptr;
    size_t len = 0;
    bool block = false;
    bool ok = string_of(hInstance, uID, &text, &len, &block);
    // With a size of 0, the buffer receives a pointer to the table's own text instead of a copy,
    // and the full length in characters is returned.
    if (cchBufferMax == 0) {
        if (!ok) return 0;
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return static_cast<int>(len);
    }
    if (!ok) {
        if (block) lpBuffer[0] = 0;
        return 0;
    }
    // One slot is kept for the terminator. For example, a 20-character string with cchBufferMax 8
    // copies 7 characters, puts 0 at index 7 and returns 7.
    size_t n = std::min(len, static_cast<size_t>(cchBufferMax - 1));
    std::memcpy(lpBuffer, text, n * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}

PRT_EXTERN_C int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    // The ANSI form has no pointer-returning mode, so a size of 0 is rejected.
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = nullptr;
    size_t len = 0;
    bool block = false;
    if (!string_of(hInstance, uID, &text, &len, &block)) {
        if (block) lpBuffer[0] = 0;
        return 0;
    }
    // The text is converted to the ANSI code page before truncation, so the limit and the returned
    // count are in bytes, not characters.
    std::string narrow = mod::to_acp(std::u16string_view(text, len));
    size_t count = std::min(narrow.size(), static_cast<size_t>(cchBufferMax - 1));
    std::memcpy(lpBuffer, narrow.data(), count);
    lpBuffer[count] = 0;
    return static_cast<int>(count);
}

PRT_EXTERN_C BOOL EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc, LONG_PTR lParam) {
    if (!lpType || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    DWORD err = 0;
    auto c = mod::container_of(hModule, err);
    if (!c) {
        SetLastError(err);
        return FALSE;
    }
    res::ResId type = res::ResId::from_arg(lpType);
    std::vector<const res::Entry*> names;
    for (const auto& e : c->entries()) {
        if (!(e.type == type)) continue;
        // The same name can occur once per language. Keeping only the first occurrence means each
        // name is reported once.
        bool dup = std::any_of(names.begin(), names.end(), [&](const res::Entry* o) { return o->name == e.name; });
        if (!dup) names.push_back(&e);
    }
    if (names.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    // String names sort before numeric ids. Strings are ordered by their text and ids ascend.
    std::stable_sort(names.begin(), names.end(), [](const res::Entry* a, const res::Entry* b) {
        if (a->name.is_id != b->name.is_id) return !a->name.is_id;
        return a->name.is_id ? a->name.id < b->name.id : a->name.name < b->name.name;
    });
    for (const res::Entry* e : names) {
        // Numeric names reach the callback as MAKEINTRESOURCEW values. String names point into the
        // entry's name_text while the lock is held.
        LPWSTR name = e->name.is_id ? MAKEINTRESOURCEW(e->name.id) : const_cast<LPWSTR>(e->name_text.c_str());
        if (!lpEnumFunc(hModule, lpType, name, lParam)) {
            // A callback that returns FALSE stops the walk, and this is reported as failure with
            // ERROR_RESOURCE_ENUM_USER_STOP.
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

// ---- version resources ----

namespace {

// The VS_VERSIONINFO resource of a file, copied out; false with the last error set.
bool version_block(LPCWSTR file, std::vector<uint8_t>& out) {
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    HMODULE h = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!h) {
        DWORD e = GetLastError();
        // Callers of the version functions see a missing file as ERROR_FILE_NOT_FOUND rather than
        // the loader's module error.
        SetLastError(e == ERROR_MOD_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e);
        return false;
    }
    bool ok = false;
    {
        // FindResourceW, LoadResource and SizeofResource each lock again. Holding the recursive
        // lock across all three keeps the entry the same between finding it and copying it out.
        std::lock_guard<std::recursive_mutex> lk(prt::mod::table_mutex());
        HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(1), RT_VERSION);
        if (r) {
            const BYTE* p = static_cast<const BYTE*>(LoadResource(h, r));
            DWORD n = SizeofResource(h, r);
            if (p) {
                out.assign(p, p + n);
                ok = true;
            }
        } else {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        }
    }
    // The error is saved so that FreeLibrary cannot overwrite the reason for a failure.
    DWORD e = GetLastError();
    FreeLibrary(h);
    SetLastError(e);
    return ok;
}

}  // namespace

PRT_EXTERN_C DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    std::vector<uint8_t> block;
    if (!version_block(lptstrFilename, block)) return 0;
    // Six bytes are the three 16-bit header words of a VS_VERSIONINFO block: the length, the value
    // length and the type.
    if (block.size() < 6) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return static_cast<DWORD>(block.size());
}

PRT_EXTERN_C BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lpData || dwLen == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> block;
    if (!version_block(lptstrFilename, block)) return FALSE;
    if (block.size() < 6) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    size_t n = std::min<size_t>(block.size(), dwLen);
    std::memcpy(lpData, block.data(), n);
    // VerQueryValueW trusts the root length: keep it within what was copied.
    if (n >= 2) {
        auto* b = static_cast<uint8_t*>(lpData);
        // The root length is the little-endian word at offset 0. For example, a 900-byte block
        // copied into dwLen 512 has root 900, which is rewritten as 512 (bytes 0x00, 0x02).
        size_t root = b[0] | (b[1] << 8);
        if (root > n) {
            b[0] = static_cast<uint8_t>(n);
            b[1] = static_cast<uint8_t>(n >> 8);
        }
    }
    return TRUE;
}

PRT_EXTERN_C BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) return FALSE;
    const auto* b = static_cast<const uint8_t*>(pBlock);
    // The query is bounded by the root length, which GetFileVersionInfoW keeps no larger than the
    // copied data.
    size_t root = b[0] | (b[1] << 8);
    const void* out = nullptr;
    UINT len = 0;
    if (!res::version_query(b, root, lpSubBlock, &out, &len)) {
        *lplpBuffer = nullptr;
        if (puLen) *puLen = 0;
        return FALSE;
    }
    // The root asked for without fixed information is a failure, as there is nothing to point at.
    if (len == 0 && std::u16string_view(lpSubBlock).find_first_not_of(u'\\') == std::u16string_view::npos) {
        *lplpBuffer = nullptr;
        if (puLen) *puLen = 0;
        return FALSE;
    }
    *lplpBuffer = const_cast<void*>(out);
    if (puLen) *puLen = len;
    return TRUE;
}
