// User, computer, locale, OS version, processor, UUIDs and the environment.
//
// Machine-profile keys:
//   [system]  UserName (default "user"), ComputerName (default "PRTHOST"),
//             OsMajor (10), OsMinor (0), OsBuild (19045), ProductType (1 = workstation),
//             ServicePackMajor (0), ServicePackMinor (0),
//             Architecture = x64 | x86 | arm64 (default x64): the machine's processor,
//             ProcessArchitecture (default: Architecture): what this process runs as.
//   [locale]  LangId (0x0409), Country (1), Measure (1 = US, 0 = metric),
//             PaperSize (1 = letter, 9 = A4), Decimal ("."), Thousand (","), List (","),
//             Date (0 = M/D/Y), UILanguages (comma-separated names, default "en-US").
//   [environment]  NAME=value entries laid over the default environment
//             (USERPROFILE, TEMP, TMP, SystemRoot, windir, APPDATA, LOCALAPPDATA,
//             ProgramFiles, COMPUTERNAME, USERNAME ...).
#pragma once

#include "win/text.h"
#include "win/types.h"

#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_BAD_ARGUMENTS
#define ERROR_BAD_ARGUMENTS 160L
#endif
#ifndef ERROR_OLD_WIN_VERSION
#define ERROR_OLD_WIN_VERSION 1150L
#endif

// GetUserNameW/GetComputerNameW buffer sizes
#define UNLEN 256
#define MAX_COMPUTERNAME_LENGTH 15

using LCTYPE = DWORD;

#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define LOCALE_RETURN_NUMBER 0x20000000u

#define LOCALE_ILANGUAGE 0x00000001u
#define LOCALE_ICOUNTRY 0x00000005u
#define LOCALE_SLIST 0x0000000Cu
#define LOCALE_IMEASURE 0x0000000Du
#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu
#define LOCALE_IDATE 0x00000021u
#define LOCALE_SISO639LANGNAME 0x00000059u
#define LOCALE_SISO3166CTRYNAME 0x0000005Au
#define LOCALE_IPAPERSIZE 0x0000100Au

#define MUI_LANGUAGE_ID 0x4u
#define MUI_LANGUAGE_NAME 0x8u

PRT_EXTERN_C BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
PRT_EXTERN_C BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
PRT_EXTERN_C BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
PRT_EXTERN_C BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);

PRT_EXTERN_C int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int cch_data);
PRT_EXTERN_C int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cch_data);
PRT_EXTERN_C LANGID GetUserDefaultLangID();
PRT_EXTERN_C LANGID GetSystemDefaultLangID();
PRT_EXTERN_C LCID GetUserDefaultLCID();
PRT_EXTERN_C LANGID GetUserDefaultUILanguage();
PRT_EXTERN_C BOOL GetUserPreferredUILanguages(DWORD flags, ULONG* num_languages, LPWSTR languages, ULONG* cch_buffer);

#define VER_PLATFORM_WIN32_NT 2

#define VER_NT_WORKSTATION 0x1
#define VER_NT_DOMAIN_CONTROLLER 0x2
#define VER_NT_SERVER 0x3

#define VER_MINORVERSION 0x0000001u
#define VER_MAJORVERSION 0x0000002u
#define VER_BUILDNUMBER 0x0000004u
#define VER_PLATFORMID 0x0000008u
#define VER_SERVICEPACKMINOR 0x0000010u
#define VER_SERVICEPACKMAJOR 0x0000020u
#define VER_SUITENAME 0x0000040u
#define VER_PRODUCT_TYPE 0x0000080u

#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
static_assert(sizeof(OSVERSIONINFOW) == 276);
static_assert(sizeof(OSVERSIONINFOEXW) == 284 && offsetof(OSVERSIONINFOEXW, wProductType) == 282);

PRT_EXTERN_C BOOL GetVersionExW(LPOSVERSIONINFOW info);
PRT_EXTERN_C ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition);
PRT_EXTERN_C BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD type_mask, DWORDLONG condition_mask);

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

#define PROCESSOR_INTEL_386 386
#define PROCESSOR_INTEL_486 486
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664
#define PROCESSOR_ARM 0

struct SYSTEM_INFO {
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        } s;
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
static_assert(sizeof(SYSTEM_INFO) == 48);

PRT_EXTERN_C void GetSystemInfo(LPSYSTEM_INFO info);
PRT_EXTERN_C void GetNativeSystemInfo(LPSYSTEM_INFO info);
// Any process handle is taken as this process.
PRT_EXTERN_C BOOL IsWow64Process(HANDLE process, BOOL* wow64);

using RPC_STATUS = LONG;
using RPC_WSTR = WCHAR*;
using RPC_CSTR = unsigned char*;
#define RPC_S_OK 0L
#define RPC_S_OUT_OF_MEMORY 14L
#define RPC_S_INVALID_STRING_UUID 1705L
#define RPC_S_UUID_LOCAL_ONLY 1824L

PRT_EXTERN_C RPC_STATUS UuidCreate(UUID* uuid);
PRT_EXTERN_C RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* string);
PRT_EXTERN_C RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* string);
PRT_EXTERN_C RPC_STATUS UuidFromStringW(RPC_WSTR string, UUID* uuid);
PRT_EXTERN_C RPC_STATUS RpcStringFreeW(RPC_WSTR* string);
PRT_EXTERN_C RPC_STATUS RpcStringFreeA(RPC_CSTR* string);

// Environment of the stand-in process: the profile's [environment] over the defaults,
// plus what this process set. Names compare case-insensitively.
PRT_EXTERN_C DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
PRT_EXTERN_C BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
