/*
 * Checks the emulated Win32 handle, synchronisation, time and thread-local storage calls. Most
 * tests stand alone, while SyncTest wraps a test in a sandbox temporary directory, and the clock
 * tests steer behaviour through sandbox profile settings. Cross-process behaviour of named mutexes
 * is tested by forking a child and pacing both sides through two pipes: up carries bytes from
 * child to parent and down from parent to child. Each side therefore acts only after the other has
 * reached a known point.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "sandbox.h"
#include "win/sync.h"

namespace {

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

TEST(Handles, StaleAndForeignHandlesFail) {
    // A HandleObject subclass registered under kOther, so it is neither a file nor a waitable
    // object.
    struct Plain : prt::HandleObject {};
    HANDLE h = prt::handle_new(prt::kOther, std::make_shared<Plain>());
    ASSERT_NE(h, nullptr);
    // Handles are multiples of four and fit in 32 bits.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 3u, 0u);
    EXPECT_LE(reinterpret_cast<uintptr_t>(h), 0xFFFFFFFFu);
    // A lookup with the wrong kind fails and sets ERROR_INVALID_HANDLE, while a lookup without a
    // kind finds the object.
    EXPECT_EQ(prt::handle_get(h, prt::kFile), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_NE(prt::handle_get(h), nullptr);
    SetLastError(0);
    // The object is not waitable, so the wait fails rather than timing out.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SetLastError(1234);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(GetLastError(), 1234u);  // a successful wait leaves the last error alone
    HANDLE pair[2] = {ev, h};
    // One unusable handle fails the whole wait even though ev is signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(ev);
    EXPECT_TRUE(CloseHandle(h));
    // The list holds the closed handle, null, INVALID_HANDLE_VALUE and 0x101, which is not a
    // multiple of four; each one fails with ERROR_INVALID_HANDLE.
    for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x101)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    static CRITICAL_SECTION cs;  // usable as a plain static
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner's TryEnter succeeds recursively, and RecursionCount counts both entries.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(cs.RecursionCount, 2);
    BOOL other = TRUE;
    // Another thread's TryEnter fails while the section is held.
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    // Two leaves match the two entries and free the section for the next thread.
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    LeaveCriticalSection(&cs);  // not held: ignored
    long counter = 0;
    std::vector<std::thread> ts;
    // Four threads each make 1000 increments, so the total reaches 4000 only if no increment is
    // lost.
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 4000);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnsTheDocumentedValues) {
    LONG volatile v = 5;
    // Increment and Decrement return the new value, while Exchange and ExchangeAdd return the old
    // one. CompareExchange(dest, exchange, comparand) returns the old value and stores only when
    // it equals the comparand: 9 against 8 stores nothing, and 9 against 9 stores 1.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
    EXPECT_EQ(v, 11);
}

TEST_F(SyncTest, MutexOwnershipAndRecursion) {
    // The mutex is created owned, and the owner's wait raises its count to two.
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive for the owner
    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    std::thread([&] {
        SetLastError(0);
        // A release from a thread that does not own the mutex fails with ERROR_NOT_OWNER.
        other = ReleaseMutex(m) ? 0 : GetLastError();
    }).join();
    EXPECT_EQ(other, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    // Two releases match the initial ownership plus the wait, so a third fails.
    EXPECT_FALSE(ReleaseMutex(m));
    std::thread([&] {
        // Now unowned, the mutex is taken at once by another thread.
        other = WaitForSingleObject(m, 0);
        ReleaseMutex(m);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SyncTest, NamedMutexInOneProcess) {
    SetLastError(0);
    // Opening a name that was never created fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\PrtTest"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE a = CreateMutexW(nullptr, FALSE, u"Local\\PrtTest");
    ASSERT_NE(a, nullptr);
    // Creating a new name leaves the last error at 0.
    EXPECT_EQ(GetLastError(), 0u);
    // The ANSI variant reaches the same name and reports ERROR_ALREADY_EXISTS, with a distinct
    // handle.
    HANDLE b = CreateMutexA(nullptr, FALSE, "Local\\PrtTest");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(a, b);
    // Names are case-sensitive.
    HANDLE c = CreateMutexW(nullptr, FALSE, u"local\\prttest");
    EXPECT_EQ(GetLastError(), 0u);
    // Mutexes and events share the namespace.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Local\\PrtTest"), nullptr);
    // The name clash with a mutex fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(b, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);  // same object behind both handles
    // Releasing through b succeeds because ownership belongs to the thread, not to the handle it
    // was taken through.
    EXPECT_TRUE(ReleaseMutex(b));
    HANDLE o = OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\PrtTest");
    EXPECT_NE(o, nullptr);
    // Once every handle is closed the name disappears.
    for (HANDLE h : {a, b, c, o}) CloseHandle(h);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\PrtTest"), nullptr);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A name of MAX_PATH + 1 characters is refused.
    std::u16string longname(MAX_PATH + 1, u'x');
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, longname.c_str()), nullptr);
}

// A second process sees the name while its creator lives, and the name is free after it dies.
TEST_F(SyncTest, NamedMutexSeenBySecondProcess) {
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HANDLE m = CreateMutexW(nullptr, TRUE, u"PrtSharedName");
        // The child reports whether it created a new name, which it judges by a last error of 0.
        char ok = (m && GetLastError() == 0) ? 'y' : 'n';
        if (write(up[1], &ok, 1) != 1) _exit(2);
        char c;
        // The child blocks here until the parent's checks are done, keeping its owned mutex alive.
        if (read(down[0], &c, 1) != 1) _exit(3);
        _exit(0);  // dies without closing or releasing
    }
    char c = 0;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    // The parent closes its own handles before releasing the child, so when the child exits no
    // handle holds the name.
    HANDLE seen = CreateMutexW(nullptr, FALSE, u"PrtSharedName");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(seen, 0), WAIT_TIMEOUT);  // owned by the child
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"PrtSharedName");
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    CloseHandle(seen);
    ASSERT_EQ(write(down[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // After the child's death the name is gone, and a new mutex under it is unowned and taken at
    // once.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"PrtSharedName"), nullptr);
    HANDLE again = CreateMutexW(nullptr, FALSE, u"PrtSharedName");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    ReleaseMutex(again);
    CloseHandle(again);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
}

// Ownership excludes a second process; an owner that dies holding the mutex leaves it
// abandoned to the next waiter.
TEST_F(SyncTest, NamedMutexAcrossProcessesAndAbandoned) {
    HANDLE mine = CreateMutexW(nullptr, TRUE, u"PrtAbandoned");
    ASSERT_NE(mine, nullptr);
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens the name; its try-wait times out because the parent created the mutex
        // owned.
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"PrtAbandoned");
        char r = (m && WaitForSingleObject(m, 0) == WAIT_TIMEOUT) ? 't' : 'n';
        if (write(up[1], &r, 1) != 1) _exit(2);
        char go;
        if (read(down[0], &go, 1) != 1) _exit(3);
        // After the go byte, the child blocks until the parent's release, then takes the mutex.
        r = WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0 ? 'y' : 'n';
        if (write(up[1], &r, 1) != 1) _exit(2);
        _exit(0);  // dies owning it
    }
    char c = 0;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    EXPECT_EQ(c, 't');  // the parent owns it
    EXPECT_TRUE(ReleaseMutex(mine));
    ASSERT_EQ(write(down[1], "g", 1), 1);
    ASSERT_EQ(read(up[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    int status = 0;
    // waitpid ensures the child is dead before the parent waits.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The wait returns WAIT_ABANDONED and hands ownership to the parent.
    EXPECT_EQ(WaitForSingleObject(mine, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mine));  // the waiter owns it now
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);  // released properly: no longer abandoned
    EXPECT_TRUE(ReleaseMutex(mine));
    CloseHandle(mine);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
}

TEST_F(SyncTest, EventsAutoAndManualReset) {
    // The auto-reset event starts signalled, and the named manual-reset one starts unsignalled.
    HANDLE autoev = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, u"PrtEvent");
    ASSERT_TRUE(autoev && manual);
    // One successful wait consumes the auto-reset signal.
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    HANDLE again = CreateEventW(nullptr, TRUE, FALSE, u"PrtEvent");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // again is a second handle to PrtEvent. Setting it signals manual, which then stays signalled
    // across waits until ResetEvent.
    EXPECT_TRUE(SetEvent(again));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // A thread wakes a waiter blocked without timeout.
    std::thread setter([&] { SetEvent(autoev); });
    EXPECT_EQ(WaitForSingleObject(autoev, INFINITE), WAIT_OBJECT_0);
    setter.join();

    HANDLE both[2] = {manual, autoev};
    // With both events unsignalled, wait-any times out; once autoev is set, it returns index 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(autoev);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(autoev);
    // manual is still unsignalled, so the wait-all times out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);  // not consumed by the failed wait-all
    std::thread later([&] {
        SetEvent(manual);
        SetEvent(autoev);
    });
    // Once the thread has set both events, the wait-all returns WAIT_OBJECT_0.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    later.join();
    // A zero handle count fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetEvent(nullptr));
    for (HANDLE h : {autoev, manual, again}) EXPECT_TRUE(CloseHandle(h));
    // manual was closed above, so this handle value is stale.
    HANDLE stale[1] = {manual};
    EXPECT_EQ(WaitForMultipleObjects(1, stale, FALSE, 0), WAIT_FAILED);
}

TEST_F(SyncTest, FixedClock) {
    struct Case {
        const char* fixed;
        const char* offset;
        SYSTEMTIME local, system;
    };
    // SYSTEMTIME fields are year, month, day of week, day, hour, minute, second and milliseconds.
    // The fixed value is local time, and system time is local minus UtcOffsetMinutes. 00:30 on 1
    // March minus 60 minutes gives 23:30 on the leap day 29 February, and 23:59:59 on 31 December
    // 1999 minus -300 minutes gives 04:59:59 on 1 January 2000. The day of week is filled in.
    const Case cases[] = {
        {"2024-02-29 13:45:07.250", nullptr, {2024, 2, 4, 29, 13, 45, 7, 250}, {2024, 2, 4, 29, 13, 45, 7, 250}},
        {"2024-03-01 00:30:00", "60", {2024, 3, 5, 1, 0, 30, 0, 0}, {2024, 2, 4, 29, 23, 30, 0, 0}},
        {"1999-12-31T23:59:59", "-300", {1999, 12, 5, 31, 23, 59, 59, 0}, {2000, 1, 6, 1, 4, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixed);
        prt::sandbox::profile_set("clock", "Fixed", c.fixed);
        // Erasing the offset makes local and system time equal, as in the first case.
        if (c.offset) prt::sandbox::profile_set("clock", "UtcOffsetMinutes", c.offset);
        else prt::sandbox::profile_erase("clock", "UtcOffsetMinutes");
        SYSTEMTIME local{}, system{};
        GetLocalTime(&local);
        GetSystemTime(&system);
        EXPECT_EQ(memcmp(&local, &c.local, sizeof local), 0);
        EXPECT_EQ(memcmp(&system, &c.system, sizeof system), 0);
        // Converting system to local to SYSTEMTIME must give the expected local time, and
        // converting local back must give the original FILETIME.
        FILETIME ft{}, lft{}, back{};
        GetSystemTimeAsFileTime(&ft);
        ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&lft, &st));
        EXPECT_EQ(memcmp(&st, &c.local, sizeof st), 0);
        ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
        EXPECT_EQ(CompareFileTime(&back, &ft), 0);
    }
}

TEST(Time, FileTimeConversions) {
    // 1601-01-01 is FILETIME zero. ft starts nonzero to show that the call overwrites it.
    SYSTEMTIME epoch{1601, 1, 1, 1, 0, 0, 0, 0};
    FILETIME ft{1, 1};
    ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
    EXPECT_EQ(ft.dwLowDateTime, 0u);
    EXPECT_EQ(ft.dwHighDateTime, 0u);
    // A day of week of 0 is accepted for a Thursday, so the input day of week is not checked.
    SYSTEMTIME unix_epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&unix_epoch, &ft));
    // FILETIME counts 100 ns ticks since 1601, and 1970 lies 11644473600 seconds later: times 10^7
    // gives this value.
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wDayOfWeek, 4);  // Thursday
    // The rejected dates are 29 February in the non-leap year 2023, month 13, a year before 1601,
    // hour 24 and 1000 milliseconds.
    const SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
                              {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000}};
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&b, &ft));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // A FILETIME with the top bit set is rejected.
    FILETIME neg{0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&neg, &st));
    // The high word is compared first: a has high word 1 against b's 2, so a is smaller despite
    // its larger low word.
    FILETIME a{5, 1}, b{4, 2};
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
}

TEST_F(SyncTest, SleepScaleZeroReturnsAtOnce) {
    prt::sandbox::profile_set("clock", "SleepScale", "0");
    Sleep(INFINITE);  // would never return otherwise
    SUCCEED();
}

TEST(Counters, AreMonotonic) {
    LARGE_INTEGER f{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // The frequency is 10,000,000 ticks per second, so each counter tick is 100 ns.
    EXPECT_EQ(f.QuadPart, 10000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_LE(a.QuadPart, b.QuadPart);
    ULONGLONG t1 = GetTickCount64(), t2 = GetTickCount64();
    EXPECT_LE(t1, t2);
    // The process id is the host process id, and each thread gets its own thread id.
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetCurrentThreadId());
}

TEST(Tls, SlotsArePerThreadAndClearedOnFree) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int here = 1, there = 2;
    EXPECT_TRUE(TlsSetValue(slot, &here));
    void* seen = &there;
    std::thread([&] {
        // A new thread sees null in the slot, and its own set stays within that thread.
        seen = TlsGetValue(slot);
        TlsSetValue(slot, &there);
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(TlsGetValue(slot), &here);
    // A successful TlsGetValue leaves the last error at 0.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_FALSE(TlsFree(slot));
    // A freed slot reads as null with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD again = TlsAlloc();
    // The index may be handed out again, and if it is, the slot starts empty.
    if (again == slot) {
        EXPECT_EQ(TlsGetValue(again), nullptr);  // the old value is gone
    }
    TlsFree(again);
    // Index 5000 is out of range, so TlsSetValue fails.
    EXPECT_FALSE(TlsSetValue(5000, nullptr));
}

}  // namespace
