// Clocks, time conversions and Sleep; the profile can freeze the clock and shorten sleeps.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sandbox.h"
#include "win/sync.h"

namespace {

constexpr int64_t kTicksPerMs = 10000;                  // FILETIME counts 100 ns
// 864,000,000,000 ticks per day.
constexpr int64_t kTicksPerDay = 86400LL * 1000 * kTicksPerMs;
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 as FILETIME

// Days from 1601-01-01 to y-m-d (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls at the end of a year. For year 1601, month 1,
    // day 1: y becomes 1600, era 4, yoe 0, doy 306, and the result is 584388 + 306 - 719468 +
    // 134774 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Day 134774 times kTicksPerDay equals kUnixEpochTicks.
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;  // 134774: 1601 -> 1970
}

// Inverse of days_from_civil: shifts day 0 back onto the same March-based eras, then recovers
// year, month and day.
void civil_from_days(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468 - 134774;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int y, unsigned m) {
    static const unsigned k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must lie from 1 to 12; to_ticks checks the month before calling.
    return m == 2 && leap(y) ? 29 : k[m - 1];
}

bool to_ticks(const SYSTEMTIME& st, int64_t& ticks) {
    // Rejects any field out of range, including a day past the month's end such as day 29 of
    // February in a non-leap year.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > days_in_month(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    int64_t days = days_from_civil(st.wYear, st.wMonth, st.wDay);
    int64_t ms = ((static_cast<int64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    ticks = days * kTicksPerDay + ms * kTicksPerMs;
    return true;
}

// Needs ticks of 0 or more, since a negative value gives negative parts; FileTimeToSystemTime
// checks this. Example: day 134774 gives (134774 + 1) % 7 = 4, a Thursday with 0 as Sunday.
void from_ticks(int64_t ticks, SYSTEMTIME& st) {
    int64_t days = ticks / kTicksPerDay;
    int64_t rest_ms = (ticks % kTicksPerDay) / kTicksPerMs;
    int y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest_ms / 3600000);
    st.wMinute = static_cast<WORD>(rest_ms / 60000 % 60);
    st.wSecond = static_cast<WORD>(rest_ms / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(rest_ms % 1000);
}

int64_t ft_ticks(const FILETIME& ft) {
    // Rebuilds the 64-bit count from its two 32-bit halves; values with the top bit set come out
    // negative.
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void set_ft(FILETIME& ft, int64_t ticks) {
    uint64_t v = static_cast<uint64_t>(ticks);
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// The fixed local time of the profile, if one is set and well-formed.
bool fixed_local_ticks(int64_t& ticks) {
    std::string v = prt::sandbox::profile_get("clock", "Fixed");
    if (v.empty()) return false;
    unsigned y, mo, d, h, mi, s, ms = 0;
    char sep;
    // n counts the fields converted: 7 without fractional seconds, 8 with them. sep must be a
    // space or 'T'.
    int n = std::sscanf(v.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u.%3u", &y, &mo, &d, &sep, &h, &mi, &s, &ms);
    if (n < 7 || (sep != ' ' && sep != 'T')) return false;
    // The initializer follows SYSTEMTIME order: year, month, day of week (left 0), day, hour,
    // minute, second, milliseconds.
    SYSTEMTIME st{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d), static_cast<WORD>(h),
                  static_cast<WORD>(mi), static_cast<WORD>(s), static_cast<WORD>(n == 8 ? ms : 0)};
    return to_ticks(st, ticks);
}

int64_t real_utc_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Adds the Unix-epoch offset so the result counts 100 ns ticks from 1601.
    return kUnixEpochTicks + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

// Local time minus UTC, in ticks.
int64_t utc_offset_ticks(bool fixed) {
    std::string v = prt::sandbox::profile_get("clock", "UtcOffsetMinutes");
    // A profile offset wins over everything else; for example, 60 minutes gives 60 * 60 * 1000 *
    // 10000 = 36,000,000,000 ticks.
    if (!v.empty()) return prt::sandbox::profile_get_int("clock", "UtcOffsetMinutes", 0) * 60 * 1000 * kTicksPerMs;
    // A fixed clock with no offset set is treated as UTC, so local and system time agree.
    if (fixed) return 0;
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // tm_gmtoff is the offset for the current moment in seconds; it is applied to every
    // conversion, whatever time is being converted.
    return static_cast<int64_t>(tm.tm_gmtoff) * 1000 * kTicksPerMs;
}

int64_t utc_now() {
    int64_t local;
    // The fixed setting is local time, so UTC is that value minus the offset, and the clock never
    // advances.
    if (fixed_local_ticks(local)) return local - utc_offset_ticks(true);
    return real_utc_ticks();
}

int64_t local_offset() {
    int64_t dummy;
    return utc_offset_ticks(fixed_local_ticks(dummy));
}

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

PRT_EXTERN_C ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(monotonic_ns() / 1000000); }

// Truncates to 32 bits, so the count wraps about every 49.7 days.
PRT_EXTERN_C DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

PRT_EXTERN_C void GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (ft) set_ft(*ft, utc_now());
}

PRT_EXTERN_C void GetSystemTime(LPSYSTEMTIME st) {
    if (st) from_ticks(utc_now(), *st);
}

PRT_EXTERN_C void GetLocalTime(LPSYSTEMTIME st) {
    if (!st) return;
    int64_t local;
    if (!fixed_local_ticks(local)) local = real_utc_ticks() + utc_offset_ticks(false);
    from_ticks(local, *st);
}

PRT_EXTERN_C BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    int64_t ticks;
    if (!st || !ft || !to_ticks(*st, ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    set_ft(*ft, ticks);
    return TRUE;
}

PRT_EXTERN_C BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st || ft_ticks(*ft) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    from_ticks(ft_ticks(*ft), *st);
    return TRUE;
}

PRT_EXTERN_C BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    set_ft(*local, ft_ticks(*ft) + local_offset());
    return TRUE;
}

PRT_EXTERN_C BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    set_ft(*ft, ft_ticks(*local) - local_offset());
    return TRUE;
}

// Compares as unsigned, so a FILETIME with the top bit set sorts after every ordinary one. A null
// argument compares as equal.
PRT_EXTERN_C LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    if (!a || !b) return 0;
    uint64_t x = static_cast<uint64_t>(ft_ticks(*a)), y = static_cast<uint64_t>(ft_ticks(*b));
    return x < y ? -1 : (x > y ? 1 : 0);
}

PRT_EXTERN_C void Sleep(DWORD milliseconds) {
    // SleepScale divides every sleep: 1000 ms with scale 4 sleeps 250 ms. A scale of 0 skips
    // sleeping entirely, including the yield, and a negative scale counts as 1.
    long long scale = prt::sandbox::profile_get_int("clock", "SleepScale", 1);
    if (scale == 0) return;
    if (scale < 0) scale = 1;
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) ::sleep(3600);
    }
    int64_t ms = milliseconds / scale;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // nanosleep writes the remaining time back into ts, so an interrupted sleep continues with
    // what is left.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

PRT_EXTERN_C BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Counts 100 ns units, matching the 10 MHz returned by QueryPerformanceFrequency.
    count->QuadPart = monotonic_ns() / 100;
    return TRUE;
}

PRT_EXTERN_C BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = 10000000;
    return TRUE;
}
