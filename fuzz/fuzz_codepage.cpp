// Code page conversions of outside bytes (file contents, registry and device data):
// any bytes in any supported code page, into buffers of any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/system.h"
#include "win/text.h"

namespace {

const UINT k_pages[] = {CP_UTF8, 1252, 932, 936, 949, 950, 1250, 1251, 1253, 1255, 1258, 437};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const UINT cp = k_pages[data[0] % (sizeof k_pages / sizeof k_pages[0])];
    const int out_cap = data[1];
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const int n = static_cast<int>(size - 2);
    if (n == 0) return 0;

    int need = MultiByteToWideChar(cp, 0, bytes, n, nullptr, 0);
    if (need <= 0) abort();  // every byte string decodes without the strict flag
    std::u16string wide(static_cast<size_t>(need), u'\0');
    if (MultiByteToWideChar(cp, 0, bytes, n, wide.data(), need) != need) abort();
    std::vector<WCHAR> small(static_cast<size_t>(out_cap) + 1);
    MultiByteToWideChar(cp, 0, bytes, n, small.data(), out_cap);
    const bool strict = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, n, nullptr, 0) > 0;

    for (DWORD flags : {0u, static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)}) {
        if (cp == CP_UTF8 && flags) continue;
        BOOL used = FALSE;
        BOOL* pused = cp == CP_UTF8 ? nullptr : &used;
        int back = WideCharToMultiByte(cp, flags, wide.data(), need, nullptr, 0, nullptr, pused);
        if (back <= 0) abort();
        std::string narrow(static_cast<size_t>(back), '\0');
        if (WideCharToMultiByte(cp, flags, wide.data(), need, narrow.data(), back, nullptr, pused) != back) abort();
        std::vector<char> tiny(static_cast<size_t>(out_cap) + 1);
        WideCharToMultiByte(cp, flags, wide.data(), need, tiny.data(), out_cap, nullptr, pused);
        // Valid UTF-8 and every single-byte string of 1252 survive the round trip.
        if (((cp == CP_UTF8 && strict) || cp == 1252) && narrow != std::string(bytes, static_cast<size_t>(n))) abort();
    }

    // The same bytes read as UTF-16, as wide text from a file would be.
    std::u16string units(static_cast<size_t>(n) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    if (!units.empty()) {
        int u8 = WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()), nullptr, 0, nullptr, nullptr);
        if (u8 <= 0) abort();
        BOOL used = FALSE;
        WideCharToMultiByte(cp == CP_UTF8 ? 932 : cp, 0, units.data(), static_cast<int>(units.size()), nullptr, 0,
                            nullptr, &used);
        units.push_back(u'\0');
        UUID uuid;
        UuidFromStringW(units.data(), &uuid);
    }
    return 0;
}
