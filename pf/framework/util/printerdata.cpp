/*
 * Reads and writes a printer's driver data values and fetches spooler structures for a printer
 * handle. The value helpers build their key from the driver data key plus an optional subkey.
 * Readers probe a value's type and size first, then read into a buffer of that size, and the
 * setters map each C++ type to a registry type. CDriverInfo, CPrinterInfo and CJobQuery own a byte
 * buffer filled by the two-call spooler pattern: ask for the needed size, allocate, then fetch
 * again. GetDriverName, FindDependentFile and GetPrinterId build on these, and GetPrinterId
 * persists a generated id under PRNID so later calls return the same text.
 */
#include "util/printerdata.h"

#include <cstdio>

#include "util/utilities.h"
#include "win/registry.h"
#include "win/spooler.h"
#include "win/system.h"

namespace Kwpf {

namespace {

// An empty subKey yields the driver data key itself; otherwise a backslash joins the two, e.g.
// subKey u"Fonts" gives the base key followed by \Fonts.
std::u16string DataKey(const std::u16string& subKey) {
    std::u16string key = kPrinterDriverDataKey;
    if (!subKey.empty()) key += u"\\" + subKey;
    return key;
}

// Size of a value, or false when it is missing.
bool QueryValue(HANDLE printer, const std::u16string& key, const WCHAR* name, DWORD* type, DWORD* size) {
    DWORD needed = 0;
    DWORD t = 0;
    // Probing with a null buffer and size 0 makes the spooler report the byte count in needed.
    // ERROR_MORE_DATA is the expected answer for a value that exists, so it counts as found just
    // like success.
    DWORD rc = GetPrinterDataExW(printer, key.c_str(), name, &t, nullptr, 0, &needed);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return false;
    *type = t;
    *size = needed;
    return true;
}

// Writes under the same key that DataKey builds for the readers. The const cast only satisfies the
// API's non-const byte pointer, and success means ERROR_SUCCESS.
bool SetValue(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD type, const void* data,
              DWORD size) {
    return SetPrinterDataExW(printer, DataKey(subKey).c_str(), name.c_str(), type,
                             static_cast<LPBYTE>(const_cast<void*>(data)), size) == ERROR_SUCCESS;
}

}  // namespace

// Fetches the printer's driver structure at the given level in two calls: the first call, with no
// buffer, reports the size, and a zero size leaves the object without a buffer. If the second call
// fails, the buffer is freed and reset to null, so no partly filled data is exposed.
CDriverInfo::CDriverInfo(HANDLE printer, DWORD level) {
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, level, nullptr, 0, &needed);
    if (needed == 0) return;
    buffer_ = new BYTE[needed];
    if (!GetPrinterDriverW(printer, nullptr, level, buffer_, needed, &needed)) {
        delete[] buffer_;
        buffer_ = nullptr;
    }
}

CDriverInfo::~CDriverInfo() { delete[] buffer_; }

CPrinterInfo::~CPrinterInfo() { delete[] buffer; }

// Drops any earlier result first, so calling Load again refreshes the data. Returns true only when
// the second GetPrinterW call filled the new buffer.
bool CPrinterInfo::Load() {
    delete[] buffer;
    buffer = nullptr;
    DWORD needed = 0;
    GetPrinterW(printer, level, nullptr, 0, &needed);
    if (needed == 0) return false;
    buffer = new BYTE[needed];
    if (!GetPrinterW(printer, level, buffer, needed, &needed)) {
        delete[] buffer;
        buffer = nullptr;
    }
    return buffer != nullptr;
}

CJobQuery::~CJobQuery() { delete[] buffer; }

// Follows the same drop, measure and fetch sequence as CPrinterInfo::Load, but for the job named
// by jobId.
bool CJobQuery::Load() {
    delete[] buffer;
    buffer = nullptr;
    DWORD needed = 0;
    GetJobW(printer, jobId, level, nullptr, 0, &needed);
    if (needed == 0) return false;
    buffer = new BYTE[needed];
    if (!GetJobW(printer, jobId, level, buffer, needed, &needed)) {
        delete[] buffer;
        buffer = nullptr;
    }
    return buffer != nullptr;
}

bool GetPrinterDataString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::u16string* out) {
    std::u16string key = DataKey(subKey);
    DWORD type = 0, size = 0;
    // Only REG_SZ values with a non-zero byte size are read. A missing value, another type or
    // empty data returns false and leaves out untouched.
    if (!QueryValue(printer, key, name.c_str(), &type, &size) || type != REG_SZ || size == 0) return false;
    // Two extra zero bytes, so a value stored without its terminator still ends.
    WCHAR stackBuffer[1024];
    std::vector<WCHAR> heap;
    WCHAR* buffer = stackBuffer;
    size_t units = sizeof stackBuffer / sizeof(WCHAR);
    // The stack buffer serves values up to 2046 bytes. Larger ones get a zeroed heap buffer of
    // (size + 4) / 2 units, e.g. size 3000 gives 1502 units (3004 bytes), so at least two zero
    // bytes follow the data.
    if (size + 2 > sizeof stackBuffer) {
        units = (static_cast<size_t>(size) + 3 + 1) / 2;
        heap.assign(units, 0);
        buffer = heap.data();
    } else {
        for (auto& c : stackBuffer) c = 0;
    }
    DWORD needed = 0;
    // Only size bytes are requested, so the zeroed tail beyond them is never overwritten and
    // terminates the string.
    if (GetPrinterDataExW(printer, key.c_str(), name.c_str(), &type, reinterpret_cast<LPBYTE>(buffer), size,
                          &needed) != ERROR_SUCCESS)
        return false;
    // The length stops at the first zero unit or at the buffer's end, so an embedded zero cuts the
    // text short.
    size_t length = 0;
    while (length < units && buffer[length]) ++length;
    if (out) out->assign(buffer, length);
    return true;
}

// Reads into a four-byte local without checking the value's type. A larger value makes the call
// fail, and out is written only on success.
bool GetPrinterDataDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD* out) {
    DWORD value = 0, type = 0, needed = 0;
    if (GetPrinterDataExW(printer, DataKey(subKey).c_str(), name.c_str(), &type, reinterpret_cast<LPBYTE>(&value),
                          sizeof value, &needed) != ERROR_SUCCESS)
        return false;
    if (out) *out = value;
    return true;
}

// Two-step size protocol: pass a *size smaller than the value to get the needed byte count back in
// *size together with false, then call again with a buffer of that size. Only REG_BINARY values
// that hold data are read.
bool GetPrinterDataBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD* size,
                          BYTE* buffer) {
    if (!size) return false;
    std::u16string key = DataKey(subKey);
    DWORD type = 0, needed = 0;
    if (!QueryValue(printer, key, name.c_str(), &type, &needed) || type != REG_BINARY || needed == 0) return false;
    if (*size < needed) {
        *size = needed;
        return false;
    }
    // A large enough size with a null buffer fails without changing *size.
    if (!buffer) return false;
    DWORD got = 0;
    return GetPrinterDataExW(printer, key.c_str(), name.c_str(), &type, buffer, *size, &got) == ERROR_SUCCESS;
}

bool SetPrinterDataString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          const std::u16string& value) {
    // The byte count includes the terminator, e.g. u"abc" stores 8 bytes.
    return SetValue(printer, subKey, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2));
}

bool SetPrinterDataMultiString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                               const std::vector<std::u16string>& values) {
    // total counts UTF-16 units: each string plus its terminator, plus one unit for the list's
    // closing zero. For example, {u"ab", u"c"} gives 6 units (a, b, 0, c, 0, 0) and 12 bytes, and
    // an empty list stores a single zero unit.
    size_t total = 1;
    for (const auto& v : values) total += v.size() + 1;
    std::vector<WCHAR> buffer(total, 0);
    size_t at = 0;
    for (const auto& v : values) {
        if (at + v.size() + 1 > total - 1) continue;  // keeps room for the closing terminator
        for (WCHAR c : v) buffer[at++] = c;
        buffer[at++] = 0;
    }
    buffer[total - 1] = 0;
    return SetValue(printer, subKey, name, REG_MULTI_SZ, buffer.data(), static_cast<DWORD>(total * 2));
}

bool SetPrinterDataDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD value) {
    return SetValue(printer, subKey, name, REG_DWORD, &value, sizeof value);
}

bool SetPrinterDataBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::vector<BYTE> bytes) {
    // An empty vector still hands the API a valid pointer, together with a byte count of 0.
    BYTE none = 0;
    return SetValue(printer, subKey, name, REG_BINARY, bytes.empty() ? &none : bytes.data(),
                    static_cast<DWORD>(bytes.size()));
}

// Reads only from the driver data key with no subkey and accepts any type. The size probe must
// answer ERROR_MORE_DATA. The caller owns the returned buffer and frees it with delete[], and
// *size receives its byte count.
BYTE* GetPrinterDataAlloc(HANDLE printer, const WCHAR* name, DWORD* size) {
    if (!name) return nullptr;
    DWORD type = 0, needed = 0;
    if (GetPrinterDataExW(printer, kPrinterDriverDataKey, name, &type, nullptr, 0, &needed) != ERROR_MORE_DATA ||
        needed == 0)
        return nullptr;
    BYTE* buffer = new BYTE[needed];
    DWORD got = 0;
    if (GetPrinterDataExW(printer, kPrinterDriverDataKey, name, &type, buffer, needed, &got) != ERROR_SUCCESS) {
        delete[] buffer;
        return nullptr;
    }
    if (size) *size = needed;
    return buffer;
}

bool SetPrinterDataBytes(HANDLE printer, const WCHAR* name, const BYTE* bytes, DWORD size) {
    // Null or empty data is rejected instead of being stored as a zero-length value.
    if (!name || !bytes || size == 0) return false;
    return SetPrinterDataExW(printer, kPrinterDriverDataKey, name, REG_BINARY, const_cast<BYTE*>(bytes), size) ==
           ERROR_SUCCESS;
}

std::u16string GetDriverName(HANDLE printer) {
    // Uses level 1 driver info, and returns an empty string when the structure or its name is
    // absent.
    CDriverInfo1 info(printer);
    auto* d = reinterpret_cast<DRIVER_INFO_1W*>(info.GetBuffer());
    return d && d->pName ? std::u16string(d->pName) : std::u16string();
}

// Walks the driver's dependent-file list, a run of zero-terminated names ended by an empty one.
// Returns the first name whose text from the last dot matches extension, ignoring ASCII case, so
// extension must include the dot, e.g. u".ini".
std::u16string FindDependentFile(HANDLE printer, const std::u16string& extension) {
    CDriverInfo3 info(printer);
    auto* d = reinterpret_cast<DRIVER_INFO_3W*>(info.GetBuffer());
    if (!d || !d->pDependentFiles) return {};
    for (const WCHAR* p = d->pDependentFiles; *p; p = NextMultiSzString(p)) {
        std::u16string file = p;
        size_t dot = file.rfind(u'.');
        if (dot != std::u16string::npos && CompareTextNoCaseW(file.c_str() + dot, extension.c_str()) == 0) return file;
    }
    return {};
}

// Returns the stored PRNID value when one exists; otherwise it generates a new id, stores it and
// returns it, so later calls see the same id.
bool GetPrinterId(HANDLE printer, std::u16string* out) {
    std::u16string id;
    if (GetPrinterDataString(printer, u"", u"PRNID", &id)) {
        if (out) *out = id;
        return true;
    }
    UUID uuid{};
    if (UuidCreate(&uuid) != RPC_S_OK) return false;
    char text[40];
    // Standard UUID text layout in lowercase hex: 36 characters, which fit the 40-byte buffer
    // together with the terminator.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid.Data1, uuid.Data2,
                  uuid.Data3, uuid.Data4[0], uuid.Data4[1], uuid.Data4[2], uuid.Data4[3], uuid.Data4[4], uuid.Data4[5],
                  uuid.Data4[6], uuid.Data4[7]);
    id = GetDriverName(printer) + u":";
    for (const char* c = text; *c; ++c) id.push_back(static_cast<char16_t>(*c));
    // If storing fails, no id is handed out, so a caller never holds an id that the next call
    // would not find.
    if (!SetPrinterDataString(printer, u"", u"PRNID", id)) return false;
    if (out) *out = id;
    return true;
}

bool GetLogonUserName(std::u16string* out) {
    // Room for 256 characters plus the terminator. size is counted in characters, and GetUserNameW
    // fails when the name does not fit.
    WCHAR name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) return false;
    if (out) *out = name;
    return true;
}

}  // namespace Kwpf
