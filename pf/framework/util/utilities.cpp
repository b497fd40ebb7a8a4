/*
 * Parses and formats numbers, hex text and strings, converts page measurements, and keeps a small
 * running hash. The strict parsers reject any non-digit and report overflow as failure, while the
 * strtol-like path clamps. The hex helpers map bytes or UTF-16 units to fixed-width digit groups
 * and back. The unit converters share Convert, which rounds the magnitude and restores the sign,
 * and CMyHash accumulates bytes into value_, splitting wider inputs low byte first.
 */
#include "util/utilities.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Kwpf {

namespace {

int HexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsCBlank(int c) { return c == ' ' || (c >= 9 && c <= 13); }

// Reads digits of the base like strtol: blanks, a sign, for base 16 an optional "0x".
// Returns false when no digit was read; the value wraps to its low 32 bits.
bool ReadLikeStrtol(const std::string& s, size_t begin, size_t end, int base, long long* value) {
    size_t i = begin;
    while (i < end && IsCBlank(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // The 0x is skipped only when a hex digit follows, so "0xg" reads just the leading 0.
    if (base == 16 && i + 2 < end && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        HexDigitValue(static_cast<unsigned char>(s[i + 2])) >= 0)
        i += 2;
    bool any = false;
    long long v = 0;
    const long long cap = 1LL << 40;  // far beyond 32 bits; keeps the sum from overflowing
    for (; i < end; ++i) {
        int d = HexDigitValue(static_cast<unsigned char>(s[i]));
        if (d < 0 || d >= base) break;
        any = true;
        v = v * base + d;
        if (v > cap) v = cap;
    }
    *value = negative ? -v : v;
    // The result can reach about 2^40 in either direction; the callers shown either clamp it or
    // keep its low byte.
    return any;
}

}  // namespace

// Accepts only the digits 0 to 9, with no sign or blanks. Null or empty text parses as 0 and
// succeeds, and any value above 4294967295 fails.
bool ParseUnsignedDecimal(const char* text, uint32_t* out) {
    uint64_t v = 0;
    if (text) {
        for (const char* p = text; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            if (v > 0xFFFFFFFFull) return false;
        }
    }
    if (out) *out = static_cast<uint32_t>(v);
    return true;
}

bool ParseSignedDecimal(const char* text, int* out) {
    // Non-negative numbers go through the unsigned parser and must fit 2147483647. A leading '-'
    // allows a magnitude up to 2147483648, so "-2147483648" gives INT_MIN, and a bare "-" gives 0.
    if (!text || text[0] != '-') {
        uint32_t u = 0;
        if (!ParseUnsignedDecimal(text, &u) || u > 2147483647u) return false;
        if (out) *out = static_cast<int>(u);
        return true;
    }
    const char* p = text + 1;
    while (*p == '0') ++p;
    uint64_t magnitude = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > 2147483648ull) return false;
    }
    if (out) *out = static_cast<int>(-static_cast<int64_t>(magnitude));
    return true;
}

// Accepts at most eight hex digits, so the result always fits 32 bits; an empty string parses as
// 0.
bool ParseHexDigits(const char* text, uint32_t* out) {
    if (!text) return false;
    uint32_t v = 0;
    int count = 0;
    for (const char* p = text; *p; ++p) {
        int d = HexDigitValue(static_cast<unsigned char>(*p));
        if (d < 0 || ++count > 8) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (out) *out = v;
    return true;
}

// A third character is required, so a bare "0x" is not treated as hex and then fails the decimal
// parse.
static bool HasHexPrefix(const char* text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0';
}

bool ParseIntegerText(const char* text, int* out) {
    if (!text || !out) return false;
    // Hex text is taken as a bit pattern with no sign, e.g. "0xFFFFFFFF" gives -1.
    if (HasHexPrefix(text)) {
        uint32_t u = 0;
        if (!ParseHexDigits(text + 2, &u)) return false;
        *out = static_cast<int>(u);
        return true;
    }
    return ParseSignedDecimal(text, out);
}

bool ParseUnsignedText(const char* text, uint32_t* out) {
    if (!text || !out) return false;
    if (HasHexPrefix(text)) return ParseHexDigits(text + 2, out);
    return ParseUnsignedDecimal(text, out);
}

// The base is 16 only when the text itself starts with 0x, so " 0x10" and "-0x10" read as decimal
// and give 0. Text with no digits gives 0, and results beyond int are clamped to INT_MAX or
// INT_MIN.
int ParseNumberString(std::string text) {
    int base = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
    long long v = 0;
    if (!ReadLikeStrtol(text, 0, text.size(), base, &v)) return 0;
    if (v > 2147483647LL) return 2147483647;
    if (v < -2147483648LL) return -2147483647 - 1;
    return static_cast<int>(v);
}

std::string IntToString(int value) { return std::to_string(value); }

// Writes two lowercase digits per byte, high nibble first; a null bytes pointer gives an empty
// string.
std::string BytesToHexString(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    if (!bytes) return s;
    s.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

// Splits hex into two-character slices from the start, so an odd length leaves a one-digit last
// byte, e.g. "abc" gives 0xAB, 0x0C. Each slice is read like strtol and only its low eight bits
// are kept; a slice with no hex digit fails with E_FAIL.
HRESULT HexStringToBytes(const std::string& hex, uint8_t* buffer, DWORD* size) {
    if (!size) return E_INVALIDARG;
    size_t count = (hex.size() + 1) / 2;
    if (count == 0) return S_OK;
    std::vector<uint8_t> bytes(count);
    for (size_t g = 0; g < count; ++g) {
        size_t begin = g * 2;
        size_t end = begin + 2 < hex.size() ? begin + 2 : hex.size();
        long long v = 0;
        if (!ReadLikeStrtol(hex, begin, end, 16, &v)) return E_FAIL;
        bytes[g] = static_cast<uint8_t>(static_cast<unsigned long long>(v) & 0xFF);
    }
    // All slices are parsed before the size check, so a too-small *size reports the byte count
    // with E_OUTOFMEMORY only for well-formed text. Empty text returns S_OK without touching
    // *size.
    if (*size < count) {
        *size = static_cast<DWORD>(count);
        return E_OUTOFMEMORY;
    }
    if (!buffer) return E_INVALIDARG;
    for (size_t i = 0; i < count; ++i) buffer[i] = bytes[i];
    return S_OK;
}

std::u16string WideToHexString(const std::u16string& text) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string s;
    // Writes four digits per UTF-16 unit, high nibble first, e.g. u"A" becomes u"0041".
    s.reserve(text.size() * 4);
    for (char16_t c : text)
        for (int shift = 12; shift >= 0; shift -= 4) s.push_back(digits[(c >> shift) & 15]);
    return s;
}

std::u16string HexStringToWide(const std::u16string& hex) {
    std::u16string s;
    // The length must be a multiple of four. A non-hex or non-ASCII digit stops decoding and
    // returns the units decoded so far.
    if (hex.size() % 4 != 0) return s;
    for (size_t g = 0; g < hex.size(); g += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            char16_t c = hex[g + k];
            int d = c < 128 ? HexDigitValue(static_cast<int>(c)) : -1;
            if (d < 0) return s;
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        s.push_back(static_cast<char16_t>(v));
    }
    return s;
}

std::string UrlEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : text) {
        // ASCII letters and digits pass through, a space becomes '+', and every other byte becomes
        // %XX in uppercase, e.g. "a b/" gives "a+b%2F".
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            s.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            s.push_back('+');
        } else {
            s.push_back('%');
            s.push_back(digits[c >> 4]);
            s.push_back(digits[c & 15]);
        }
    }
    return s;
}

// Works in two passes. The first removes every four-unit "(&X)" group, e.g. u"Open(&O)" becomes
// u"Open". The second drops each lone '&' and turns "&&" into one '&', so u"Save && &Exit" gives
// u"Save & Exit".
std::u16string StripAccelerator(const std::u16string& text) {
    std::u16string first;
    for (size_t i = 0; i < text.size();) {
        if (i + 3 < text.size() && text[i] == u'(' && text[i + 1] == u'&' && text[i + 3] == u')') {
            i += 4;
            continue;
        }
        first.push_back(text[i++]);
    }
    std::u16string s;
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != u'&') {
            s.push_back(first[i]);
        } else if (i + 1 < first.size() && first[i + 1] == u'&') {
            s.push_back(u'&');
            ++i;
        }
    }
    return s;
}

std::u16string RemoveNewlines(const std::u16string& text) {
    std::u16string s;
    for (char16_t c : text)
        if (c != u'\n') s.push_back(c);
    return s;
}

// Tests equality only, with no ordering: 0 when equal, 1 otherwise. Only A to Z are folded; two
// nulls are equal, and one null is unequal.
int CompareTextNoCaseW(const WCHAR* a, const WCHAR* b) {
    if (!a || !b) return a == b ? 0 : 1;
    auto lower = [](WCHAR c) -> WCHAR { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; };
    for (;; ++a, ++b) {
        if (lower(*a) != lower(*b)) return 1;
        if (*a == 0) return 0;
    }
}

// Compares the text from the last dot, so extension must include the dot, and u"a.tar.gz" matches
// u".gz" but not u".tar.gz".
bool HasExtension(const std::u16string& path, const std::u16string& extension) {
    size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    std::u16string tail = path.substr(dot);
    return CompareTextNoCaseW(tail.c_str(), extension.c_str()) == 0;
}

// Returns the start of the next string in a double-zero-terminated list. At the empty string that
// ends the list it returns the same pointer, so loops test *p to stop.
const WCHAR* NextMultiSzString(const WCHAR* current) {
    if (!current || *current == 0) return current;
    while (*current) ++current;
    return current + 1;
}

namespace {

// Converts the magnitude and puts the sign back.
template <typename F>
int Convert(int value, F f) {
    // Working on the magnitude makes rounding symmetric, so -x converts to minus the result for x.
    // long long holds the magnitude of INT_MIN and the scaled products.
    long long m = value < 0 ? -static_cast<long long>(value) : value;
    long long r = f(m);
    return static_cast<int>(value < 0 ? -r : r);
}

}  // namespace

int HundredthMmToThousandthInch(int value) {
    // e.g. 2540 gives 2540000 / 254 = 10000, then (10000 + 5) / 10 = 1000.
    return Convert(value, [](long long m) { return (m * 1000 / 254 + 5) / 10; });
}
int ThousandthInchToHundredthMm(int value) {
    // e.g. 1000 gives 254000 / 10 = 25400, then (25400 + 5) / 10 = 2540.
    return Convert(value, [](long long m) { return (m * 254 / 10 + 5) / 10; });
}
int PointsToHundredthMm(int value) {
    return Convert(value, [](long long m) { return (m * 1000 / 72 * 254 / 100 + 5) / 10; });
}
int HundredthMmToPoints(int value) {
    return Convert(value, [](long long m) { return (m * 1000 / 254 * 72 / 100 + 5) / 10; });
}
// roundUp adds half a unit before the final division by ten; without it, the result truncates
// toward zero.
int HundredthMmToPointsEx(int value, bool roundUp) {
    return Convert(value, [roundUp](long long m) { return (m * 720 / 254 + (roundUp ? 5 : 0)) / 10; });
}
int PointsToHundredthMmEx(int value, bool roundUp) {
    return Convert(value, [roundUp](long long m) { return (m * 2540 / 72 + (roundUp ? 5 : 0)) / 10; });
}

DWORD CMyHash::AddByte(DWORD value) {
    // The arithmetic wraps modulo 2^32 in DWORD, and only the low byte of value counts.
    value_ = value_ * 137u + (value & 0xFFu);
    return value_;
}
DWORD CMyHash::AddWord(DWORD value) {
    // Adds the low byte first, so a word hashes the same as its two bytes added in that order;
    // AddDword likewise adds the low word first.
    AddByte(value & 0xFF);
    return AddByte((value >> 8) & 0xFF);
}
DWORD CMyHash::AddDword(DWORD value) {
    AddWord(value & 0xFFFF);
    return AddWord(value >> 16);
}
DWORD CMyHash::AddWideString(const WCHAR* text) {
    // Each UTF-16 unit is added as two bytes, and null text leaves value_ unchanged.
    if (text)
        for (; *text; ++text) AddWord(*text);
    return value_;
}

}  // namespace Kwpf
