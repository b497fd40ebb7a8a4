// Modules and resources: loading libraries, their exports, resource lookups and version
// resources.
//
// What a module is here:
//  - a pseudo-module: a system library served from inside the platform (kernel32, shlwapi,
//    comctl32, ws2_32 ...); other areas register their exports (src/module/pseudo.h);
//  - a shared object (ELF), dlopen'ed; DllMain(hInst, DLL_PROCESS_ATTACH, nullptr) is called
//    when exported, DLL_PROCESS_DETACH at the last FreeLibrary. Resources of such a module
//    live in a container file beside it named "<file>.res";
//  - a resource container (a file starting with "PRTRES1\0", written by rescomp): resource-only
//    libraries are containers, whatever flags they are loaded with;
//  - the executable itself (hModule NULL), whose resources are "<exe>.res" when present.
//
// Search for a bare name ("prtrender.dll"; a name without extension gets ".dll"):
//  pseudo-modules, then loaded modules by file name, then C:\Windows\System32 of the sandbox,
//  then each folder of PRT_MODULE_PATH (native folders, colon-separated; when unset, the folder
//  of libplatform.so). In a folder "x.dll" also matches "x.so". A name with a folder is mapped
//  with the file boundary (C:\..., Z:\...), with the same ".so" fallback.
//
// Machine profile, section [modules]:
//   Hide = comma-separated entries "name.dll" (LoadLibrary and GetModuleHandle fail with
//          ERROR_MOD_NOT_FOUND) or "name.dll!Export" / "name.dll!#ordinal" (GetProcAddress
//          fails with ERROR_PROC_NOT_FOUND). Applies to pseudo and real modules alike; "x.dll"
//          also names a module whose file is "x.so".
//
// Resource types as in the original: integer ids (MAKEINTRESOURCEW) or names; string names
// compare case-insensitively and "#123" stands for id 123. String tables keep the original's
// layout: block id/16+1 of RT_STRING holds 16 strings, each a WORD length and UTF-16 text.
// rescomp stores an ICON resource as the bytes of its .ico file under RT_ICON, and a BITMAP
// as its .bmp file without the 14-byte BITMAPFILEHEADER under RT_BITMAP.
#pragma once

#include "win/types.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif
#define ERROR_RESOURCE_ENUM_USER_STOP 15106L

using DLLMAIN_PROC = BOOL (*)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

PRT_EXTERN_C HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
PRT_EXTERN_C HMODULE LoadLibraryA(LPCSTR lpLibFileName);
PRT_EXTERN_C HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
PRT_EXTERN_C BOOL FreeLibrary(HMODULE hLibModule);
// lpProcName is an export name or a small integer (an ordinal, as MAKEINTRESOURCE gives).
PRT_EXTERN_C FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
PRT_EXTERN_C DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
PRT_EXTERN_C DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
PRT_EXTERN_C HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
PRT_EXTERN_C BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
PRT_EXTERN_C BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

// ---- resources ----

#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01

using ENUMRESNAMEPROCW = BOOL (*)(HMODULE hModule, LPCWSTR lpType, LPWSTR lpName, LONG_PTR lParam);

// FindResourceW looks for the neutral language first, then US English, then any language.
PRT_EXTERN_C HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
PRT_EXTERN_C HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
PRT_EXTERN_C HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
PRT_EXTERN_C LPVOID LockResource(HGLOBAL hResData);
PRT_EXTERN_C DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
PRT_EXTERN_C BOOL FreeResource(HGLOBAL hResData);
// cchBufferMax 0: *(LPWSTR*)lpBuffer receives a read-only pointer to the text (not
// NUL-terminated) and the result is its length.
PRT_EXTERN_C int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
PRT_EXTERN_C int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
// Named entries first (by name), then integer ids in ascending order; one call per name.
PRT_EXTERN_C BOOL EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc, LONG_PTR lParam);

// ---- version resources ----

#pragma pack(push, 1)
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
#pragma pack(pop)
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FF_DEBUG 0x00000001L
#define VS_FF_PRERELEASE 0x00000002L
#define VOS_NT_WINDOWS32 0x00040004L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L
#define VFT_DRV 0x00000003L
#define VFT2_DRV_PRINTER 0x00000001L

// The file is found as LoadLibraryW would find it and opened as a datafile.
// GetFileVersionInfoSizeW returns the size of the VS_VERSIONINFO block; a shorter buffer
// given to GetFileVersionInfoW receives a truncated block whose root length is cut to match.
PRT_EXTERN_C DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
PRT_EXTERN_C BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Paths: "\" (VS_FIXEDFILEINFO), "\VarFileInfo\Translation", "\StringFileInfo\040904B0\Name";
// keys compare case-insensitively. For string values *puLen is in characters.
PRT_EXTERN_C BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
