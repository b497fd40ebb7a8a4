/*
 * Converts between the process ANSI code page and UTF-16 with the usual two calls: the first only
 * measures the output length, the second fills a buffer of that size. A failed or zero-length
 * measurement gives an empty string.
 */
#include "module/acp.h"

#include "win/text.h"

namespace prt::mod {

std::u16string from_acp(const char* s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string w(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    // A length counted with -1 includes the terminator, so one unit is dropped; "ab" gives n = 3,
    // resized to 2.
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

std::string to_acp(std::u16string_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace prt::mod
