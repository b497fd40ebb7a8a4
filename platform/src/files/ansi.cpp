// The ANSI forms of the file calls: names in the ANSI code page.
#include "files/files_internal.h"
#include "win/files.h"

// Converts the name from the ANSI code page with ansi_to_wide and hands every other argument
// unchanged to CreateFileW, so all opening rules and last-error values come from the wide form.
PRT_EXTERN_C HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // A null name fails here with ERROR_PATH_NOT_FOUND, before any conversion is tried.
    if (!lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string wide = prt::files::ansi_to_wide(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}
