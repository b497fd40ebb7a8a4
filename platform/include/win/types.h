// Basic Win32 types, result codes and records, as the driver code sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
// Gives a declaration default symbol visibility, so it stays exported from the shared library even
// when the build hides symbols by default.
#define PRT_API __attribute__((visibility("default")))
// C linkage keeps the exported symbol unmangled, so it carries exactly the Win32 function name.
#define PRT_EXTERN_C extern "C" PRT_API

using BOOL = int32_t;
using BOOLEAN = uint8_t;
using BYTE = uint8_t;
using CHAR = char;
using UCHAR = uint8_t;
using WCHAR = char16_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using HRESULT = int32_t;
using LCID = uint32_t;
using LANGID = uint16_t;
using ATOM = uint16_t;
using FLOAT = float;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using PBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPBOOL = BOOL*;
using LPWORD = WORD*;
using LPSTR = char*;
using LPCSTR = const char*;
using PSTR = char*;
using PCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PWCHAR = WCHAR*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
// Each handle type becomes a pointer to its own never-defined struct. HWND and HDC are therefore
// distinct types, passing one where the other is expected fails to compile, and no handle can be
// dereferenced, though every handle still compares with nullptr.
#define PRT_DECLARE_HANDLE(name) struct name##__; using name = name##__*
PRT_DECLARE_HANDLE(HKEY);
PRT_DECLARE_HANDLE(HINSTANCE);
PRT_DECLARE_HANDLE(HWND);
PRT_DECLARE_HANDLE(HDC);
PRT_DECLARE_HANDLE(HRSRC);
PRT_DECLARE_HANDLE(HFONT);
PRT_DECLARE_HANDLE(HBITMAP);
PRT_DECLARE_HANDLE(HBRUSH);
PRT_DECLARE_HANDLE(HPEN);
PRT_DECLARE_HANDLE(HRGN);
PRT_DECLARE_HANDLE(HPALETTE);
PRT_DECLARE_HANDLE(HICON);
PRT_DECLARE_HANDLE(HMENU);
PRT_DECLARE_HANDLE(HCURSOR);
using HMODULE = HINSTANCE;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using HGDIOBJ = HANDLE;
using PHKEY = HKEY*;
using FARPROC = intptr_t (*)();
using REGSAM = DWORD;

// BOOL is a 32-bit int, so any nonzero value counts as true; a test written as == TRUE misses
// other nonzero results.
#define TRUE 1
#define FALSE 0
// WIN32_FIND_DATAW sizes cFileName with this value, so it counts characters, not bytes.
#define MAX_PATH 260
// All bits set, which is different from a null handle: a check against NULL does not catch this
// value.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
// The largest DWORD, all 32 bits set.
#define INFINITE 0xFFFFFFFFu

// Both macros first cast to DWORD_PTR, so signed or pointer-sized arguments are masked as
// unsigned. For 0x12345678, LOWORD gives 0x5678 and HIWORD gives 0x1234. Bits above 31 never reach
// HIWORD.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
// Same masking on bytes: for 0x1234, LOBYTE gives 0x34 and HIBYTE gives 0x12.
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))
// a becomes the low byte and b the high byte, each cut to 8 bits first. MAKEWORD(2, 2) is 0x0202,
// and MAKEWORD(0x1FF, 1) is 0xFF | 0x100 = 0x01FF.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// a becomes the low word and b the high word. The result is a signed LONG, so a high word of
// 0x8000 or more gives a negative value: MAKELONG(0, 0x8000) is 0x80000000 read as negative.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// The sublanguage goes in the top 6 bits and the primary language in the low 10: MAKELANGID(0x09,
// 0x01) is 0x400 | 0x09 = 0x0409. The primary value is not masked, so one above 0x3FF spills into
// the sublanguage bits.
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
// These undo MAKELANGID: PRIMARYLANGID(0x0409) is 0x09 and SUBLANGID(0x0409) is 1.
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)

// HRESULTs
#define S_OK static_cast<HRESULT>(0)
// S_FALSE is a success code, so SUCCEEDED accepts it; telling it apart from S_OK needs an explicit
// comparison.
#define S_FALSE static_cast<HRESULT>(1)
// Failure codes have the top bit set, so once cast to the signed 32-bit HRESULT they become
// negative, which FAILED relies on.
#define E_NOTIMPL static_cast<HRESULT>(0x80004001)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002)
#define E_POINTER static_cast<HRESULT>(0x80004003)
#define E_ABORT static_cast<HRESULT>(0x80004004)
#define E_FAIL static_cast<HRESULT>(0x80004005)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFF)
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005)
#define E_HANDLE static_cast<HRESULT>(0x80070006)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000E)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0)
// Only the sign decides: every value of zero or more, S_FALSE included, counts as success.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// Zero and negative inputs pass through unchanged, so ERROR_SUCCESS maps to S_OK and an HRESULT
// stays as it is. A positive code keeps its low 16 bits under 0x80070000: 5 becomes 0x80070005
// (E_ACCESSDENIED) and 87 becomes 0x80070057 (E_INVALIDARG). Bits above 15 of a code are lost.
#define HRESULT_FROM_WIN32(x) \
    (static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x) \
                                  : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFF) | 0x80070000u))

// Win32 error codes
#define ERROR_SUCCESS 0L
// NO_ERROR and ERROR_SUCCESS are both zero and interchangeable.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_NAME 123L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_KEY_DELETED 1018L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_HAS_CHILDREN 1020L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#define ERROR_PRINTER_ALREADY_EXISTS 1802L
#define ERROR_INVALID_PRINTER_COMMAND 1803L

#define ERROR_INVALID_FORM_NAME 1902L
#define ERROR_INVALID_FORM_SIZE 1903L
#define ERROR_UNKNOWN_PRINTPROCESSOR 1798L
#define ERROR_INVALID_PRINTER_STATE 1906L
#define ERROR_FILE_INVALID 1006L
#define ERROR_NOT_FOUND 1168L
#define ERROR_NOACCESS 998L
#define ERROR_CANCELLED 1223L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

// Standard access rights
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
// All three equal READ_CONTROL. STANDARD_RIGHTS_REQUIRED is DELETE | READ_CONTROL | WRITE_DAC |
// WRITE_OWNER = 0x10000 + 0x20000 + 0x40000 + 0x80000 = 0xF0000.
#define STANDARD_RIGHTS_READ 0x00020000u
#define STANDARD_RIGHTS_WRITE 0x00020000u
#define STANDARD_RIGHTS_EXECUTE 0x00020000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define MAXIMUM_ALLOWED 0x02000000u

// The coordinates are 32-bit LONG rather than native long, which keeps the sizes fixed by the
// assertion below.
struct POINT { LONG x; LONG y; };
using POINTL = POINT;
using LPPOINT = POINT*;
// Two 16-bit coordinates packed into 4 bytes.
struct POINTS { SHORT x; SHORT y; };
struct SIZE { LONG cx; LONG cy; };
using SIZEL = SIZE;
using LPSIZE = SIZE*;
struct RECT { LONG left; LONG top; LONG right; LONG bottom; };
using RECTL = RECT;
using LPRECT = RECT*;
using LPCRECT = const RECT*;
// These assertions fix the byte layout, so a change to a member type stops the build instead of
// silently shifting fields.
static_assert(sizeof(POINT) == 8 && sizeof(SIZE) == 8 && sizeof(RECT) == 16);

// A 64-bit value split into two DWORDs, low half first: the value is dwHighDateTime << 32 |
// dwLowDateTime. Because the record is only 4-byte aligned, the offsets in WIN32_FIND_DATAW come
// out as asserted.
struct FILETIME { DWORD dwLowDateTime; DWORD dwHighDateTime; };
using LPFILETIME = FILETIME*;
static_assert(sizeof(FILETIME) == 8);

// Eight WORDs make 16 bytes; wDayOfWeek sits between wMonth and wDay.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
static_assert(sizeof(SYSTEMTIME) == 16);

// The split view and QuadPart share storage, with LowPart first. On a little-endian target,
// QuadPart = HighPart * 2^32 + LowPart, and HighPart is signed. The halves are reached through the
// member named u, as in .u.LowPart.
union LARGE_INTEGER {
    struct { DWORD LowPart; LONG HighPart; } u;
    LONGLONG QuadPart;
};
// Same layout as LARGE_INTEGER, but with an unsigned high half.
union ULARGE_INTEGER {
    struct { DWORD LowPart; DWORD HighPart; } u;
    ULONGLONG QuadPart;
};

// These lengths count characters: dmDeviceName and dmFormName take 32 WCHARs, or 64 bytes each.
#define CCHDEVICENAME 32
#define CCHFORMNAME 32
#define LF_FACESIZE 32

#pragma pack(push, 1)
// The printer form of the device mode; display-only members keep their slots.
struct DEVMODEW {
    // 64 bytes of name followed by two WORDs put dmSize at 68, as asserted.
    WCHAR dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    // dmSize holds the byte size of this public part and dmDriverExtra the number of private
    // driver bytes that follow it. A full device mode spans dmSize + dmDriverExtra bytes.
    WORD dmSize;
    WORD dmDriverExtra;
    // A mask of DM_ bits naming which of the members below hold valid values.
    DWORD dmFields;
    // Thirteen SHORTs from offset 76 end at 102, where dmFormName begins.
    SHORT dmOrientation;
    SHORT dmPaperSize;
    SHORT dmPaperLength;
    SHORT dmPaperWidth;
    SHORT dmScale;
    SHORT dmCopies;
    SHORT dmDefaultSource;
    SHORT dmPrintQuality;
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    WCHAR dmFormName[CCHFORMNAME];
    // After the 64-byte form name ending at 166, dmLogPixels ends at 168, and the three DWORDs
    // bring the union to 180.
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    // dmDisplayFlags and dmNup share the one DWORD at 180.
    union {
        DWORD dmDisplayFlags;
        DWORD dmNup;
    };
    // From 184 the DWORDs run on: dmMediaType lands at 196 and dmPanningHeight ends the record at
    // 220.
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
#pragma pack(pop)
using PDEVMODEW = DEVMODEW*;
using LPDEVMODEW = DEVMODEW*;
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSize) == 68);
static_assert(offsetof(DEVMODEW, dmDriverExtra) == 70);
static_assert(offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmOrientation) == 76);
static_assert(offsetof(DEVMODEW, dmFormName) == 102);
static_assert(offsetof(DEVMODEW, dmNup) == 180);
static_assert(offsetof(DEVMODEW, dmMediaType) == 196);

#define DM_SPECVERSION 0x0401
// Each flag is one bit of dmFields. There is no flag here for 0x80, which lies between DM_NUP and
// DM_COPIES.
#define DM_ORIENTATION 0x00000001L
#define DM_PAPERSIZE 0x00000002L
#define DM_PAPERLENGTH 0x00000004L
#define DM_PAPERWIDTH 0x00000008L
#define DM_SCALE 0x00000010L
#define DM_POSITION 0x00000020L
#define DM_NUP 0x00000040L
#define DM_COPIES 0x00000100L
#define DM_DEFAULTSOURCE 0x00000200L
#define DM_PRINTQUALITY 0x00000400L
#define DM_COLOR 0x00000800L
#define DM_DUPLEX 0x00001000L
#define DM_YRESOLUTION 0x00002000L
#define DM_TTOPTION 0x00004000L
#define DM_COLLATE 0x00008000L
#define DM_FORMNAME 0x00010000L
#define DM_LOGPIXELS 0x00020000L
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L
#define DM_ICMMETHOD 0x00800000L
#define DM_ICMINTENT 0x01000000L
#define DM_MEDIATYPE 0x02000000L
#define DM_DITHERTYPE 0x04000000L

// Five LONGs take 20 bytes and eight BYTEs 8 more, so lfFaceName starts at 28. This record totals
// 28 + 64 = 92 bytes, and the narrow form 28 + 32 = 60.
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTW) == 92 && offsetof(LOGFONTW, lfFaceName) == 28);
static_assert(sizeof(LOGFONTA) == 60 && offsetof(LOGFONTA, lfFaceName) == 28);

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
// The 4-byte attributes, three 8-byte FILETIMEs and four DWORDs give 4 + 24 + 16 = 44. Adding 520
// bytes of name and 28 of short name gives 592.
static_assert(sizeof(WIN32_FIND_DATAW) == 592 && offsetof(WIN32_FIND_DATAW, cFileName) == 44);

// 4 + 2 + 2 + 8 bytes make 16. Data1 to Data3 are integers in host byte order, while Data4 is raw
// bytes.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
using UUID = GUID;
using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// nLength must hold the record's size. With 8-byte pointers, padding after nLength and after
// bInheritHandle makes that 24, not 16.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Offset and OffsetHigh form a 64-bit position, low half first, and share storage with Pointer
// through an anonymous union.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// Thread last error and small helpers every area uses.
PRT_EXTERN_C DWORD GetLastError();
PRT_EXTERN_C void SetLastError(DWORD code);
PRT_EXTERN_C int MulDiv(int number, int numerator, int denominator);
