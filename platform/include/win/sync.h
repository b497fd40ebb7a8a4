// Synchronisation, handles, time and thread-local storage.
//
// Machine-profile keys (section [clock]):
//   Fixed=YYYY-MM-DD HH:MM:SS[.mmm]  freezes the local time returned by GetLocalTime;
//                                    GetSystemTime returns it minus UtcOffsetMinutes
//   UtcOffsetMinutes=N               local time minus UTC, in minutes (default: the host's
//                                    zone when Fixed is not set, else 0)
//   SleepScale=N                     Sleep(ms) sleeps ms/N; 0 does not sleep at all (default 1)
#pragma once

#include "win/types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u

#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif
#ifndef ERROR_INVALID_TIME
#define ERROR_INVALID_TIME 1901L
#endif
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// Layout of the 64-bit original; DebugInfo carries our lock object.
struct CRITICAL_SECTION {
    void* DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;
static_assert(sizeof(CRITICAL_SECTION) == 40);

PRT_EXTERN_C void InitializeCriticalSection(LPCRITICAL_SECTION cs);
PRT_EXTERN_C BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin_count);
PRT_EXTERN_C void EnterCriticalSection(LPCRITICAL_SECTION cs);
PRT_EXTERN_C BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
PRT_EXTERN_C void LeaveCriticalSection(LPCRITICAL_SECTION cs);
PRT_EXTERN_C void DeleteCriticalSection(LPCRITICAL_SECTION cs);

PRT_EXTERN_C LONG InterlockedIncrement(LONG volatile* addend);
PRT_EXTERN_C LONG InterlockedDecrement(LONG volatile* addend);
PRT_EXTERN_C LONG InterlockedExchange(LONG volatile* target, LONG value);
PRT_EXTERN_C LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);
PRT_EXTERN_C LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value);

// Named mutexes are visible to every process of the sandbox.
PRT_EXTERN_C HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name);
PRT_EXTERN_C HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCWSTR name);
PRT_EXTERN_C HANDLE OpenMutexW(DWORD desired_access, BOOL inherit, LPCWSTR name);
PRT_EXTERN_C BOOL ReleaseMutex(HANDLE mutex);

// Named events are shared within the process.
PRT_EXTERN_C HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
PRT_EXTERN_C BOOL SetEvent(HANDLE event);
PRT_EXTERN_C BOOL ResetEvent(HANDLE event);

// Work on every handle of the shared handle table (files, finds, processes, threads ...).
PRT_EXTERN_C BOOL CloseHandle(HANDLE handle);
PRT_EXTERN_C DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
PRT_EXTERN_C DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

PRT_EXTERN_C DWORD GetTickCount();
PRT_EXTERN_C ULONGLONG GetTickCount64();
PRT_EXTERN_C void GetLocalTime(LPSYSTEMTIME st);
PRT_EXTERN_C void GetSystemTime(LPSYSTEMTIME st);
PRT_EXTERN_C void GetSystemTimeAsFileTime(LPFILETIME ft);
PRT_EXTERN_C BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);
PRT_EXTERN_C BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);
PRT_EXTERN_C BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local);
PRT_EXTERN_C BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft);
PRT_EXTERN_C LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
PRT_EXTERN_C void Sleep(DWORD milliseconds);
PRT_EXTERN_C BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
PRT_EXTERN_C BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

PRT_EXTERN_C DWORD GetCurrentThreadId();
PRT_EXTERN_C DWORD GetCurrentProcessId();

PRT_EXTERN_C DWORD TlsAlloc();
PRT_EXTERN_C LPVOID TlsGetValue(DWORD index);
PRT_EXTERN_C BOOL TlsSetValue(DWORD index, LPVOID value);
PRT_EXTERN_C BOOL TlsFree(DWORD index);
