// Our own MSVC-style printf for narrow and UTF-16 output, and the strsafe helpers.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

#include "common/internal.h"
#include "win/text.h"

namespace {

// Formats printf-style text for the Windows wsprintf and StringCch calls, through one engine,
// vformat, templated over char and char16_t. vformat walks the format, parses flags, width,
// precision and a size prefix for each spec, builds integers itself, hands floats to snprintf
// under the "C" locale in format_double, and crosses between narrow and wide text with the
// code-page conversions on CP_ACP. It always returns the whole result; the exported calls then cut
// it, wsprintf to kWsprintfMax units and the StringCch calls to the caller's count via
// copy_truncated. The prt wrappers give the same engine to other code as whole strings.
std::u16string narrow_to_wide(const char* s, size_t n) {
    if (n == 0) return {};
    // Two passes: the first call with no buffer returns the needed unit count, the second fills a
    // string of exactly that size. Any failure yields an empty string.
    int len = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
    if (len <= 0) return {};
    std::u16string w(static_cast<size_t>(len), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), w.data(), len);
    return w;
}

std::string wide_to_narrow(const char16_t* s, size_t n) {
    if (n == 0) return {};
    // Same two-pass sizing as narrow_to_wide, in the other direction.
    int len = WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len <= 0) return {};
    std::string a(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), a.data(), len, nullptr, nullptr);
    return a;
}

// Zero-extends each byte with no code-page conversion, so it is used only for text known to be
// ASCII: digits, "(null)" and snprintf's float output.
template <class C>
std::basic_string<C> widen_ascii(const char* s) {
    std::basic_string<C> out;
    for (; *s; ++s) out += static_cast<C>(static_cast<unsigned char>(*s));
    return out;
}

// Floats go through the C library under the "C" locale, so '.' is the separator whatever
// the process locale says.
std::string format_double(char conv, bool minus, bool plus, bool space, bool hash, bool zero, int width, int prec,
                          double v) {
    // Created once and shared by all calls; if newlocale fails it stays null and floats are
    // formatted in whatever locale is current.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string spec = "%";
    if (minus) spec += '-';
    if (plus) spec += '+';
    if (space) spec += ' ';
    if (hash) spec += '#';
    if (zero) spec += '0';
    if (width > 0) spec += std::to_string(width);
    if (prec >= 0) {
        spec += '.';
        spec += std::to_string(prec);
    }
    spec += conv;
    // uselocale switches only the calling thread, and the old locale is restored at the end.
    locale_t old = c_locale ? uselocale(c_locale) : static_cast<locale_t>(nullptr);
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), v);
    std::string out;
    // 128 bytes covers most values; a longer result such as "%.300f" is formatted again into a
    // string of exactly n + 1 bytes, then trimmed of the NUL. A negative n yields an empty string.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::snprintf(out.data(), out.size(), spec.c_str(), v);
        out.resize(static_cast<size_t>(n));
    }
    if (c_locale) uselocale(old);
    return out;
}

template <class C>
void pad_and_append(std::basic_string<C>& out, const std::basic_string<C>& body, int width, bool left) {
    // Pads only when width exceeds the body: width 5 with body "ab" adds 3 spaces, before the body
    // unless left-justified.
    size_t pad = width > 0 && static_cast<size_t>(width) > body.size() ? static_cast<size_t>(width) - body.size() : 0;
    if (!left) out.append(pad, static_cast<C>(' '));
    out += body;
    if (left) out.append(pad, static_cast<C>(' '));
}

template <class C>
std::basic_string<C> vformat(const C* fmt, va_list& ap) {
    constexpr bool wide = sizeof(C) == 2;
    std::basic_string<C> out;
    // A null format gives an empty result.
    if (!fmt) return out;
    for (const C* p = fmt; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const C* start = p++;
        if (*p == '%') {
            out += static_cast<C>('%');
            ++p;
            continue;
        }
        bool minus = false, plus = false, space = false, hash = false, zero = false;
        // Flags may come in any order and may repeat.
        for (;; ++p) {
            if (*p == '-') minus = true;
            else if (*p == '+') plus = true;
            else if (*p == ' ') space = true;
            else if (*p == '#') hash = true;
            else if (*p == '0') zero = true;
            else break;
        }
        int width = 0, prec = -1;
        // A '*' width comes from the next int argument; a negative value means left-justify.
        if (*p == '*') {
            width = va_arg(ap, int);
            if (width < 0) {
                minus = true;
                // Negating INT32_MIN would overflow, so that value gives width 0.
                width = width == INT32_MIN ? 0 : -width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') width = width < 100000 ? width * 10 + (*p++ - '0') : (++p, width);
        }
        if (*p == '.') {
            ++p;
            // A '.' with no digits means precision 0.
            prec = 0;
            if (*p == '*') {
                prec = va_arg(ap, int);
                // A negative '*' precision counts as none given.
                if (prec < 0) prec = -1;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') prec = prec < 100000 ? prec * 10 + (*p++ - '0') : (++p, prec);
            }
        }
        // Size prefixes; 'l' is 32 bits as on the original platform.
        enum { kDefault, kShort, kChar, kLong, kLongLong, kPtr, kLongDouble, kNarrow, kWide } size = kDefault;
        // 'I' alone, 'z', 'j' and 't' read 64-bit arguments; "I32" keeps the default 32-bit size.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { size = kLongLong; p += 3; }
        else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') { size = kDefault; p += 3; }
        else if (p[0] == 'I') { size = kPtr; ++p; }
        else if (p[0] == 'h' && p[1] == 'h') { size = kChar; p += 2; }
        else if (p[0] == 'h') { size = kShort; ++p; }
        else if (p[0] == 'l' && p[1] == 'l') { size = kLongLong; p += 2; }
        else if (p[0] == 'l') { size = kLong; ++p; }
        else if (p[0] == 'w') { size = kWide; ++p; }
        else if (p[0] == 'L') { size = kLongDouble; ++p; }
        else if (p[0] == 'z' || p[0] == 'j' || p[0] == 't') { size = kPtr; ++p; }
        C conv = *p;
        // A spec cut off by the end of the format is copied as it stands and ends the output.
        if (!conv) {
            out.append(start, p);
            break;
        }
        ++p;
        switch (conv) {
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'p': {
                uint64_t mag;
                bool neg = false;
                bool is_signed = conv == 'd' || conv == 'i';
                if (conv == 'p') {
                    mag = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
                } else if (size == kLongLong || size == kPtr) {
                    // The magnitude is found as 0 - raw, which also works for the most negative
                    // 64-bit value.
                    uint64_t raw = va_arg(ap, uint64_t);
                    mag = raw;
                    if (is_signed && static_cast<int64_t>(raw) < 0) { neg = true; mag = 0 - raw; }
                } else {
                    // All other sizes read 32 bits; 'h' and 'hh' mask the value and then
                    // sign-extend it: %hhd of 200 gives 0xC8, then -56, and %hu of 70000 gives
                    // 4464.
                    unsigned raw = va_arg(ap, unsigned);
                    if (size == kShort) raw &= 0xFFFF;
                    if (size == kChar) raw &= 0xFF;
                    int64_t sv = size == kShort ? static_cast<int16_t>(raw)
                               : size == kChar  ? static_cast<int8_t>(raw)
                                                : static_cast<int32_t>(raw);
                    if (is_signed && sv < 0) { neg = true; mag = static_cast<uint64_t>(-sv); }
                    else mag = is_signed ? static_cast<uint64_t>(sv) : raw;
                }
                unsigned base = (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : conv == 'o' ? 8 : 10;
                // The uppercase digits also serve %p, decimal and octal.
                const char* digits = (conv == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
                std::string num;
                if (conv == 'p') {
                    // %p prints 16 zero-padded hex digits with no prefix: 0x1A3 gives
                    // 00000000000001A3.
                    if (prec < 0) prec = 16;
                    hash = false;
                }
                // Digits go in at the front, most significant first; a zero value leaves num
                // empty.
                while (mag) {
                    num.insert(num.begin(), digits[mag % base]);
                    mag /= base;
                }
                bool was_zero = num.empty();
                // An explicit precision of 0 with a zero value prints no digits, so "%.0d" of 0
                // gives "".
                if (prec >= 0 && num.size() < static_cast<size_t>(prec)) num.insert(0, static_cast<size_t>(prec) - num.size(), '0');
                if (prec < 0 && was_zero) num.assign(1, '0');
                // '#' with octal makes sure the digits start with '0'.
                if (conv == 'o' && hash && (num.empty() || num[0] != '0')) num.insert(num.begin(), '0');
                std::string prefix;
                if (neg) prefix = "-";
                else if (is_signed && plus) prefix = "+";
                else if (is_signed && space) prefix = " ";
                if (hash && !was_zero && (conv == 'x' || conv == 'X')) prefix += conv == 'x' ? "0x" : "0X";
                // The '0' flag applies only without '-' and without a precision, and puts zeros
                // between the sign or prefix and the digits: %05d of -42 gives "-0042", %#06x of
                // 255 gives "0x00ff".
                if (zero && !minus && prec < 0 && width > 0) {
                    size_t len = prefix.size() + num.size();
                    if (static_cast<size_t>(width) > len) num.insert(0, static_cast<size_t>(width) - len, '0');
                }
                pad_and_append(out, widen_ascii<C>((prefix + num).c_str()), width, minus);
                break;
            }
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
                // long double is read correctly but narrowed to double; width and flags go to
                // snprintf, so no padding is added here.
                double v = size == kLongDouble ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
                std::string s = format_double(static_cast<char>(conv), minus, plus, space, hash, zero, width, prec, v);
                out += widen_ascii<C>(s.c_str());
                break;
            }
            case 'c': case 'C': {
                // In a wide format %c is wide and %C narrow; in a narrow format the reverse.
                bool arg_wide = size == kLong || size == kWide ? true
                              : size == kShort               ? false
                                                             : ((conv == 'c') == wide);
                // Character arguments arrive promoted to int.
                int ch = va_arg(ap, int);
                std::basic_string<C> body;
                if (arg_wide) {
                    // A wide character is cut to 16 bits; in narrow output it goes through CP_ACP
                    // and may become one byte, two bytes or nothing if conversion fails.
                    char16_t w = static_cast<char16_t>(ch);
                    if constexpr (wide) body.assign(1, static_cast<C>(w));
                    else body = wide_to_narrow(&w, 1);
                } else {
                    char a = static_cast<char>(ch);
                    if constexpr (wide) body = narrow_to_wide(&a, 1);
                    else body.assign(1, static_cast<C>(a));
                }
                pad_and_append(out, body, width, minus);
                break;
            }
            case 's': case 'S': {
                bool arg_wide = size == kLong || size == kWide ? true
                              : size == kShort               ? false
                                                             : ((conv == 's') == wide);
                std::basic_string<C> body;
                // A null pointer prints "(null)" for either string width.
                const void* arg = va_arg(ap, const void*);
                if (!arg) {
                    body = widen_ascii<C>("(null)");
                } else if (arg_wide) {
                    auto* s = static_cast<const char16_t*>(arg);
                    size_t n = 0;
                    while ((prec < 0 || n < static_cast<size_t>(prec)) && s[n]) ++n;
                    if constexpr (wide) body.assign(reinterpret_cast<const C*>(s), n);
                    else body = wide_to_narrow(s, n);
                } else {
                    auto* s = static_cast<const char*>(arg);
                    size_t n = 0;
                    while ((prec < 0 || n < static_cast<size_t>(prec)) && s[n]) ++n;
                    if constexpr (wide) body = narrow_to_wide(s, n);
                    else body.assign(reinterpret_cast<const C*>(s), n);
                }
                // Conversion can change the length, e.g. one wide character to two bytes, so the
                // result is cut to prec units again.
                if (prec >= 0 && body.size() > static_cast<size_t>(prec)) body.resize(static_cast<size_t>(prec));
                pad_and_append(out, body, width, minus);
                break;
            }
            case 'n':
                // Writing through %n is refused, as the original's runtime does by default.
                (void)va_arg(ap, void*);
                break;
            default:
                // An unknown conversion is copied literally from '%' through that character and
                // consumes no argument.
                out.append(start, p);
                break;
        }
    }
    return out;
}

template <class C>
HRESULT copy_truncated(C* dst, size_t cch, const std::basic_string<C>& s) {
    // cch counts the NUL and must be at least 1. If s does not fit, cch - 1 units are kept: cch 4
    // with "hello" gives "hel".
    if (s.size() < cch) {
        std::memcpy(dst, s.data(), s.size() * sizeof(C));
        dst[s.size()] = 0;
        return S_OK;
    }
    std::memcpy(dst, s.data(), (cch - 1) * sizeof(C));
    dst[cch - 1] = 0;
    return STRSAFE_E_INSUFFICIENT_BUFFER;
}

template <class C>
HRESULT strsafe_copy(C* dst, size_t cch, const C* src) {
    if (!dst || cch == 0 || cch > STRSAFE_MAX_CCH) {
        // The destination is cleared only when it is usable.
        if (dst && cch > 0 && cch <= STRSAFE_MAX_CCH) dst[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    size_t n = 0;
    if (src)
        while (src[n] && n < cch) ++n;
    return copy_truncated(dst, cch, std::basic_string<C>(src ? src : dst, src ? n : 0));
}

constexpr int kWsprintfMax = 1024;  // the original's output limit, NUL included

}  // namespace

namespace prt {

std::string vformat_a(const char* fmt, va_list args) {
    va_list ap;
    // Formatting uses a copy, so the caller's va_list is left as it was and can be read again.
    va_copy(ap, args);
    std::string s = vformat<char>(fmt, ap);
    va_end(ap);
    return s;
}

std::u16string vformat_w(const char16_t* fmt, va_list args) {
    va_list ap;
    va_copy(ap, args);
    std::u16string s = vformat<char16_t>(fmt, ap);
    va_end(ap);
    return s;
}

std::string format_a(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat<char>(fmt, ap);
    va_end(ap);
    return s;
}

std::u16string format_w(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = vformat<char16_t>(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace prt

PRT_EXTERN_C int wvsprintfW(LPWSTR out, LPCWSTR fmt, va_list args) {
    // No output size is passed, so up to kWsprintfMax units including the NUL are written; the
    // return value excludes the NUL.
    if (!out || !fmt) return 0;
    std::u16string s = prt::vformat_w(fmt, args);
    if (s.size() >= kWsprintfMax) s.resize(kWsprintfMax - 1);
    std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
    out[s.size()] = 0;
    return static_cast<int>(s.size());
}

PRT_EXTERN_C int wsprintfW(LPWSTR out, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wvsprintfW(out, fmt, ap);
    va_end(ap);
    return n;
}

PRT_EXTERN_C int wsprintfA(LPSTR out, LPCSTR fmt, ...) {
    if (!out || !fmt) return 0;
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat<char>(fmt, ap);
    va_end(ap);
    if (s.size() >= kWsprintfMax) s.resize(kWsprintfMax - 1);
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = 0;
    return static_cast<int>(s.size());
}

PRT_EXTERN_C HRESULT StringCchPrintfW(LPWSTR dst, size_t cch_dst, LPCWSTR fmt, ...) {
    // An unusable destination is left unwritten; a null format writes an empty string.
    if (!dst || cch_dst == 0 || cch_dst > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    if (!fmt) {
        dst[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = vformat<char16_t>(fmt, ap);
    va_end(ap);
    return copy_truncated(dst, cch_dst, s);
}

PRT_EXTERN_C HRESULT StringCchPrintfA(LPSTR dst, size_t cch_dst, LPCSTR fmt, ...) {
    if (!dst || cch_dst == 0 || cch_dst > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    if (!fmt) {
        dst[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat<char>(fmt, ap);
    va_end(ap);
    return copy_truncated(dst, cch_dst, s);
}

PRT_EXTERN_C HRESULT StringCchCopyW(LPWSTR dst, size_t cch_dst, LPCWSTR src) { return strsafe_copy(dst, cch_dst, src); }

PRT_EXTERN_C HRESULT StringCchCopyA(LPSTR dst, size_t cch_dst, LPCSTR src) { return strsafe_copy(dst, cch_dst, src); }

PRT_EXTERN_C HRESULT StringCchCatW(LPWSTR dst, size_t cch_dst, LPCWSTR src) {
    if (!dst || cch_dst == 0 || cch_dst > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    // The append starts at the existing terminator and goes through strsafe_copy with the space
    // left, so it truncates the same way: cch 8 holding "abc" plus "defgh" gives "abcdefg" and
    // STRSAFE_E_INSUFFICIENT_BUFFER.
    size_t have = 0;
    while (have < cch_dst && dst[have]) ++have;
    if (have == cch_dst) return STRSAFE_E_INVALID_PARAMETER;  // no terminator inside the buffer
    return strsafe_copy(dst + have, cch_dst - have, src);
}

PRT_EXTERN_C HRESULT StringCchLengthW(LPCWSTR s, size_t cch_max, size_t* length) {
    // length is zeroed first, so it reads 0 after any failure.
    if (length) *length = 0;
    if (!s || cch_max > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    size_t n = 0;
    while (n < cch_max && s[n]) ++n;
    // No terminator within cch_max counts as invalid; cch_max 0 always fails this way.
    if (n == cch_max) return STRSAFE_E_INVALID_PARAMETER;
    if (length) *length = n;
    return S_OK;
}
