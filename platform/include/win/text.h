// Code pages, string helpers and the MSVC-style printf formatter.
//
// Machine-profile keys (section [system]):
//   ACP=N    the ANSI code page (default 1252); 932, 936, 949, 950, 1250-1258 or 65001.
//   OEMCP=N  the OEM code page (default 437 for 1252, else the ANSI code page's OEM
//            partner: 850 for 1250/1252..., the same page for the East Asian ones).
#pragma once

#include <cstdarg>
#include <string>

#include "win/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_SYMBOL 42u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

struct CPINFO {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
};
using LPCPINFO = CPINFO*;
static_assert(sizeof(CPINFO) == 20);

#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_INVARIANT 0x007Fu
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

#define NORM_IGNORECASE 0x00000001u
#define NORM_IGNORENONSPACE 0x00000002u
#define NORM_IGNORESYMBOLS 0x00000004u
#define LINGUISTIC_IGNORECASE 0x00000010u
#define SORT_STRINGSORT 0x00001000u
#define NORM_IGNOREKANATYPE 0x00010000u
#define NORM_IGNOREWIDTH 0x00020000u

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

#define STRSAFE_MAX_CCH 2147483647u
#define STRSAFE_E_INSUFFICIENT_BUFFER static_cast<HRESULT>(0x8007007A)
#define STRSAFE_E_INVALID_PARAMETER static_cast<HRESULT>(0x80070057)
#define STRSAFE_E_END_OF_FILE static_cast<HRESULT>(0x80070026)

PRT_EXTERN_C int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR mb, int cb_mb, LPWSTR wide, int cch_wide);
PRT_EXTERN_C int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int cch_wide, LPSTR mb, int cb_mb,
                                     LPCSTR default_char, LPBOOL used_default_char);

PRT_EXTERN_C UINT GetACP();
PRT_EXTERN_C UINT GetOEMCP();
PRT_EXTERN_C BOOL GetCPInfo(UINT code_page, LPCPINFO info);
PRT_EXTERN_C BOOL IsDBCSLeadByteEx(UINT code_page, BYTE test_char);
PRT_EXTERN_C BOOL IsDBCSLeadByte(BYTE test_char);

PRT_EXTERN_C int lstrcmpW(LPCWSTR a, LPCWSTR b);
PRT_EXTERN_C int lstrcmpiW(LPCWSTR a, LPCWSTR b);
PRT_EXTERN_C int lstrcmpiA(LPCSTR a, LPCSTR b);
PRT_EXTERN_C int lstrlenW(LPCWSTR s);
PRT_EXTERN_C LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_chars);

// A pointer whose high bits are zero is taken as one character, as the original does.
PRT_EXTERN_C LPWSTR CharUpperW(LPWSTR s);
PRT_EXTERN_C LPWSTR CharLowerW(LPWSTR s);
PRT_EXTERN_C DWORD CharUpperBuffW(LPWSTR s, DWORD length);
PRT_EXTERN_C DWORD CharLowerBuffW(LPWSTR s, DWORD length);
PRT_EXTERN_C LPSTR CharNextA(LPCSTR s);
PRT_EXTERN_C LPSTR CharPrevA(LPCSTR start, LPCSTR current);

PRT_EXTERN_C int CompareStringW(LCID locale, DWORD flags, LPCWSTR a, int cch_a, LPCWSTR b, int cch_b);

// MSVC printf semantics: in a wide format %s/%c take wide arguments and %S/%C narrow
// ones; in a narrow format the reverse. %hs/%hc are always narrow, %ls/%lc/%ws wide.
// Floats always use '.' as decimal separator. wsprintf output stops at 1024 characters.
PRT_EXTERN_C int wsprintfW(LPWSTR out, LPCWSTR fmt, ...);
PRT_EXTERN_C int wsprintfA(LPSTR out, LPCSTR fmt, ...);
PRT_EXTERN_C int wvsprintfW(LPWSTR out, LPCWSTR fmt, va_list args);

// Buffer-safe forms: on overflow the output is truncated, NUL-terminated and
// STRSAFE_E_INSUFFICIENT_BUFFER returned.
PRT_EXTERN_C HRESULT StringCchPrintfW(LPWSTR dst, size_t cch_dst, LPCWSTR fmt, ...);
PRT_EXTERN_C HRESULT StringCchPrintfA(LPSTR dst, size_t cch_dst, LPCSTR fmt, ...);
PRT_EXTERN_C HRESULT StringCchCopyW(LPWSTR dst, size_t cch_dst, LPCWSTR src);
PRT_EXTERN_C HRESULT StringCchCopyA(LPSTR dst, size_t cch_dst, LPCSTR src);
PRT_EXTERN_C HRESULT StringCchCatW(LPWSTR dst, size_t cch_dst, LPCWSTR src);
PRT_EXTERN_C HRESULT StringCchLengthW(LPCWSTR s, size_t cch_max, size_t* length);

namespace prt {

// The same formatter for C++ callers.
PRT_API std::string format_a(const char* fmt, ...);
PRT_API std::u16string format_w(const char16_t* fmt, ...);
PRT_API std::string vformat_a(const char* fmt, va_list args);
PRT_API std::u16string vformat_w(const char16_t* fmt, va_list args);

}  // namespace prt
