// OS version and processor from the profile's [system] section.
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/internal.h"
#include "sandbox.h"
#include "win/system.h"

namespace {

// Profile values outside the DWORD range, negatives included, give def.
DWORD sys_number(const char* key, DWORD def) {
    long long v = prt::sandbox::profile_get_int("system", key, def);
    return v < 0 || v > 0xFFFFFFFFll ? def : static_cast<DWORD>(v);
}

// Matches the name case-insensitively. An empty or unrecognized name returns def.
WORD arch_code(const std::string& name, WORD def) {
    if (prt::iequals_ascii(name, "x64") || prt::iequals_ascii(name, "amd64")) return PROCESSOR_ARCHITECTURE_AMD64;
    if (prt::iequals_ascii(name, "x86")) return PROCESSOR_ARCHITECTURE_INTEL;
    if (prt::iequals_ascii(name, "arm64")) return PROCESSOR_ARCHITECTURE_ARM64;
    return def;
}

WORD native_arch() { return arch_code(prt::sandbox::profile_get("system", "Architecture"), PROCESSOR_ARCHITECTURE_AMD64); }

// Without its own key, the process architecture equals the native one. IsWow64Process can then
// only report FALSE.
WORD process_arch() { return arch_code(prt::sandbox::profile_get("system", "ProcessArchitecture"), native_arch()); }

// Zeroes the whole struct first, so every field not set here reads as 0.
void fill_system_info(LPSYSTEM_INFO info, WORD arch) {
    std::memset(info, 0, sizeof *info);
    info->s.wProcessorArchitecture = arch;
    long page = sysconf(_SC_PAGESIZE);
    // Uses the host page size, or 4096 if sysconf fails.
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(
        static_cast<uintptr_t>(arch == PROCESSOR_ARCHITECTURE_INTEL ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull));
    // The processor count is at least 1, at most 32 for x86 and at most 64 otherwise. The mask
    // sets the low n bits, e.g. 8 gives 0xFF. A count of 64 takes all ones because shifting by the
    // full width is undefined.
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    if (arch == PROCESSOR_ARCHITECTURE_INTEL && n > 32) n = 32;
    if (n > 64) n = 64;
    info->dwNumberOfProcessors = n;
    info->dwActiveProcessorMask = n >= 64 ? ~static_cast<DWORD_PTR>(0) : ((static_cast<DWORD_PTR>(1) << n) - 1);
    info->dwProcessorType = arch == PROCESSOR_ARCHITECTURE_AMD64   ? PROCESSOR_AMD_X8664
                          : arch == PROCESSOR_ARCHITECTURE_INTEL ? PROCESSOR_INTEL_PENTIUM
                                                                 : PROCESSOR_ARM;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = arch == PROCESSOR_ARCHITECTURE_ARM64 ? 0 : 6;
}

struct Version {
    DWORD major, minor, build, sp_major, sp_minor;
    BYTE product;
    WORD suite;
};

// Assembles the version from the profile on every call, with major 10, minor 0, build 19045 and a
// workstation product as defaults.
Version current() {
    Version v;
    v.major = sys_number("OsMajor", 10);
    v.minor = sys_number("OsMinor", 0);
    v.build = sys_number("OsBuild", 19045);
    v.sp_major = sys_number("ServicePackMajor", 0);
    v.sp_minor = sys_number("ServicePackMinor", 0);
    v.product = static_cast<BYTE>(sys_number("ProductType", VER_NT_WORKSTATION));
    v.suite = 0x0100;  // single-user terminal services, as every desktop reports
    return v;
}

// 0 when the condition is not one for plain values.
int holds(uint64_t have, uint64_t want, BYTE cond) {
    switch (cond) {
        case VER_EQUAL: return have == want ? 1 : -1;
        case VER_GREATER: return have > want ? 1 : -1;
        case VER_GREATER_EQUAL: return have >= want ? 1 : -1;
        case VER_LESS: return have < want ? 1 : -1;
        case VER_LESS_EQUAL: return have <= want ? 1 : -1;
        default: return 0;
    }
}

// Each type has a 3-bit field at three times its bit index. The condition for VER_MAJORVERSION,
// which is bit 1, sits in bits 3 to 5.
BYTE condition_of(DWORDLONG mask, int index) { return static_cast<BYTE>((mask >> (index * 3)) & 7); }

}  // namespace

PRT_EXTERN_C BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    // Only the plain and the EX struct sizes are accepted.
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Version v = current();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // Clears the CSD string and copies at most 127 units, so the cleared last unit keeps it
    // terminated. Service pack 2 gives "Service Pack 2", and 0 leaves the string empty.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (v.sp_major) {
        std::u16string csd = u"Service Pack " + prt::to_utf16(std::to_string(v.sp_major));
        std::memcpy(info->szCSDVersion, csd.data(), std::min<size_t>(csd.size(), 127) * sizeof(WCHAR));
    }
    // The extended fields are written only when the caller declared the EX size.
    if (size == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = static_cast<WORD>(v.sp_major);
        ex->wServicePackMinor = static_cast<WORD>(v.sp_minor);
        ex->wSuiteMask = v.suite;
        ex->wProductType = v.product;
        ex->wReserved = 0;
    }
    return TRUE;
}

// One type per call, the highest one named, as the original does.
PRT_EXTERN_C ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition) {
    // A condition uses 3 bits. With no type or a zero condition, the mask is returned unchanged.
    condition &= 7;
    if (type_mask == 0 || condition == 0) return condition_mask;
    static const DWORD k_order[] = {VER_PRODUCT_TYPE,     VER_SUITENAME,  VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR,
                                    VER_PLATFORMID,       VER_BUILDNUMBER, VER_MAJORVERSION,    VER_MINORVERSION};
    static const int k_index[] = {7, 6, 5, 4, 3, 2, 1, 0};
    // Scans from the highest type bit down and sets only the first one present. For example,
    // VER_MAJORVERSION with VER_GREATER_EQUAL (3) clears bits 3 to 5 and puts 3 there, adding
    // 0x18.
    for (int i = 0; i < 8; ++i) {
        if (type_mask & k_order[i]) {
            int shift = k_index[i] * 3;
            return (condition_mask & ~(7ull << shift)) | (static_cast<ULONGLONG>(condition) << shift);
        }
    }
    return condition_mask;
}

PRT_EXTERN_C BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD type_mask, DWORDLONG condition_mask) {
    const DWORD known = VER_MINORVERSION | VER_MAJORVERSION | VER_BUILDNUMBER | VER_PLATFORMID | VER_SERVICEPACKMINOR |
                        VER_SERVICEPACKMAJOR | VER_SUITENAME | VER_PRODUCT_TYPE;
    // A null info is ERROR_INVALID_PARAMETER. An empty or unknown type mask, or an empty condition
    // mask, is ERROR_BAD_ARGUMENTS.
    if (!info || type_mask == 0 || (type_mask & ~known) || condition_mask == 0) {
        SetLastError(info ? ERROR_BAD_ARGUMENTS : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Every requested type must have a nonzero condition in the mask.
    for (int i = 0; i < 8; ++i) {
        if ((type_mask & (1u << i)) && condition_of(condition_mask, i) == 0) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
    }
    Version v = current();
    bool ok = true;
    int r;
    auto bad = [] {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    };
    // Product type, platform and build are each compared on their own. Any condition holds
    // rejects, VER_AND and VER_OR included, ends the call as bad arguments.
    if (type_mask & VER_PRODUCT_TYPE) {
        if (!(r = holds(v.product, info->wProductType, condition_of(condition_mask, 7)))) return bad();
        ok = ok && r > 0;
    }
    if (type_mask & VER_SUITENAME) {
        BYTE c = condition_of(condition_mask, 6);
        // VER_AND needs every requested suite bit to be present, and VER_OR needs at least one.
        // The reported suite has only the 0x0100 bit set.
        if (c == VER_AND) ok = ok && (v.suite & info->wSuiteMask) == info->wSuiteMask;
        else if (c == VER_OR) ok = ok && (v.suite & info->wSuiteMask) != 0;
        else return bad();
    }
    if (type_mask & VER_PLATFORMID) {
        if (!(r = holds(VER_PLATFORM_WIN32_NT, info->dwPlatformId, condition_of(condition_mask, 3)))) return bad();
        ok = ok && r > 0;
    }
    if (type_mask & VER_BUILDNUMBER) {
        if (!(r = holds(v.build, info->dwBuildNumber, condition_of(condition_mask, 2)))) return bad();
        ok = ok && r > 0;
    }
    // Major, minor and service pack compare as one number, under the condition of the
    // most significant part named.
    struct Part {
        DWORD bit;
        int index;
        uint64_t have, want;
    };
    const Part parts[] = {{VER_MAJORVERSION, 1, v.major, info->dwMajorVersion},
                          {VER_MINORVERSION, 0, v.minor, info->dwMinorVersion},
                          {VER_SERVICEPACKMAJOR, 5, v.sp_major, info->wServicePackMajor},
                          {VER_SERVICEPACKMINOR, 4, v.sp_minor, info->wServicePackMinor}};
    BYTE cond = 0;
    int verdict = 0;  // 0: all equal so far
    // verdict takes the sign of the first named part that differs, checking major, then minor,
    // then the service pack parts. cond is the condition of the first named part in that same
    // order.
    for (const Part& p : parts) {
        if (!(type_mask & p.bit)) continue;
        if (!cond) cond = condition_of(condition_mask, p.index);
        if (verdict == 0 && p.have != p.want) verdict = p.have > p.want ? 1 : -1;
    }
    if (cond) {
        // Comparing verdict + 1 with 1 turns the sign into a plain comparison. For a system at
        // 10.0 and a request for 6.2 with VER_GREATER_EQUAL, verdict is 1, and 2 >= 1 holds.
        if (!(r = holds(static_cast<uint64_t>(verdict + 1), 1, cond))) return bad();
        ok = ok && r > 0;
    }
    // A mismatch of any kind reports ERROR_OLD_WIN_VERSION.
    if (!ok) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}

// A null info is ignored, and no error is set.
PRT_EXTERN_C void GetSystemInfo(LPSYSTEM_INFO info) {
    if (info) fill_system_info(info, process_arch());
}

PRT_EXTERN_C void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (info) fill_system_info(info, native_arch());
}

PRT_EXTERN_C BOOL IsWow64Process(HANDLE, BOOL* wow64) {
    if (!wow64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = process_arch() == PROCESSOR_ARCHITECTURE_INTEL && native_arch() != PROCESSOR_ARCHITECTURE_INTEL;
    return TRUE;
}
