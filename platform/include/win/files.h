// Files, folders and paths: the driver sees Windows paths; the platform maps drive X: to
// <sandbox>/fs/x/ and Z: to the native root, matching names case-insensitively.
//
// Machine-profile keys read here:
//   [drives] Windows        the Windows folder (default C:\Windows); System32 lies below it
//   [system] UserName       the user whose profile folders SHGetFolderPathW names (default "user")
//   [shellfolders] <csidl>  decimal CSIDL -> folder, overriding the built-in folder
// The temporary folder and %NAME% expansion come from the environment (win/system.h).
#pragma once

#include <string>

#include "win/types.h"

// The generic rights sit in the top four bits, above the specific FILE_* rights, so both kinds
// combine by OR in one access mask, e.g. GENERIC_READ | GENERIC_WRITE gives 0xC0000000.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Creation dispositions are consecutive numbers, not bits, so exactly one is passed; ORing two of
// them gives a third, e.g. CREATE_NEW | CREATE_ALWAYS is 3, OPEN_EXISTING.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attribute bits occupy the low half of dwFlagsAndAttributes. INVALID_FILE_ATTRIBUTES has every
// bit set, so it can't be mistaken for a real combination of these bits.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// These flags start at 0x02000000, well above the highest attribute bit (0x2000), so a CreateFileW
// caller can OR a flag and attributes into one argument without overlap.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

// Move methods for SetFilePointer and SetFilePointerEx. The low 32 bits of a genuine position
// above 4 GiB can equal INVALID_SET_FILE_POINTER, so that return value alone does not prove a
// failure when the high part is in use.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// MoveFileExW flags are bits and combine by OR, e.g. MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_COPY_ALLOWED is 3.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// The [shellfolders] profile key is this number written in decimal, so CSIDL_APPDATA 0x001A is the
// key 26. A flag such as CSIDL_FLAG_CREATE lies inside CSIDL_FLAG_MASK, so 0x801A &
// ~CSIDL_FLAG_MASK gives back 0x1A.
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_COMMON_DOCUMENTS 0x002E
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// GetFileExInfoStandard is the only level below GetFileExMaxInfoLevel.
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };

// The size is split into two DWORDs; the full size is (nFileSizeHigh << 32) | nFileSizeLow, e.g.
// High 1 and Low 16 give 4294967312 bytes.
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;
// 36 bytes is 4 + 3 × 8 + 4 + 4, so the assert holds only when FILETIME adds no padding before or
// between the times.
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36);

// Files
PRT_EXTERN_C HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
PRT_EXTERN_C HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
PRT_EXTERN_C BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                           LPOVERLAPPED lpOverlapped);
PRT_EXTERN_C BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                            LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
PRT_EXTERN_C BOOL FlushFileBuffers(HANDLE hFile);
// The distance is 32 bits unless lpDistanceToMoveHigh supplies the upper half; the returned DWORD
// is the low half of the new position.
PRT_EXTERN_C DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
PRT_EXTERN_C BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                                   DWORD dwMoveMethod);
PRT_EXTERN_C BOOL SetEndOfFile(HANDLE hFile);
// Only the low 32 bits are returned; the high half goes through lpFileSizeHigh. GetFileSizeEx
// gives the whole size in one LARGE_INTEGER.
PRT_EXTERN_C DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
PRT_EXTERN_C BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
PRT_EXTERN_C BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                              LPFILETIME lpLastWriteTime);
PRT_EXTERN_C BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                              const FILETIME* lpLastWriteTime);

// Attributes, names
PRT_EXTERN_C DWORD GetFileAttributesW(LPCWSTR lpFileName);
// With GetFileExInfoStandard, lpFileInformation must point to a WIN32_FILE_ATTRIBUTE_DATA.
PRT_EXTERN_C BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);
PRT_EXTERN_C BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
PRT_EXTERN_C BOOL DeleteFileW(LPCWSTR lpFileName);
PRT_EXTERN_C BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
PRT_EXTERN_C BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
PRT_EXTERN_C BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);

// Searching
PRT_EXTERN_C HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
PRT_EXTERN_C BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
PRT_EXTERN_C BOOL FindClose(HANDLE hFindFile);

// Folders
PRT_EXTERN_C BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
PRT_EXTERN_C BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// Unlike CreateDirectoryW, this returns an int status code instead of a BOOL.
PRT_EXTERN_C int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);
PRT_EXTERN_C DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
PRT_EXTERN_C UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);
PRT_EXTERN_C UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
PRT_EXTERN_C UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
PRT_EXTERN_C UINT GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
PRT_EXTERN_C HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
PRT_EXTERN_C DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
PRT_EXTERN_C BOOL ExpandEnvironmentStringsForUserW(HANDLE hToken, LPCWSTR lpSrc, LPWSTR lpDest, DWORD dwSize);
PRT_EXTERN_C DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
PRT_EXTERN_C BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
PRT_EXTERN_C DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// Path strings (no disk access except PathFileExistsW)
PRT_EXTERN_C BOOL PathFileExistsW(LPCWSTR pszPath);
PRT_EXTERN_C LPWSTR PathFindFileNameW(LPCWSTR pszPath);
PRT_EXTERN_C BOOL PathRemoveFileSpecW(LPWSTR pszPath);
PRT_EXTERN_C BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
PRT_EXTERN_C LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile);

namespace prt {
// Native path of the temporary folder GetTempPathW names (created when missing), with a
// trailing '/'.
PRT_API std::string native_temp_dir();
}  // namespace prt
