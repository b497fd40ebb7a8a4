// Thread last error, text folding and UTF conversions shared by every area.
#include "common/internal.h"

#include <cstdint>

namespace {
// Per-thread, so each thread reads back only codes that it, or a function it called, has set.
thread_local DWORD t_last_error = 0;
}

PRT_EXTERN_C DWORD GetLastError() { return t_last_error; }
PRT_EXTERN_C void SetLastError(DWORD code) { t_last_error = code; }

PRT_EXTERN_C int MulDiv(int number, int numerator, int denominator) {
    // A zero denominator returns -1 instead of dividing.
    if (denominator == 0) return -1;
    // The product of two 32-bit ints always fits in 64 bits, so the multiplication cannot
    // overflow.
    int64_t product = static_cast<int64_t>(number) * numerator;
    // Rounds half away from zero, as the original does.
    int64_t half = (denominator < 0 ? -static_cast<int64_t>(denominator) : denominator) / 2;
    // Works on magnitudes and reapplies the sign, so rounding is symmetric: MulDiv(5, 3, 2) gives
    // (15 + 1) / 2 = 8, and MulDiv(-5, 3, 2) gives -8.
    bool negative = (product < 0) != (denominator < 0);
    int64_t absprod = product < 0 ? -product : product;
    int64_t absden = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    int64_t q = (absprod + half) / absden;
    // Magnitudes above INT32_MAX return -1, so a true result of -2147483648 also comes back as -1.
    if (q > INT32_MAX) return -1;
    return static_cast<int>(negative ? -q : q);
}

namespace prt {

std::string to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, written as four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Any other surrogate becomes U+FFFD, which encodes as three bytes.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        size_t n;
        // The lead byte fixes the sequence length and its payload bits; a stray continuation byte,
        // or a byte of 0xF8 and up, becomes U+FFFD and advances one byte.
        if (b < 0x80) { c = b; n = 1; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
        else { out += u'\uFFFD'; ++i; continue; }
        // A sequence cut off by the end of input yields one U+FFFD and ends the conversion,
        // dropping the remaining bytes.
        if (i + n > s.size()) { out += u'\uFFFD'; break; }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (cb & 0x3F);
        }
        // A bad continuation byte turns only the lead into U+FFFD; the scan resumes at the next
        // byte, which is read again as a lead.
        if (!ok) { out += u'\uFFFD'; ++i; continue; }
        i += n;
        // Code points above the BMP split back into a pair, so 0x1F600 becomes D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Folds to upper case one UTF-16 unit at a time, so the length never changes.
char16_t fold_char(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c < 0x80) return c;
    // Latin-1 lower-case letters 0xE0–0xFE sit 0x20 above their capitals; 0xF7, the division sign,
    // is excluded, and 0xFF's capital is 0x178.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs upper/lower on even/odd, with a shifted run in the middle.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
        // In the runs 0x139–0x148 and 0x179–0x17E the capital is odd, so even units drop by one
        // (0x13A becomes 0x139). The four units tested here stay unchanged.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // Elsewhere in the block capitals are even, so 0x101 folds to 0x100.
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    }
    // Greek and the main Cyrillic block fold down by 0x20; final sigma, 0x3C2, is left as it is.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    // Cyrillic 0x450–0x45F maps to 0x400–0x40F, 0x50 lower.
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    // Full-width a–z maps to full-width A–Z.
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
    return c;
}

std::u16string fold(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = fold_char(c);
    return out;
}

// Only a–z change, so the bytes of UTF-8 sequences pass through untouched.
std::string fold_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool iequals(std::u16string_view a, std::u16string_view b) {
    // A length mismatch returns false at once, which holds because folding keeps lengths.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold_char(a[i]) != fold_char(b[i])) return false;
    return true;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace prt
