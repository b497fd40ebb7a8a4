// Printer data: typed values in a tree of keys below each printer, names compared
// case-insensitively. The plain forms work on the key "PrinterDriverData".
#include "common/internal.h"
#include "spooler/spooler_internal.h"

using namespace prt::spooler;
using prt::regdb::Session;

namespace {

// Keeps each printer's data as a tree of keys holding typed values in the regdb store, below the
// root data_root gives for the printer. Reads resolve a key path with find_key and fail when it
// does not exist, while SetPrinterDataExW creates missing keys inside a transaction. Setting and
// deleting need can_admin on the handle. The plain calls GetPrinterDataW, SetPrinterDataW and
// EnumPrinterDataW all use kDriverData as their key. Each call returns an error code, with
// ERROR_MORE_DATA and the needed size when a caller's buffer is too small.
constexpr const char16_t* kDriverData = u"PrinterDriverData";

// The key path below the printer's data root; ERROR_FILE_NOT_FOUND when it is missing.
DWORD find_key(Session& s, const PrinterObj& p, std::u16string_view path, int64_t* id) {
    // A printer without a data root (root <= 0) is treated as a bad handle.
    int64_t root = data_root(s, p.printer);
    if (root <= 0) return ERROR_INVALID_HANDLE;
    LONG e = prt::regdb::walk(s, root, path, id);
    // ERROR_KEY_DELETED becomes ERROR_INVALID_HANDLE; other codes, ERROR_FILE_NOT_FOUND included,
    // pass through, and 0 means id holds the key.
    return e == ERROR_KEY_DELETED ? ERROR_INVALID_HANDLE : static_cast<DWORD>(e);
}

// Null and empty key names are refused by every call that uses this check.
bool bad_key_name(LPCWSTR key) { return !key || !*key; }

}  // namespace

PRT_EXTERN_C DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                                     LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
    auto p = printer_of(hPrinter);
    if (!p) return ERROR_INVALID_HANDLE;
    if (bad_key_name(pKeyName) || !pcbNeeded) return ERROR_INVALID_PARAMETER;
    Session s;
    int64_t key = 0;
    if (DWORD e = find_key(s, *p, prt::wview(pKeyName), &key)) return e;
    auto v = prt::regdb::get_value(s, key, prt::wview(pValueName));
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Type and needed size are reported even when the buffer turns out too small.
    if (pType) *pType = v->type;
    DWORD size = static_cast<DWORD>(v->data.size());
    *pcbNeeded = size;
    // The size check precedes the pointer check, so a query with nSize 0 and null pData gets
    // ERROR_MORE_DATA and the size, while a zero-length value succeeds with null pData.
    if (nSize < size) return ERROR_MORE_DATA;
    if (size && !pData) return ERROR_INVALID_PARAMETER;
    if (size) std::memcpy(pData, v->data.data(), size);
    return ERROR_SUCCESS;
}

PRT_EXTERN_C DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                                     LPBYTE pData, DWORD cbData) {
    auto p = printer_of(hPrinter);
    if (!p) return ERROR_INVALID_HANDLE;
    if (bad_key_name(pKeyName) || (!pData && cbData)) return ERROR_INVALID_PARAMETER;
    // Writing needs admin rights on the handle, checked before any database work.
    if (!can_admin(*p)) return ERROR_ACCESS_DENIED;
    Session s;
    int64_t root = data_root(s, p->printer);
    if (root <= 0) return ERROR_INVALID_HANDLE;
    // create_path and set_value share one transaction and every failure returns before commit, so
    // a new key path is committed only together with its value.
    prt::regdb::Tx tx(s);
    if (!tx.ok()) return ERROR_CANTWRITE;
    int64_t key = 0;
    if (LONG e = prt::regdb::create_path(s, root, prt::wview(pKeyName), &key, nullptr)) return static_cast<DWORD>(e);
    if (LONG e = prt::regdb::set_value(s, key, prt::wview(pValueName), Type, pData, cbData))
        return static_cast<DWORD>(e);
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

PRT_EXTERN_C DWORD GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                   LPDWORD pcbNeeded) {
    return GetPrinterDataExW(hPrinter, kDriverData, pValueName, pType, pData, nSize, pcbNeeded);
}

PRT_EXTERN_C DWORD SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    return SetPrinterDataExW(hPrinter, kDriverData, pValueName, Type, pData, cbData);
}

PRT_EXTERN_C DWORD EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues, DWORD cbEnumValues,
                                      LPDWORD pcbEnumValues, LPDWORD pnEnumValues) {
    auto p = printer_of(hPrinter);
    if (!p) return ERROR_INVALID_HANDLE;
    // The value count is zeroed after these checks and set only on success.
    if (bad_key_name(pKeyName) || !pcbEnumValues || !pnEnumValues) return ERROR_INVALID_PARAMETER;
    *pnEnumValues = 0;
    Session s;
    int64_t key = 0;
    if (DWORD e = find_key(s, *p, prt::wview(pKeyName), &key)) return e;
    auto vals = prt::regdb::values(s, key);
    constexpr size_t rec = sizeof(PRINTER_ENUM_VALUESW);
    // Each value gets a fixed PRINTER_ENUM_VALUESW record with name and data in the packed part,
    // data at 8-byte alignment; cbValueName counts the terminator, e.g. 'Color' gives 12 bytes.
    bool ok = pack_into(rec * vals.size(), pEnumValues, cbEnumValues, pcbEnumValues, [&](Pack& pk, BYTE* area) {
        for (size_t i = 0; i < vals.size(); ++i) {
            auto* e = reinterpret_cast<PRINTER_ENUM_VALUESW*>(area + i * rec);
            e->pValueName = pk.str(vals[i].name);
            e->cbValueName = static_cast<DWORD>((vals[i].name.size() + 1) * sizeof(WCHAR));
            e->dwType = vals[i].type;
            e->pData = pk.bytes(vals[i].data.data(), vals[i].data.size(), 8);
            e->cbData = static_cast<DWORD>(vals[i].data.size());
        }
    });
    // Any packing failure is reported as ERROR_MORE_DATA.
    if (!ok) return ERROR_MORE_DATA;
    *pnEnumValues = static_cast<DWORD>(vals.size());
    return ERROR_SUCCESS;
}

PRT_EXTERN_C DWORD EnumPrinterKeyW(HANDLE hPrinter, LPCWSTR pKeyName, LPWSTR pSubkey, DWORD cbSubkey,
                                   LPDWORD pcbSubkey) {
    auto p = printer_of(hPrinter);
    if (!p) return ERROR_INVALID_HANDLE;
    // Unlike the other calls, an empty key name is accepted here; only null is refused.
    if (!pKeyName || !pcbSubkey) return ERROR_INVALID_PARAMETER;
    Session s;
    int64_t key = 0;
    if (DWORD e = find_key(s, *p, prt::wview(pKeyName), &key)) return e;
    auto names = prt::regdb::subkey_names(s, key);
    // There is no fixed record part; pk.multi packs all subkey names into the caller's buffer.
    bool ok = pack_into(0, reinterpret_cast<LPBYTE>(pSubkey), cbSubkey, pcbSubkey,
                        [&](Pack& pk, BYTE*) { pk.multi(names); });
    return ok ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

PRT_EXTERN_C DWORD DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
    auto p = printer_of(hPrinter);
    if (!p) return ERROR_INVALID_HANDLE;
    if (bad_key_name(pKeyName)) return ERROR_INVALID_PARAMETER;
    if (!can_admin(*p)) return ERROR_ACCESS_DENIED;
    Session s;
    int64_t key = 0;
    if (DWORD e = find_key(s, *p, prt::wview(pKeyName), &key)) return e;
    return static_cast<DWORD>(prt::regdb::delete_value(s, key, prt::wview(pValueName)));
}

PRT_EXTERN_C DWORD DeletePrinterKeyW(HANDLE hPrinter, LPCWSTR pKeyName) {
    auto p = printer_of(hPrinter);
    if (!p) return ERROR_INVALID_HANDLE;
    if (bad_key_name(pKeyName)) return ERROR_INVALID_PARAMETER;
    if (!can_admin(*p)) return ERROR_ACCESS_DENIED;
    Session s;
    int64_t key = 0;
    if (DWORD e = find_key(s, *p, prt::wview(pKeyName), &key)) return e;
    return static_cast<DWORD>(prt::regdb::delete_tree(s, key, false));
}

PRT_EXTERN_C DWORD EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                                    LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                                    LPDWORD pcbData) {
    auto p = printer_of(hPrinter);
    if (!p) return ERROR_INVALID_HANDLE;
    if (!pcbValueName || !pcbData) return ERROR_INVALID_PARAMETER;
    Session s;
    int64_t key = 0;
    DWORD e = find_key(s, *p, kDriverData, &key);
    // A missing PrinterDriverData key reads as an empty list rather than an error.
    if (e == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_ITEMS;
    if (e) return e;
    // With both sizes 0 the call only reports the largest name and data sizes over all values,
    // e.g. values 'A' with 4 bytes and 'Long' with 2 give 10 and 4; an index past the end still
    // gives ERROR_NO_MORE_ITEMS.
    if (cbValueName == 0 && cbData == 0) {
        // The sizes that hold any value of the key.
        auto vals = prt::regdb::values(s, key);
        if (dwIndex >= vals.size()) return ERROR_NO_MORE_ITEMS;
        size_t max_name = 0, max_data = 0;
        for (auto& v : vals) {
            max_name = std::max(max_name, (v.name.size() + 1) * sizeof(WCHAR));
            max_data = std::max(max_data, v.data.size());
        }
        *pcbValueName = static_cast<DWORD>(max_name);
        *pcbData = static_cast<DWORD>(max_data);
        return ERROR_SUCCESS;
    }
    // Otherwise the call fetches only the value at dwIndex, in the order value_at uses.
    auto v = prt::regdb::value_at(s, key, dwIndex);
    if (!v) return ERROR_NO_MORE_ITEMS;
    DWORD name_bytes = static_cast<DWORD>((v->name.size() + 1) * sizeof(WCHAR));
    DWORD data_bytes = static_cast<DWORD>(v->data.size());
    *pcbValueName = name_bytes;
    *pcbData = data_bytes;
    // Both needed sizes are set before this check, so a call with buffers too small still learns
    // what to pass next.
    if (cbValueName < name_bytes || cbData < data_bytes) return ERROR_MORE_DATA;
    if (!pValueName || (data_bytes && !pData)) return ERROR_INVALID_PARAMETER;
    // The name is copied with its terminating null, which name_bytes includes.
    std::memcpy(pValueName, v->name.c_str(), name_bytes);
    if (data_bytes) std::memcpy(pData, v->data.data(), data_bytes);
    if (pType) *pType = v->type;
    return ERROR_SUCCESS;
}
