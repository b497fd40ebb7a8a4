// The print spooler: drivers, printers with their device modes and printer data, forms and
// jobs, kept in <sandbox>/registry.db beside the registry. A job's bytes go to
// <sandbox>/spool/<job id>.spl.
//
// Machine-profile keys:
//   [spooler] Access=all|use   rights of the caller: with "use", opening a printer or the
//                              server for administration fails with ERROR_ACCESS_DENIED
//                              (default all)
//   [spooler] AddFormRight=0|1 whether AddFormW may add user forms (default 1)
//   [spooler] SetFormRight=0|1 whether SetFormW may change user forms (default 1); DeleteFormW
//                              needs this or AddFormRight
//   [system] UserName          the user that per-user device modes and jobs belong to (default "user")
//   [system] ComputerName      the machine name jobs report (default "PRTHOST")
#pragma once

#include "win/types.h"

// Rights a caller asks for in PRINTER_DEFAULTSW::DesiredAccess. The composite masks below combine
// these bits with the standard rights. PRINTER_ALL_ACCESS carries PRINTER_ACCESS_ADMINISTER, so
// asking for it is a request to administer. PRINTER_READ, PRINTER_WRITE and PRINTER_EXECUTE add
// only PRINTER_ACCESS_USE.
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ACCESS_MANAGE_LIMITED 0x00000040u
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)
#define PRINTER_READ (STANDARD_RIGHTS_READ | PRINTER_ACCESS_USE)
#define PRINTER_WRITE (STANDARD_RIGHTS_WRITE | PRINTER_ACCESS_USE)
#define PRINTER_EXECUTE (STANDARD_RIGHTS_EXECUTE | PRINTER_ACCESS_USE)
// Rights for a handle to the print server rather than to one printer. SERVER_ALL_ACCESS holds the
// administer bit, while SERVER_READ holds only the enumerate bit.
#define SERVER_ACCESS_ADMINISTER 0x00000001u
#define SERVER_ACCESS_ENUMERATE 0x00000002u
#define SERVER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)
#define SERVER_READ (STANDARD_RIGHTS_READ | SERVER_ACCESS_ENUMERATE)

// Bits for the Flags argument of EnumPrintersW, combined with OR to choose which printers are
// listed.
#define PRINTER_ENUM_DEFAULT 0x00000001u
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u
// PRINTER_ENUM_FAVORITE has the same value 4 as PRINTER_ENUM_CONNECTIONS, so once passed the two
// cannot be told apart.
#define PRINTER_ENUM_FAVORITE 0x00000004u
#define PRINTER_ENUM_NAME 0x00000008u
#define PRINTER_ENUM_REMOTE 0x00000010u
#define PRINTER_ENUM_SHARED 0x00000020u
#define PRINTER_ENUM_NETWORK 0x00000040u
#define PRINTER_ENUM_EXPAND 0x00004000u
#define PRINTER_ENUM_CONTAINER 0x00008000u
#define PRINTER_ENUM_ICON8 0x00800000u

// Bits of the Attributes field in PRINTER_INFO_2W, 4W and 5W. Several can be set at once; for
// example QUEUED | SHARED | LOCAL is 0x1 + 0x8 + 0x40 = 0x49.
#define PRINTER_ATTRIBUTE_QUEUED 0x00000001u
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002u
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004u
#define PRINTER_ATTRIBUTE_SHARED 0x00000008u
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010u
#define PRINTER_ATTRIBUTE_HIDDEN 0x00000020u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u
#define PRINTER_ATTRIBUTE_ENABLE_DEVQ 0x00000080u
#define PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS 0x00000100u
#define PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST 0x00000200u
#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x00000400u
#define PRINTER_ATTRIBUTE_ENABLE_BIDI 0x00000800u
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000u
#define PRINTER_ATTRIBUTE_PUBLISHED 0x00002000u

// Values for the Command argument of SetPrinterW. They are whole numbers 1 to 4, not bits, so only
// one command can be given per call.
#define PRINTER_CONTROL_PAUSE 1u
#define PRINTER_CONTROL_RESUME 2u
#define PRINTER_CONTROL_PURGE 3u
#define PRINTER_CONTROL_SET_STATUS 4u

// Bits of a job's Status in JOB_INFO_1W and JOB_INFO_2W, and a job can carry several at once. For
// example, a paused job that is still spooling has 0x01 | 0x08 = 0x09.
#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PAPEROUT 0x00000040u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_COMPLETE 0x00001000u

// Values of FORM_INFO_1W::Flags that tell where a form comes from. FORM_USER is 0, so a form with
// no bits set counts as a user form, the kind that the AddFormRight and SetFormRight keys govern.
#define FORM_USER 0x00000000u
#define FORM_BUILTIN 0x00000001u
#define FORM_PRINTER 0x00000002u

#define ERROR_SPL_NO_STARTDOC 3003L
#define ERROR_SPL_NO_ADDJOB 3004L
#define ERROR_INVALID_DATATYPE 1804L
#define ERROR_INVALID_ENVIRONMENT 1805L

using PSECURITY_DESCRIPTOR = void*;

// Optional defaults for OpenPrinterW. DesiredAccess holds PRINTER_ or SERVER_ rights, depending on
// whether the handle names a printer or the server.
struct PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPDEVMODEW pDevMode;
    DWORD DesiredAccess;
};
using LPPRINTER_DEFAULTSW = PRINTER_DEFAULTSW*;
using PPRINTER_DEFAULTSW = PRINTER_DEFAULTSW*;

// Printer records filled by GetPrinterW and EnumPrintersW. The Level argument picks which record
// the caller's buffer holds (1, 2, 4, 5, 8 or 9), and pcbNeeded reports how many bytes the buffer
// needs.
struct PRINTER_INFO_1W {
    DWORD Flags;
    LPWSTR pDescription;
    LPWSTR pName;
    LPWSTR pComment;
};

// The fullest printer record. pDevMode points at the printer's device mode, Attributes holds
// PRINTER_ATTRIBUTE_ bits and cJobs counts its queued jobs.
struct PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    LPDEVMODEW pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    PSECURITY_DESCRIPTOR pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};

struct PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD Attributes;
};

struct PRINTER_INFO_5W {
    LPWSTR pPrinterName;
    LPWSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
};

// Level 8 carries the printer's global device mode and level 9 the per-user one. The per-user mode
// belongs to the [system] UserName named in the profile.
struct PRINTER_INFO_8W {
    LPDEVMODEW pDevMode;
};
struct PRINTER_INFO_9W {
    LPDEVMODEW pDevMode;
};

// Driver records for GetPrinterDriverW and EnumPrinterDriversW, chosen by Level. Level 1 holds
// only the driver's name.
struct DRIVER_INFO_1W {
    LPWSTR pName;
};

struct DRIVER_INFO_2W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
};

// Level 3 begins with the same six fields as level 2 and adds the help file, dependent files,
// monitor and default datatype. pDependentFiles is a multi-string: names ended by an extra null.
struct DRIVER_INFO_3W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
};

struct FORM_INFO_1W {
    DWORD Flags;
    LPWSTR pName;
    // Size and ImageableArea are measured in the same thousandths of a millimetre as
    // prt::BuiltinForm.
    SIZEL Size;
    RECTL ImageableArea;
};
// The assertion pins the 64-bit layout. Flags takes 4 bytes and 4 bytes of padding align pName to
// 8, so Size starts at 16. Then 8 bytes of SIZEL and 16 of RECTL bring the total to 40.
static_assert(sizeof(FORM_INFO_1W) == 40 && offsetof(FORM_INFO_1W, Size) == 16);

// Level 1 document record for StartDocPrinterW, giving the document's name, an optional output
// file and the data type.
struct DOC_INFO_1W {
    LPWSTR pDocName;
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
};

struct JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    LPWSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
};

// The fuller job record. Size gives the job's byte count and pDevMode the device mode it prints
// with.
struct JOB_INFO_2W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pNotifyName;
    LPWSTR pDatatype;
    LPWSTR pPrintProcessor;
    LPWSTR pParameters;
    LPWSTR pDriverName;
    LPDEVMODEW pDevMode;
    LPWSTR pStatus;
    PSECURITY_DESCRIPTOR pSecurityDescriptor;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size;
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
};

// One entry in the array that EnumPrinterDataExW fills, with pnEnumValues giving the entry count.
// cbValueName and cbData are byte counts, not character counts.
struct PRINTER_ENUM_VALUESW {
    LPWSTR pValueName;
    DWORD cbValueName;
    DWORD dwType;
    LPBYTE pData;
    DWORD cbData;
};
using PPRINTER_ENUM_VALUESW = PRINTER_ENUM_VALUESW*;

// Printers
PRT_EXTERN_C BOOL OpenPrinterW(LPWSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault);
PRT_EXTERN_C BOOL ClosePrinter(HANDLE hPrinter);
PRT_EXTERN_C BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
PRT_EXTERN_C BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
PRT_EXTERN_C BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned);

// Drivers
PRT_EXTERN_C BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                    DWORD cbBuf, LPDWORD pcbNeeded);
PRT_EXTERN_C BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                             LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded);
PRT_EXTERN_C BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                      DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);

// Printer data: a tree of keys below each printer; the plain forms use "PrinterDriverData".
// These return their error code.
PRT_EXTERN_C DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                                     LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded);
PRT_EXTERN_C DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                                     LPBYTE pData, DWORD cbData);
PRT_EXTERN_C DWORD GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                   LPDWORD pcbNeeded);
PRT_EXTERN_C DWORD SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
PRT_EXTERN_C DWORD EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues, DWORD cbEnumValues,
                                      LPDWORD pcbEnumValues, LPDWORD pnEnumValues);
// pSubkey receives the subkey names as a multi-string, and cbSubkey is its size in bytes.
PRT_EXTERN_C DWORD EnumPrinterKeyW(HANDLE hPrinter, LPCWSTR pKeyName, LPWSTR pSubkey, DWORD cbSubkey,
                                   LPDWORD pcbSubkey);
PRT_EXTERN_C DWORD DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName);
PRT_EXTERN_C DWORD DeletePrinterKeyW(HANDLE hPrinter, LPCWSTR pKeyName);
// Walks the values one by one by dwIndex, starting at 0. Name and data sizes come back through
// pcbValueName and pcbData.
PRT_EXTERN_C DWORD EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                                    LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                                    LPDWORD pcbData);

// Forms
PRT_EXTERN_C BOOL EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                             LPDWORD pcReturned);
PRT_EXTERN_C BOOL GetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                           LPDWORD pcbNeeded);
// Takes a FORM_INFO_1W at level 1. Whether a user form can be added depends on the [spooler]
// AddFormRight key.
PRT_EXTERN_C BOOL AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm);
PRT_EXTERN_C BOOL SetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm);
PRT_EXTERN_C BOOL DeleteFormW(HANDLE hPrinter, LPWSTR pFormName);

// Jobs
PRT_EXTERN_C BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
// Returns the new job's id as a DWORD rather than a BOOL. The calls go in this order:
// StartDocPrinterW; for each page StartPagePrinter, WritePrinter and EndPagePrinter; then
// EndDocPrinter, or AbortPrinter to drop the document.
PRT_EXTERN_C DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
PRT_EXTERN_C BOOL StartPagePrinter(HANDLE hPrinter);
PRT_EXTERN_C BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
PRT_EXTERN_C BOOL EndPagePrinter(HANDLE hPrinter);
PRT_EXTERN_C BOOL EndDocPrinter(HANDLE hPrinter);
PRT_EXTERN_C BOOL AbortPrinter(HANDLE hPrinter);
PRT_EXTERN_C BOOL ScheduleJob(HANDLE hPrinter, DWORD JobId);

namespace prt {

// One entry of the built-in form table, sizes in thousandths of a millimetre.
struct BuiltinForm {
    // Form name shown to callers.
    const WCHAR* name;
    // Width and height in thousandths of a millimetre; a sheet 210 mm wide is stored as 210000.
    // These feed FORM_INFO_1W::Size.
    LONG width;
    LONG height;
};

// The built-in form of a paper-size code (DMPAPER_*), or null for codes without one.
PRT_API const BuiltinForm* builtin_form(int paper_code);

}  // namespace prt
