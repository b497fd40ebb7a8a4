// MultiByteToWideChar and WideCharToMultiByte.
#include <algorithm>
#include <cstring>
#include <string>

#include "text/codepage.h"

namespace {

// Converts between code-page bytes and UTF-16 for the two exported Win32 calls. Each call resolves
// the code page to a table through code_page, rejects bad arguments and flags, and converts the
// whole input into a temporary string. It then either returns the needed size (when the output
// count is 0) or copies the result into the caller's buffer. UTF-8 goes through a strict decoder
// and encoder written here; every other code page goes through the table's lead, single, dbl and
// encode maps, with best_fit tried for unmappable UTF-16 units. Every failure sets the last error
// and returns 0 through fail.
struct Fit {
    char16_t from;
    char to;
};

// Best-fit replacements for code pages that lack a character: accented Latin letters
// become their base letter.
const Fit k_best_fit[] = {
    {0x00C0, 'A'}, {0x00C1, 'A'}, {0x00C2, 'A'}, {0x00C3, 'A'}, {0x00C4, 'A'}, {0x00C5, 'A'}, {0x00C7, 'C'},
    {0x00C8, 'E'}, {0x00C9, 'E'}, {0x00CA, 'E'}, {0x00CB, 'E'}, {0x00CC, 'I'}, {0x00CD, 'I'}, {0x00CE, 'I'},
    {0x00CF, 'I'}, {0x00D0, 'D'}, {0x00D1, 'N'}, {0x00D2, 'O'}, {0x00D3, 'O'}, {0x00D4, 'O'}, {0x00D5, 'O'},
    {0x00D6, 'O'}, {0x00D8, 'O'}, {0x00D9, 'U'}, {0x00DA, 'U'}, {0x00DB, 'U'}, {0x00DC, 'U'}, {0x00DD, 'Y'},
    {0x00E0, 'a'}, {0x00E1, 'a'}, {0x00E2, 'a'}, {0x00E3, 'a'}, {0x00E4, 'a'}, {0x00E5, 'a'}, {0x00E7, 'c'},
    {0x00E8, 'e'}, {0x00E9, 'e'}, {0x00EA, 'e'}, {0x00EB, 'e'}, {0x00EC, 'i'}, {0x00ED, 'i'}, {0x00EE, 'i'},
    {0x00EF, 'i'}, {0x00F1, 'n'}, {0x00F2, 'o'}, {0x00F3, 'o'}, {0x00F4, 'o'}, {0x00F5, 'o'}, {0x00F6, 'o'},
    {0x00F8, 'o'}, {0x00F9, 'u'}, {0x00FA, 'u'}, {0x00FB, 'u'}, {0x00FC, 'u'}, {0x00FD, 'y'}, {0x00FF, 'y'},
    {0x0100, 'A'}, {0x0101, 'a'}, {0x0102, 'A'}, {0x0103, 'a'}, {0x0104, 'A'}, {0x0105, 'a'}, {0x0106, 'C'},
    {0x0107, 'c'}, {0x0108, 'C'}, {0x0109, 'c'}, {0x010A, 'C'}, {0x010B, 'c'}, {0x010C, 'C'}, {0x010D, 'c'},
    {0x010E, 'D'}, {0x010F, 'd'}, {0x0110, 'D'}, {0x0111, 'd'}, {0x0112, 'E'}, {0x0113, 'e'}, {0x0114, 'E'},
    {0x0115, 'e'}, {0x0116, 'E'}, {0x0117, 'e'}, {0x0118, 'E'}, {0x0119, 'e'}, {0x011A, 'E'}, {0x011B, 'e'},
    {0x011C, 'G'}, {0x011D, 'g'}, {0x011E, 'G'}, {0x011F, 'g'}, {0x0120, 'G'}, {0x0121, 'g'}, {0x0122, 'G'},
    {0x0123, 'g'}, {0x0124, 'H'}, {0x0125, 'h'}, {0x0126, 'H'}, {0x0127, 'h'}, {0x0128, 'I'}, {0x0129, 'i'},
    {0x012A, 'I'}, {0x012B, 'i'}, {0x012C, 'I'}, {0x012D, 'i'}, {0x012E, 'I'}, {0x012F, 'i'}, {0x0130, 'I'},
    {0x0131, 'i'}, {0x0134, 'J'}, {0x0135, 'j'}, {0x0136, 'K'}, {0x0137, 'k'}, {0x0139, 'L'}, {0x013A, 'l'},
    {0x013B, 'L'}, {0x013C, 'l'}, {0x013D, 'L'}, {0x013E, 'l'}, {0x0141, 'L'}, {0x0142, 'l'}, {0x0143, 'N'},
    {0x0144, 'n'}, {0x0145, 'N'}, {0x0146, 'n'}, {0x0147, 'N'}, {0x0148, 'n'}, {0x014C, 'O'}, {0x014D, 'o'},
    {0x014E, 'O'}, {0x014F, 'o'}, {0x0150, 'O'}, {0x0151, 'o'}, {0x0154, 'R'}, {0x0155, 'r'}, {0x0156, 'R'},
    {0x0157, 'r'}, {0x0158, 'R'}, {0x0159, 'r'}, {0x015A, 'S'}, {0x015B, 's'}, {0x015C, 'S'}, {0x015D, 's'},
    {0x015E, 'S'}, {0x015F, 's'}, {0x0160, 'S'}, {0x0161, 's'}, {0x0162, 'T'}, {0x0163, 't'}, {0x0164, 'T'},
    {0x0165, 't'}, {0x0166, 'T'}, {0x0167, 't'}, {0x0168, 'U'}, {0x0169, 'u'}, {0x016A, 'U'}, {0x016B, 'u'},
    {0x016C, 'U'}, {0x016D, 'u'}, {0x016E, 'U'}, {0x016F, 'u'}, {0x0170, 'U'}, {0x0171, 'u'}, {0x0172, 'U'},
    {0x0173, 'u'}, {0x0174, 'W'}, {0x0175, 'w'}, {0x0176, 'Y'}, {0x0177, 'y'}, {0x0178, 'Y'}, {0x0179, 'Z'},
    {0x017A, 'z'}, {0x017B, 'Z'}, {0x017C, 'z'}, {0x017D, 'Z'}, {0x017E, 'z'}, {0x0180, 'b'}, {0x0197, 'I'},
    {0x019A, 'l'}, {0x01A0, 'O'}, {0x01A1, 'o'}, {0x01AF, 'U'}, {0x01B0, 'u'}, {0x01B5, 'Z'}, {0x01B6, 'z'},
    {0x01CD, 'A'}, {0x01CE, 'a'}, {0x01CF, 'I'}, {0x01D0, 'i'}, {0x01D1, 'O'}, {0x01D2, 'o'}, {0x01D3, 'U'},
    {0x01D4, 'u'}, {0x01D5, 'U'}, {0x01D6, 'u'}, {0x01D7, 'U'}, {0x01D8, 'u'}, {0x01D9, 'U'}, {0x01DA, 'u'},
    {0x01DB, 'U'}, {0x01DC, 'u'}, {0x01DE, 'A'}, {0x01DF, 'a'}, {0x01E0, 'A'}, {0x01E1, 'a'}, {0x01E4, 'G'},
    {0x01E5, 'g'}, {0x01E6, 'G'}, {0x01E7, 'g'}, {0x01E8, 'K'}, {0x01E9, 'k'}, {0x01EA, 'O'}, {0x01EB, 'o'},
    {0x01EC, 'O'}, {0x01ED, 'o'}, {0x01F0, 'j'}, {0x01F4, 'G'}, {0x01F5, 'g'}, {0x01F8, 'N'}, {0x01F9, 'n'},
    {0x01FA, 'A'}, {0x01FB, 'a'}, {0x0200, 'A'}, {0x0201, 'a'}, {0x0202, 'A'}, {0x0203, 'a'}, {0x0204, 'E'},
    {0x0205, 'e'}, {0x0206, 'E'}, {0x0207, 'e'}, {0x0208, 'I'}, {0x0209, 'i'}, {0x020A, 'I'}, {0x020B, 'i'},
    {0x020C, 'O'}, {0x020D, 'o'}, {0x020E, 'O'}, {0x020F, 'o'}, {0x0210, 'R'}, {0x0211, 'r'}, {0x0212, 'R'},
    {0x0213, 'r'}, {0x0214, 'U'}, {0x0215, 'u'}, {0x0216, 'U'}, {0x0217, 'u'}, {0x0218, 'S'}, {0x0219, 's'},
    {0x021A, 'T'}, {0x021B, 't'}, {0x021E, 'H'}, {0x021F, 'h'}, {0x0226, 'A'}, {0x0227, 'a'}, {0x0228, 'E'},
    {0x0229, 'e'}, {0x022A, 'O'}, {0x022B, 'o'}, {0x022C, 'O'}, {0x022D, 'o'}, {0x022E, 'O'}, {0x022F, 'o'},
    {0x0230, 'O'}, {0x0231, 'o'}, {0x0232, 'Y'}, {0x0233, 'y'},
};

// Gives a replacement character that the encoder looks up a second time in the code page; a result
// of 0 means no replacement exists and the caller falls back to the default character.
char16_t best_fit(char16_t u) {
    // Full-width forms move down to plain ASCII by a fixed offset, e.g. U+FF21 gives 0xFF21 -
    // 0xFF01 + 0x21 = 0x41, 'A'.
    if (u >= 0xFF01 && u <= 0xFF5E) return static_cast<char16_t>(u - 0xFF01 + 0x21);  // full-width ASCII
    switch (u) {
        case 0x00A0: return u' ';
        case 0x2018: case 0x2019: case 0x2032: return u'\'';
        case 0x201A: return u',';
        case 0x201C: case 0x201D: case 0x201E: case 0x2033: return u'"';
        case 0x2010: case 0x2011: case 0x2013: case 0x2014: case 0x2212: return u'-';
        default: break;
    }
    // Binary search, so k_best_fit must stay sorted ascending by from; an entry added out of order
    // makes its neighbours unfindable.
    auto it = std::lower_bound(std::begin(k_best_fit), std::end(k_best_fit), u,
                               [](const Fit& f, char16_t v) { return f.from < v; });
    if (it != std::end(k_best_fit) && it->from == u) return static_cast<char16_t>(it->to);
    return 0;
}

// UTF-16 high (leading) and low (trailing) surrogate ranges.
bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are invalid;
// each maximal invalid part becomes one U+FFFD.
bool decode_utf8(const unsigned char* s, size_t n, std::u16string& out) {
    // clean turns false once any U+FFFD is emitted; the caller uses it only when
    // MB_ERR_INVALID_CHARS is set.
    bool clean = true;
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        size_t need;
        uint32_t c;
        // lo and hi bound the first continuation byte only: E0 needs A0..BF (no overlong
        // three-byte forms), ED needs 80..9F (no surrogates), F0 needs 90..BF and F4 needs 80..8F
        // (nothing above U+10FFFF).
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only begin overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) { need = 1; c = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2; c = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3; c = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Stray continuation bytes (80..BF), C0, C1 and F5..FF each become one U+FFFD on their
            // own.
            out += u'\uFFFD';
            clean = false;
            ++i;
            continue;
        }
        size_t k = 1;
        // The loop stops at the first out-of-range byte or at the end of input, leaving k at the
        // byte that failed.
        for (; k <= need && i + k < n; ++k) {
            unsigned char cb = s[i + k];
            if (cb < lo || cb > hi) break;
            // From the second continuation byte on, the full 80..BF range applies.
            lo = 0x80;
            hi = 0xBF;
            c = (c << 6) | (cb & 0x3F);
        }
        // The lead and the continuation bytes already accepted become one U+FFFD; the failing byte
        // is read again as a new start. For E2 82 41, k stops at 2, two bytes are skipped, and the
        // output is U+FFFD then 'A'.
        if (k <= need) {
            out += u'\uFFFD';
            clean = false;
            i += k;
            continue;
        }
        i += need + 1;
        // Supplementary values become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
        // D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return clean;
}

bool decode_table(const prt::CodePage& cp, const unsigned char* s, size_t n, std::u16string& out) {
    bool clean = true;
    for (size_t i = 0; i < n;) {
        unsigned char b = s[i];
        // A lead byte is looked up together with its trail in dbl, where 0 marks a pair with no
        // mapping.
        if (cp.lead[b]) {
            if (i + 1 < n && cp.dbl[(b << 8) | s[i + 1]] != 0) {
                out += cp.dbl[(b << 8) | s[i + 1]];
                i += 2;
                continue;
            }
            // An unmapped pair, or a lead byte at the end of input, yields the table's
            // unicode_default.
            clean = false;
            out += cp.unicode_default;
            // A trail byte that is no character of its own goes with the lead byte.
            i += (i + 1 < n && s[i + 1] >= 0x40) ? 2 : 1;
            continue;
        }
        // single_ok tells a real mapping to U+0000 apart from an unmapped byte, since single holds
        // 0 for both.
        if (cp.single_ok[b]) {
            out += cp.single[b];
        } else {
            clean = false;
            out += cp.unicode_default;
        }
        ++i;
    }
    return clean;
}

// Writes one code point as one to four bytes; the caller has already replaced lone surrogates.
// Example: U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void encode_utf8(uint32_t c, std::string& out) {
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

// Output pieces keep their character boundaries so a short buffer never splits one.
struct Encoded {
    std::string bytes;
    // Byte offset just past each character, ascending; the last entry equals bytes.size().
    std::vector<size_t> ends;
    void push(const char* p, size_t n) {
        bytes.append(p, n);
        ends.push_back(bytes.size());
    }
};

// Returns 0 because both exported calls report failure as a zero count.
int fail(DWORD code) {
    SetLastError(code);
    return 0;
}

}  // namespace

PRT_EXTERN_C int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR mb, int cb_mb, LPWSTR wide, int cch_wide) {
    const prt::CodePage* cp = prt::code_page(prt::resolve_code_page(code_page));
    // A cb_mb of -1 means NUL-terminated input; 0 and anything below -1 are rejected, and an
    // output pointer is needed only when cch_wide is above 0.
    if (!cp || !mb || cb_mb == 0 || cb_mb < -1 || cch_wide < 0 || (cch_wide > 0 && !wide))
        return fail(ERROR_INVALID_PARAMETER);
    // UTF-8 accepts only MB_ERR_INVALID_CHARS. Table code pages also accept the composition and
    // glyph flags, though not both PRECOMPOSED and COMPOSITE at once; the decoding below reads
    // none of them.
    if (cp->utf8 ? (flags & ~MB_ERR_INVALID_CHARS) != 0
                 : ((flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) != 0 ||
                    (flags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE)))
        return fail(ERROR_INVALID_FLAGS);
    // With -1 the terminating NUL is converted too, so the returned count includes it.
    size_t n = cb_mb == -1 ? std::strlen(mb) + 1 : static_cast<size_t>(cb_mb);
    const auto* s = reinterpret_cast<const unsigned char*>(mb);
    std::u16string out;
    out.reserve(n);
    bool clean = cp->utf8 ? decode_utf8(s, n, out) : decode_table(*cp, s, n, out);
    // Without MB_ERR_INVALID_CHARS, invalid input still converts, with replacement characters in
    // place.
    if (!clean && (flags & MB_ERR_INVALID_CHARS)) return fail(ERROR_NO_UNICODE_TRANSLATION);
    // The count must fit the int return value.
    if (out.size() > 0x7FFFFFFF) return fail(ERROR_INVALID_PARAMETER);
    // An output count of 0 is a size query: nothing is written.
    if (cch_wide == 0) return static_cast<int>(out.size());
    // A short buffer receives its first cch_wide units, yet the call still returns 0 with
    // ERROR_INSUFFICIENT_BUFFER.
    if (out.size() > static_cast<size_t>(cch_wide)) {
        std::copy_n(out.begin(), cch_wide, wide);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(out.begin(), out.end(), wide);
    return static_cast<int>(out.size());
}

PRT_EXTERN_C int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int cch_wide, LPSTR mb, int cb_mb,
                                     LPCSTR default_char, LPBOOL used_default_char) {
    const prt::CodePage* cp = prt::code_page(prt::resolve_code_page(code_page));
    // Same argument rules as the decoding call, with -1 meaning a NUL-terminated UTF-16 string.
    if (!cp || !wide || cch_wide == 0 || cch_wide < -1 || cb_mb < 0 || (cb_mb > 0 && !mb))
        return fail(ERROR_INVALID_PARAMETER);
    // UTF-8 accepts only WC_ERR_INVALID_CHARS and rejects any default-character argument, since
    // every value can be encoded.
    if (cp->utf8) {
        if (flags & ~WC_ERR_INVALID_CHARS) return fail(ERROR_INVALID_FLAGS);
        if (default_char || used_default_char) return fail(ERROR_INVALID_PARAMETER);
    } else if (flags & ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS)) {
        return fail(ERROR_INVALID_FLAGS);
    }
    size_t n = cch_wide == -1 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<size_t>(cch_wide);

    Encoded enc;
    enc.bytes.reserve(n);
    enc.ends.reserve(n);
    bool used_default = false;
    // A valid surrogate pair becomes one code point; a lone surrogate either fails the call (with
    // WC_ERR_INVALID_CHARS) or becomes U+FFFD, bytes EF BF BD.
    if (cp->utf8) {
        std::string piece;
        for (size_t i = 0; i < n; ++i) {
            uint32_t c = wide[i];
            if (is_high(wide[i]) && i + 1 < n && is_low(wide[i + 1])) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
                ++i;
            } else if (is_high(wide[i]) || is_low(wide[i])) {
                if (flags & WC_ERR_INVALID_CHARS) return fail(ERROR_NO_UNICODE_TRANSLATION);
                c = 0xFFFD;
            }
            piece.clear();
            encode_utf8(c, piece);
            enc.push(piece.data(), piece.size());
        }
    } else {
        // The default is '?' unless default_char is given and non-empty; its second byte is used
        // only when the first is a lead byte of this code page and the second is not NUL.
        char defbytes[2] = {'?', 0};
        size_t deflen = 1;
        if (default_char && default_char[0]) {
            defbytes[0] = default_char[0];
            if (cp->lead[static_cast<unsigned char>(default_char[0])] && default_char[1]) {
                defbytes[1] = default_char[1];
                deflen = 2;
            }
        }
        const bool fit = (flags & WC_NO_BEST_FIT_CHARS) == 0;
        for (size_t i = 0; i < n; ++i) {
            char16_t u = wide[i];
            auto it = cp->encode.find(u);
            // Best fit is tried only when the unit itself has no mapping and WC_NO_BEST_FIT_CHARS
            // is clear, and it helps only if the replacement is itself in the table.
            if (it == cp->encode.end() && fit) {
                if (char16_t f = best_fit(u)) it = cp->encode.find(f);
            }
            // Anything still unmapped gets the default bytes and sets used_default.
            if (it == cp->encode.end()) {
                if (is_high(u) && i + 1 < n && is_low(wide[i + 1])) ++i;  // one replacement per character
                used_default = true;
                enc.push(defbytes, deflen);
                continue;
            }
            uint16_t code = it->second;
            // Values below 0x100 are one byte; larger ones are written lead byte first, then
            // trail.
            if (code < 0x100) {
                char b = static_cast<char>(code);
                enc.push(&b, 1);
            } else {
                char two[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
                enc.push(two, 2);
            }
        }
    }
    // The flag is written before the size checks, so a size query or a short buffer also reports
    // it.
    if (used_default_char) *used_default_char = used_default ? TRUE : FALSE;
    if (enc.bytes.size() > 0x7FFFFFFF) return fail(ERROR_INVALID_PARAMETER);
    if (cb_mb == 0) return static_cast<int>(enc.bytes.size());
    // A short buffer gets only whole characters: with ends {1, 3} and cb_mb 2, only the first byte
    // is copied, and the call still returns 0.
    if (enc.bytes.size() > static_cast<size_t>(cb_mb)) {
        size_t fits = 0;
        for (size_t e : enc.ends) {
            if (e > static_cast<size_t>(cb_mb)) break;
            fits = e;
        }
        std::memcpy(mb, enc.bytes.data(), fits);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(mb, enc.bytes.data(), enc.bytes.size());
    return static_cast<int>(enc.bytes.size());
}
