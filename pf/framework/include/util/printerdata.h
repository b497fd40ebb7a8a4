// Spooler helpers: printer data under "PrinterDriverData", holders for driver, printer and job
// queries, the printer's identity "PRNID" and the logged-on user's name.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

inline constexpr const char16_t* kPrinterDriverDataKey = u"PrinterDriverData";

// One result buffer of the spooler's driver query; null when the query failed.
class CDriverInfo {
public:
    CDriverInfo(const CDriverInfo&) = delete;
    CDriverInfo& operator=(const CDriverInfo&) = delete;
    virtual ~CDriverInfo();

protected:
    CDriverInfo(HANDLE printer, DWORD level);
    BYTE* buffer_ = nullptr;
};

class CDriverInfo1 : public CDriverInfo {
public:
    explicit CDriverInfo1(HANDLE printer) : CDriverInfo(printer, 1) {}
    virtual BYTE* GetBuffer() const { return buffer_; }
};

class CDriverInfo3 : public CDriverInfo {
public:
    explicit CDriverInfo3(HANDLE printer) : CDriverInfo(printer, 3) {}
    virtual BYTE* GetBuffer() const { return buffer_; }
};

// Holders the caller fills; Load asks the spooler at the record's level.
struct CPrinterInfo {
    CPrinterInfo() = default;
    CPrinterInfo(const CPrinterInfo&) = delete;
    CPrinterInfo& operator=(const CPrinterInfo&) = delete;
    ~CPrinterInfo();
    bool Load();
    BYTE* buffer = nullptr;
    HANDLE printer = nullptr;
    DWORD level = 0;
};

struct CJobQuery {
    CJobQuery() = default;
    CJobQuery(const CJobQuery&) = delete;
    CJobQuery& operator=(const CJobQuery&) = delete;
    ~CJobQuery();
    bool Load();
    BYTE* buffer = nullptr;
    HANDLE printer = nullptr;
    DWORD jobId = 0;
    DWORD level = 0;
};

// A level-5 printer holder without a buffer yet.
struct PrinterInfoReader : CPrinterInfo {
    explicit PrinterInfoReader(HANDLE h) {
        printer = h;
        level = 5;
    }
};

// Printer data below "PrinterDriverData" (and "\<subKey>" when subKey is not empty).
bool GetPrinterDataString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::u16string* out);
bool GetPrinterDataDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD* out);
bool GetPrinterDataBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD* size,
                          BYTE* buffer);
bool SetPrinterDataString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          const std::u16string& value);
bool SetPrinterDataMultiString(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                               const std::vector<std::u16string>& values);
bool SetPrinterDataDword(HANDLE printer, const std::u16string& subKey, const std::u16string& name, DWORD value);
bool SetPrinterDataBinary(HANDLE printer, const std::u16string& subKey, const std::u16string& name,
                          std::vector<BYTE> bytes);
// The value in a new[] buffer the caller frees with delete[]; null when missing.
BYTE* GetPrinterDataAlloc(HANDLE printer, const WCHAR* name, DWORD* size);
bool SetPrinterDataBytes(HANDLE printer, const WCHAR* name, const BYTE* bytes, DWORD size);

std::u16string GetDriverName(HANDLE printer);
// The first dependent file whose extension (from its last ".") is the given one, any ASCII case.
std::u16string FindDependentFile(HANDLE printer, const std::u16string& extension);
// The printer's identity: "PRNID", created once as driver name, ":" and a new UUID.
bool GetPrinterId(HANDLE printer, std::u16string* out);
bool GetLogonUserName(std::u16string* out);

}  // namespace Kwpf
