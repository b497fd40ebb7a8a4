// String helpers: comparisons, case mapping, DBCS stepping.
#include <cstring>
#include <string>
#include <string_view>

#include "common/internal.h"
#include "text/codepage.h"

namespace {

// Upper-case mapping comes entirely from prt::fold_char. Because weigh treats any character that
// folding changes as lower case, this function also decides which characters count as lower case
// when strings are compared.
char16_t upper_char(char16_t c) { return prt::fold_char(c); }

// Lowers one UTF-16 unit by range arithmetic. Any code point outside the ranges below is returned
// unchanged.
char16_t lower_char(char16_t c) {
    // ASCII capitals sit 32 below their small forms: 'A' (0x41) becomes 'a' (0x61).
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c < 0x80) return c;
    // Latin-1 capitals U+00C0..U+00DE map 32 up, for example U+00C9 to U+00E9. U+00D7 lies inside
    // that range but is excluded from the mapping.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    // U+0178 is handled on its own because its small form is U+00FF in Latin-1, outside the
    // pairing rule below.
    if (c == 0x178) return 0xFF;
    // In most of this block capital and small alternate at even and odd code points, so U+0100
    // becomes U+0101 and U+0101 stays as it is.
    if (c >= 0x100 && c <= 0x17F) {
        // In these two runs the pairing is shifted by one, with the capital on the odd point:
        // U+0139 becomes U+013A, and U+013A is left as is.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        // These code points are passed through unchanged rather than paired with a neighbour.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    }
    // Greek capitals map 32 up. U+03A2 is skipped inside the range.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
    // Cyrillic U+0410..U+042F map 32 up to U+0430..U+044F.
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    // Cyrillic U+0400..U+040F map 80 up to U+0450..U+045F, for example U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    // Fullwidth capitals U+FF21..U+FF3A map 32 up to U+FF41..U+FF5A.
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32);
    return c;
}

// Base letter of an accented Latin letter (upper case), else 0.
char16_t base_letter(char16_t up) {
    // The table is indexed by up - 0xC0, one entry per code point in the range checked below.
    static const char* k_latin1 = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUY";  // U+00C0..U+00DD
    if (up >= 0xC0 && up <= 0xDD && up != 0xD7) return static_cast<char16_t>(k_latin1[up - 0xC0]);
    if (up >= 0x100 && up <= 0x17F) {
        static const char* k_ext_a =
            "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIIIIIJJKKKLLLLLLLLLLNNNNNNNNNOOOOOOOORRRRRRSSSSSSSSTTTTTT"
            "UUUUUUUUUUUUWWYYYZZZZZZS";
        // The table is indexed by up - 0x100, so U+0100 reads the first entry.
        char b = k_ext_a[up - 0x100];
        return static_cast<char16_t>(b);
    }
    // 0 means "no base letter", and weigh uses it as the false case of its if-with-initializer.
    return 0;
}

// Sort keys in three levels, as a linguistic comparison orders them: symbols before
// digits before letters; accents second; case (lower before upper) last.
struct Weights {
    // Letters get 0x20000 + letter * 4, digits 0x10000 + code, ASCII symbols their own code, and
    // other characters 0x30000 + folded code. This puts symbols before digits, digits before Latin
    // letters, and Latin letters before everything else.
    uint32_t primary;
    // This is the folded accented character itself, or 0 for a plain letter, so an unaccented
    // letter sorts before its accented forms.
    uint16_t secondary;
    // 1 marks a capital, 0 anything else.
    uint16_t tertiary;
};

// Builds all three keys from one character. For example, any character whose fold is 'E' (0x45)
// gets primary 0x20000 + 0x114 = 0x20114.
Weights weigh(char16_t c) {
    char16_t up = upper_char(c);
    // If folding changes c, c is taken as lower case and gets 0. Otherwise c gets 1 only when
    // lower_char changes it, which marks it as a capital.
    uint16_t tert = (up != c) ? 0 : (lower_char(c) != c ? 1 : 0);
    // Digits are checked before folding is consulted: '5' gets primary 0x10035.
    if (c >= u'0' && c <= u'9') return {0x10000u + c, 0, 0};
    if (up >= u'A' && up <= u'Z') return {0x20000u + up * 4u, 0, tert};
    // An accented letter shares the primary of its base letter and differs only in the secondary.
    // That is how accent-insensitive comparison works: it simply skips the secondary pass.
    if (char16_t b = base_letter(up)) return {0x20000u + b * 4u, up, tert};
    // ASCII characters that are neither letters nor digits keep their code as primary, which is
    // below every digit and letter.
    if (c < 0x80) return {c, 0, 0};
    return {0x30000u + up, 0, tert};
}

// Compares in up to three passes: primary keys across the common length, then length, then
// accents, then case. Each later pass is reached only when all earlier ones tie.
int compare(std::u16string_view a, std::u16string_view b, bool ignore_case, bool ignore_accent) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint32_t x = weigh(a[i]).primary, y = weigh(b[i]).primary;
        if (x != y) return x < y ? -1 : 1;
    }
    // Length is compared before accents are considered. So "É" against "Ea" ties at the first
    // primary and then returns -1 because it is shorter, whatever its accent.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Reached only for strings of equal length whose primaries all match. The first differing
    // secondary decides, and plain (0) sorts before accented.
    if (!ignore_accent) {
        for (size_t i = 0; i < n; ++i) {
            uint16_t x = weigh(a[i]).secondary, y = weigh(b[i]).secondary;
            if (x != y) return x < y ? -1 : 1;
        }
    }
    // A character with tertiary 0 sorts before a capital with 1 at the first position where they
    // differ.
    if (!ignore_case) {
        for (size_t i = 0; i < n; ++i) {
            uint16_t x = weigh(a[i]).tertiary, y = weigh(b[i]).tertiary;
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return 0;
}

// Converts a string from the ANSI code page to UTF-16. The first call measures the length
// including the terminator, the second fills the buffer, and pop_back drops the terminator. A null
// string, an empty string or a failed measurement all give an empty result.
std::u16string from_acp(LPCSTR s) {
    if (!s || !*s) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string w(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.pop_back();
    return w;
}

// A "pointer" whose value fits in the low 16 bits is taken as a single character passed by value,
// not as an address.
bool is_char_value(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

}  // namespace

PRT_EXTERN_C int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    // Two nulls compare equal, and a null sorts before any non-null string.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    return compare(a, b, false, false);
}

PRT_EXTERN_C int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    return compare(a, b, true, false);
}

PRT_EXTERN_C int lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    // Both sides are widened first so ANSI input uses the same weights. Accents still count and
    // only case is ignored.
    return compare(from_acp(a), from_acp(b), true, false);
}

PRT_EXTERN_C int lstrlenW(LPCWSTR s) {
    // A null pointer has length 0.
    return s ? static_cast<int>(std::char_traits<char16_t>::length(s)) : 0;
}

// Copies at most max_chars - 1 units and always terminates. For example, "hello" with max_chars 4
// gives "hel". A null source yields an empty string.
PRT_EXTERN_C LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_chars) {
    // With no room (max_chars <= 0) nothing is written, not even a terminator.
    if (!dst || max_chars <= 0) return dst;
    int i = 0;
    if (src)
        for (; i < max_chars - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

PRT_EXTERN_C LPWSTR CharUpperW(LPWSTR s) {
    // The character sits in the low word of the argument and is returned the same way; no memory
    // is read or written.
    if (is_char_value(s))
        return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(upper_char(static_cast<char16_t>(reinterpret_cast<uintptr_t>(s)))));
    // Otherwise the string is converted in place up to its terminator, and the same pointer is
    // returned.
    for (LPWSTR p = s; *p; ++p) *p = upper_char(*p);
    return s;
}

PRT_EXTERN_C LPWSTR CharLowerW(LPWSTR s) {
    if (is_char_value(s))
        return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(lower_char(static_cast<char16_t>(reinterpret_cast<uintptr_t>(s)))));
    for (LPWSTR p = s; *p; ++p) *p = lower_char(*p);
    return s;
}

PRT_EXTERN_C DWORD CharUpperBuffW(LPWSTR s, DWORD length) {
    if (!s) return 0;
    // Exactly length units are converted, including any embedded zeros. The return value is that
    // count, or 0 for a null buffer.
    for (DWORD i = 0; i < length; ++i) s[i] = upper_char(s[i]);
    return length;
}

PRT_EXTERN_C DWORD CharLowerBuffW(LPWSTR s, DWORD length) {
    if (!s) return 0;
    for (DWORD i = 0; i < length; ++i) s[i] = lower_char(s[i]);
    return length;
}

PRT_EXTERN_C LPSTR CharNextA(LPCSTR s) {
    // At the terminator the pointer does not move.
    if (!s || !*s) return const_cast<LPSTR>(s);
    // A lead byte followed by the terminator advances by one only, so the result never passes the
    // end of the string.
    if (IsDBCSLeadByte(static_cast<BYTE>(*s)) && s[1]) return const_cast<LPSTR>(s + 2);
    return const_cast<LPSTR>(s + 1);
}

PRT_EXTERN_C LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
    // A current at or before start returns start.
    if (!start || !current || current <= start) return const_cast<LPSTR>(start);
    // If no code-page record is found, cp is null and every byte counts as a single character.
    const prt::CodePage* cp = prt::code_page(prt::resolve_code_page(CP_ACP));
    LPCSTR p = start, prev = start;
    // Walks forward from start, because a trail byte cannot be told apart from a lead byte when
    // moving backwards. prev holds the start of the last character begun before current.
    while (p < current && *p) {
        prev = p;
        p += (cp && cp->lead[static_cast<unsigned char>(*p)] && p[1]) ? 2 : 1;
    }
    // If a terminator ends the walk before current, the result is current - 1. Example: with "a"
    // followed by a two-byte character and current at offset 3, p steps 0, 1, 3, so prev is 1 and
    // start + 1 is returned.
    return const_cast<LPSTR>(p < current ? current - 1 : prev);
}

PRT_EXTERN_C int CompareStringW(LCID, DWORD flags, LPCWSTR a, int cch_a, LPCWSTR b, int cch_b) {
    // The locale argument is ignored. A length of -1 means the string runs to its terminator.
    if (!a || !b || cch_a < -1 || cch_b < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // These flags are accepted. Only the case, nonspace and symbol flags change the comparison
    // below; the others have no effect.
    const DWORD known = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | LINGUISTIC_IGNORECASE |
                        SORT_STRINGSORT | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH;
    if (flags & ~known) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::u16string_view x = cch_a == -1 ? std::u16string_view(a) : std::u16string_view(a, static_cast<size_t>(cch_a));
    std::u16string_view y = cch_b == -1 ? std::u16string_view(b) : std::u16string_view(b, static_cast<size_t>(cch_b));
    std::u16string xs, ys;
    // Keeps only characters whose primary is at least 0x10000, which means digits, Latin letters
    // and non-ASCII characters. ASCII punctuation and spaces are dropped, so "a-b" equals "ab". xs
    // and ys own the filtered text the views point at.
    if (flags & NORM_IGNORESYMBOLS) {
        for (char16_t c : x)
            if (weigh(c).primary >= 0x10000u) xs += c;
        for (char16_t c : y)
            if (weigh(c).primary >= 0x10000u) ys += c;
        x = xs;
        y = ys;
    }
    // Both case flags map to ignore_case, and NORM_IGNORENONSPACE maps to ignoring accents.
    int r = compare(x, y, (flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) != 0, (flags & NORM_IGNORENONSPACE) != 0);
    return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}
