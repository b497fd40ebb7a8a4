// The registry: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE (with HKEY_CLASSES_ROOT as
// HKLM\Software\Classes) and HKEY_USERS, kept in <sandbox>/registry.db and shared by every
// process of the sandbox. Key and value names compare case-insensitively and keep their
// spelling; sub-keys enumerate in folded-name order, values in creation order.
//
// Machine-profile keys (section [registry]):
//   DenyWriteHKLM=1   creating keys, opening keys for writing, and setting or deleting
//                     anything under HKEY_LOCAL_MACHINE (and so HKEY_CLASSES_ROOT) fails
//                     with ERROR_ACCESS_DENIED, as on a read-only install (default 0)
#pragma once

#include "win/types.h"

// These root handles are fixed integer values, not opened handles, so every process passes the
// same values without opening anything.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

// Each stored value carries one of these codes, returned through lpType. REG_DWORD and
// REG_DWORD_LITTLE_ENDIAN are both 4, and REG_QWORD and its little-endian name are both 11, so a
// switch can list only one name of each pair.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u

// RegCreateKeyExW writes one of these through lpdwDisposition, which tells a key it made apart
// from one that already existed.
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif

// These bits are combined in samDesired.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
// KEY_READ is 0x20000 plus QUERY_VALUE 0x1, ENUMERATE_SUB_KEYS 0x8 and NOTIFY 0x10, giving
// 0x20019; KEY_EXECUTE has the same value. KEY_WRITE is 0x20000 plus SET_VALUE 0x2 and
// CREATE_SUB_KEY 0x4, giving 0x20006.
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu

// RegGetValueW flags
#define RRF_RT_REG_NONE 0x00000001u
// The low 16 bits choose which stored types RegGetValueW accepts. For example, RRF_RT_DWORD is
// 0x08|0x10 = 0x18, so it also accepts REG_BINARY.
#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_REG_EXPAND_SZ 0x00000004u
#define RRF_RT_REG_BINARY 0x00000008u
#define RRF_RT_REG_DWORD 0x00000010u
#define RRF_RT_REG_MULTI_SZ 0x00000020u
#define RRF_RT_REG_QWORD 0x00000040u
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000FFFFu
#define RRF_SUBKEY_WOW6464KEY 0x00010000u
#define RRF_SUBKEY_WOW6432KEY 0x00020000u
// These high bits are options, apart from the type mask covered by RRF_RT_ANY.
#define RRF_NOEXPAND 0x10000000u
#define RRF_ZEROONFAILURE 0x20000000u

#ifndef ERROR_UNSUPPORTED_TYPE
#define ERROR_UNSUPPORTED_TYPE 1630L
#endif
#ifndef ERROR_DATATYPE_MISMATCH
#define ERROR_DATATYPE_MISMATCH 1629L
#endif

// Registry functions return their error code and leave the thread's last error alone.
PRT_EXTERN_C LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                  REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                  PHKEY phkResult, LPDWORD lpdwDisposition);
PRT_EXTERN_C LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                  REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                  PHKEY phkResult, LPDWORD lpdwDisposition);
PRT_EXTERN_C LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
PRT_EXTERN_C LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
PRT_EXTERN_C LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
PRT_EXTERN_C LONG RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
PRT_EXTERN_C LONG RegCloseKey(HKEY hKey);
// lpcbData is in bytes on the way in (buffer size) and on the way out (data size).
PRT_EXTERN_C LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                   LPDWORD lpcbData);
PRT_EXTERN_C LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                   LPDWORD lpcbData);
PRT_EXTERN_C LONG RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                               PVOID pvData, LPDWORD pcbData);
PRT_EXTERN_C LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData);
PRT_EXTERN_C LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData);
PRT_EXTERN_C LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
PRT_EXTERN_C LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
PRT_EXTERN_C LONG RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
PRT_EXTERN_C LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Sub-keys are listed by folded name, so creating or deleting a key while walking dwIndex upward
// can shift later indexes and skip or repeat entries.
PRT_EXTERN_C LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
// Values are listed in creation order, so deleting one moves every later value down one index.
PRT_EXTERN_C LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// The counts and maximum lengths returned here let a caller size its buffers once before calling
// RegEnumKeyExW or RegEnumValueW.
PRT_EXTERN_C LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                   LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                   LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                   LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
PRT_EXTERN_C LONG RegFlushKey(HKEY hKey);
