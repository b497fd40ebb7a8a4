// Processes: starting programs, their handles and exit codes, command-line splitting.
//
// A program is a native executable file found at the mapped path of its Windows name and
// is started with posix_spawn (never through a shell). "rundll32.exe" is served by our own
// stand-in: it takes "module,entry arguments" (a blank may stand for the comma), loads the
// module with LoadLibraryW and calls entryW (else entry) as (HWND, HINSTANCE, command line,
// show code), in a process of its own. Every process start is one line in calls.log:
//   CreateProcess "<program as a Windows path>" <command line>
//
// Machine-profile keys (section [process]):
//   Rundll32=PATH   native path of the rundll32 stand-in program (default: "rundll32" in the
//                   folder that holds libplatform.so)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

#define STILL_ACTIVE 259u
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u

#ifndef SW_SHOWDEFAULT
#define SW_SHOWDEFAULT 10
#endif

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The process handle is signalled when the program ends; the thread handle stands for its
// first thread and ends with it. Both are closed with CloseHandle.
PRT_EXTERN_C BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                                 LPSECURITY_ATTRIBUTES process_attributes,
                                 LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                 DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                                 LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
PRT_EXTERN_C void GetStartupInfoW(LPSTARTUPINFOW startup_info);
PRT_EXTERN_C BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
PRT_EXTERN_C BOOL TerminateProcess(HANDLE process, UINT exit_code);

// Splits a command line as the original does; the array and its strings are one block
// that the caller frees with LocalFree. NULL with the last error set on failure.
PRT_EXTERN_C LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* num_args);

namespace prt {

// The splitting behind CommandLineToArgvW, for callers inside the platform and tests.
// An empty command line gives no arguments here (CommandLineToArgvW adds the program).
PRT_API std::vector<std::u16string> split_command_line(std::u16string_view command_line);

// Quotes one argument so that split_command_line gives it back unchanged, whatever
// blanks, quotes or backslashes it holds.
PRT_API std::u16string quote_argument(std::u16string_view argument);

// The rundll32 stand-in's work inside its own process: parses the command line
// ("rundll32.exe module,entry arguments"), loads the module and calls the entry.
// Returns the exit code of the stand-in (0, or ERROR_MOD_NOT_FOUND / ERROR_PROC_NOT_FOUND /
// ERROR_INVALID_PARAMETER).
PRT_API DWORD run_dll_entry(std::u16string_view command_line);

// Waits until every process this process started has ended, whether or not its handles
// are still open; false when ms ran out first. For the host and tests that must see a
// chain of started programs through before they look at its results.
PRT_API bool wait_started_processes(DWORD ms);

}  // namespace prt
