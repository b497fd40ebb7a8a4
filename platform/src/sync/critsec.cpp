// Critical sections and interlocked arithmetic.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "win/sync.h"

namespace {

// Installs a std::recursive_mutex on first use by storing its pointer in DebugInfo with a
// compare-and-swap. When two threads race, the loser deletes its own mutex and returns the one the
// winner stored, so every caller ends up on the same lock.
std::recursive_mutex* lock_of(LPCRITICAL_SECTION cs) {
    // A zero-filled section that was never initialised still works: the first user
    // installs the lock.
    auto* slot = reinterpret_cast<std::atomic<void*>*>(&cs->DebugInfo);
    void* p = slot->load(std::memory_order_acquire);
    if (p) return static_cast<std::recursive_mutex*>(p);
    auto* fresh = new std::recursive_mutex;
    void* expected = nullptr;
    if (slot->compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return static_cast<std::recursive_mutex*>(expected);
}

// Packs the kernel thread id into a HANDLE-sized value so LeaveCriticalSection can compare it with
// OwningThread.
HANDLE self_tid() {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
}

// Runs only after the lock is held, so only the holder writes these fields. A nested Enter by the
// same thread raises the count, for example from 1 to 2.
void entered(LPCRITICAL_SECTION cs) {
    ++cs->RecursionCount;
    cs->OwningThread = self_tid();
}

}  // namespace

// lock_of reinterprets the DebugInfo field as std::atomic<void*>, which needs the two to be the
// same size.
static_assert(sizeof(std::atomic<void*>) == sizeof(void*));

PRT_EXTERN_C void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

PRT_EXTERN_C BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin_count) {
    if (!cs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // DebugInfo carries the mutex pointer rather than debug data. The other fields are reset, but
    // the locking here reads only RecursionCount and OwningThread.
    cs->DebugInfo = new std::recursive_mutex;
    cs->LockCount = -1;
    cs->RecursionCount = 0;
    cs->OwningThread = nullptr;
    cs->LockSemaphore = nullptr;
    cs->SpinCount = spin_count;
    return TRUE;
}

PRT_EXTERN_C void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    lock_of(cs)->lock();
    entered(cs);
}

PRT_EXTERN_C BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return FALSE;
    if (!lock_of(cs)->try_lock()) return FALSE;
    entered(cs);
    return TRUE;
}

PRT_EXTERN_C void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    // Leaving a section this thread does not hold would corrupt the lock: ignore it.
    if (!cs || !cs->DebugInfo || cs->OwningThread != self_tid() || cs->RecursionCount <= 0) return;
    // The owner is cleared before unlock, so the next thread to lock never sees a stale owner. A
    // count of 2 drops to 1 and the section stays held.
    if (--cs->RecursionCount == 0) cs->OwningThread = nullptr;
    static_cast<std::recursive_mutex*>(cs->DebugInfo)->unlock();
}

PRT_EXTERN_C void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    // After this DebugInfo is null, so a later Enter on the same section installs a fresh mutex
    // through lock_of.
    delete static_cast<std::recursive_mutex*>(cs->DebugInfo);
    cs->DebugInfo = nullptr;
    cs->RecursionCount = 0;
    cs->OwningThread = nullptr;
}

// Increment and decrement return the new value; Exchange and ExchangeAdd return the value before
// the change.
PRT_EXTERN_C LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

PRT_EXTERN_C LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

PRT_EXTERN_C LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Returns the value found at destination. On a match, expected still holds comparand, which equals
// it; on a mismatch, the builtin writes the current value into expected.
PRT_EXTERN_C LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
    LONG expected = comparand;
    __atomic_compare_exchange_n(destination, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

PRT_EXTERN_C LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}

// Uses the kernel thread id from gettid, which differs between threads of one process, unlike
// getpid.
PRT_EXTERN_C DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

PRT_EXTERN_C DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
