/*
 * Converts text between multibyte code pages and UTF-16 through the Win32 conversion calls, and
 * upper-cases ASCII. Each conversion measures the result with a first call and converts with a
 * second call into a buffer of that size. The string forms stop at the first embedded NUL and
 * return an empty string on any failure.
 */
#include <cstring>
#include <vector>

#include "util/kwfile.h"
#include "win/text.h"

namespace Kwpf {

namespace {

size_t NarrowLength(const std::string& text) {
    size_t n = text.find('\0');
    return n == std::string::npos ? text.size() : n;
}

size_t WideLength(const std::u16string& text) {
    size_t n = text.find(u'\0');
    return n == std::u16string::npos ? text.size() : n;
}

}  // namespace

std::u16string MultiByteToWideString(const std::string& text, UINT codePage) {
    size_t n = NarrowLength(text);
    // The API takes an int length, so inputs longer than INT_MAX are refused, and an empty input
    // returns empty without calling the API.
    if (n == 0 || n > 0x7FFFFFFF) return {};
    int count = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(n), nullptr, 0);
    if (count <= 0) return {};
    std::u16string out(static_cast<size_t>(count), u'\0');
    int written = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(n), out.data(), count);
    if (written <= 0) return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string WideToMultiByteString(const std::u16string& text, UINT codePage) {
    size_t n = WideLength(text);
    if (n == 0 || n > 0x7FFFFFFF) return {};
    int count = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (count <= 0) return {};
    std::string out(static_cast<size_t>(count), '\0');
    int written =
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(n), out.data(), count, nullptr, nullptr);
    if (written <= 0) return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

std::u16string Utf8ToWide(const std::string& text) { return MultiByteToWideString(text, CP_UTF8); }
std::string WideToUtf8(const std::u16string& text) { return WideToMultiByteString(text, CP_UTF8); }
std::u16string AnsiToWide(const std::string& text) { return MultiByteToWideString(text, CP_ACP); }
std::string WideToAnsi(const std::u16string& text) { return WideToMultiByteString(text, CP_ACP); }
// Passes through UTF-16, so a failure at either step gives an empty result.
std::string AnsiToUtf8(const std::string& text) { return WideToUtf8(AnsiToWide(text)); }

// Converts a NUL-terminated string. Because the length is -1, the returned count includes the
// terminator, e.g. "abc" returns 4. The caller owns *out and frees it with delete[]; 0 means
// failure and leaves *out unchanged.
int MultiByteToWideAlloc(const char* text, WCHAR** out, UINT codePage) {
    if (!text || !out) return 0;
    int count = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (count <= 0) return 0;
    WCHAR* buffer = new WCHAR[static_cast<size_t>(count)];
    int written = MultiByteToWideChar(codePage, 0, text, -1, buffer, count);
    if (written <= 0) {
        delete[] buffer;
        return 0;
    }
    *out = buffer;
    return written;
}

// Only a to z change; every other byte, including bytes of multibyte characters, stays as it is.
std::string ToUpperAscii(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace Kwpf
