// Locale values: the user and system default locale come from the profile's [locale]
// section; other known locales answer with their usual values.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/internal.h"
#include "sandbox.h"
#include "win/system.h"

namespace {

// One locale's fixed answers: id is the LANGID that find_row matches and LOCALE_ILANGUAGE reports,
// and lang and country_code are the two halves of its "lang-CC" name. The remaining columns, in
// field order, answer LOCALE_ICOUNTRY, LOCALE_IMEASURE, LOCALE_IPAPERSIZE, LOCALE_SDECIMAL,
// LOCALE_STHOUSAND, LOCALE_SLIST and LOCALE_IDATE.
struct LocaleRow {
    LANGID id;
    const char* lang;
    const char* country_code;
    DWORD country;
    DWORD measure;
    DWORD paper;
    const char16_t* decimal;
    const char16_t* thousand;
    const char16_t* list;
    DWORD date;
};

// These are the locales that can be asked for by LANGID or by "lang-CC" name. Any other LANGID is
// rejected unless it is the invariant one or the user's own. Every id here is distinct, so the
// first match find_row returns is the only one.
const LocaleRow k_locales[] = {
    {0x0409, "en", "US", 1, 1, 1, u".", u",", u",", 0},
    {0x0809, "en", "GB", 44, 0, 9, u".", u",", u",", 1},
    {0x0407, "de", "DE", 49, 0, 9, u",", u".", u";", 1},
    {0x0C07, "de", "AT", 43, 0, 9, u",", u"\u00A0", u";", 1},
    {0x0807, "de", "CH", 41, 0, 9, u".", u"'", u";", 1},
    {0x040C, "fr", "FR", 33, 0, 9, u",", u"\u202F", u";", 1},
    {0x0410, "it", "IT", 39, 0, 9, u",", u".", u";", 1},
    {0x0C0A, "es", "ES", 34, 0, 9, u",", u".", u";", 1},
    {0x0413, "nl", "NL", 31, 0, 9, u",", u".", u";", 1},
    {0x0416, "pt", "BR", 55, 0, 9, u",", u".", u";", 1},
    {0x0816, "pt", "PT", 351, 0, 9, u",", u"\u00A0", u";", 1},
    {0x0415, "pl", "PL", 48, 0, 9, u",", u"\u00A0", u";", 1},
    {0x0405, "cs", "CZ", 420, 0, 9, u",", u"\u00A0", u";", 1},
    {0x040E, "hu", "HU", 36, 0, 9, u",", u"\u00A0", u";", 2},
    {0x0419, "ru", "RU", 7, 0, 9, u",", u"\u00A0", u";", 1},
    {0x041D, "sv", "SE", 46, 0, 9, u",", u"\u00A0", u";", 2},
    {0x041F, "tr", "TR", 90, 0, 9, u",", u".", u";", 1},
    {0x0408, "el", "GR", 30, 0, 9, u",", u".", u";", 1},
    {0x0411, "ja", "JP", 81, 0, 9, u".", u",", u",", 2},
    {0x0804, "zh", "CN", 86, 0, 9, u".", u",", u",", 2},
    {0x0404, "zh", "TW", 886, 0, 9, u".", u",", u",", 2},
    {0x0412, "ko", "KR", 82, 0, 9, u".", u",", u",", 2},
};

// This row answers only for LOCALE_INVARIANT, and only when the LCID is not taken as the user's
// locale. It is not in k_locales, so langid_of_name never yields it.
const LocaleRow k_invariant = {0x007F, "iv", "IV", 1, 0, 9, u".", u",", u",", 0};

// Scans k_locales in order and returns nullptr for an id with no row. For a locale that is not the
// user's, lookup turns that into ERROR_INVALID_PARAMETER.
const LocaleRow* find_row(LANGID id) {
    for (const auto& r : k_locales)
        if (r.id == id) return &r;
    return nullptr;
}

// "0x0407", "0407" (hex) or "1031" (decimal).
LANGID parse_langid(const std::string& v, LANGID def) {
    // Empty input yields the caller's default. The check also makes the s[0] test below read a
    // real character.
    if (v.empty()) return def;
    std::string s = v;
    int base = 10;
    // Strips a 0x or 0X prefix and parses in base 16, so "0x0407" becomes "0407" and gives 0x0407.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s = s.substr(2);
        base = 16;
    } else if (s[0] == '0' || s.find_first_of("abcdefABCDEF") != std::string::npos) {
        base = 16;
    }
    char* end = nullptr;
    unsigned long n = std::strtoul(s.c_str(), &end, base);
    // Trailing characters, zero and anything above 16 bits all fall back to def, so "1031x" and
    // "70000" both return def.
    if (!end || *end || n == 0 || n > 0xFFFF) return def;
    return static_cast<LANGID>(n);
}

// Reads the LangId key on every call with no caching here. A missing or invalid value gives
// 0x0409.
LANGID user_langid() { return parse_langid(prt::sandbox::profile_get("locale", "LangId"), 0x0409); }

// Holds one lookup result. numeric and number are set only for the I-prefixed types, while text is
// filled for every known type. The LOCALE_RETURN_NUMBER path checks numeric to refuse string-only
// types.
struct Value {
    bool numeric = false;
    DWORD number = 0;
    std::u16string text;
};

// Profile values outside the DWORD range, negatives included, give def instead of a truncated
// number.
DWORD profile_number(const char* key, DWORD def) {
    long long v = prt::sandbox::profile_get_int("locale", key, def);
    return v < 0 || v > 0xFFFFFFFFll ? def : static_cast<DWORD>(v);
}

std::u16string profile_text(const char* key, const char16_t* def) {
    // The sentinel marks an absent key: the row's text is used only when profile_get hands it
    // back. Any other string, an empty one included, is taken as configured and converted to
    // UTF-16.
    std::string v = prt::sandbox::profile_get("locale", key, "\x01");
    return v == "\x01" ? std::u16string(def) : prt::to_utf16(v);
}

// Renders a numeric answer as decimal text, e.g. 44 becomes u"44", so the I-types can also answer
// as strings.
std::u16string decimal_text(DWORD n) { return prt::to_utf16(std::to_string(n)); }

// False with the last error set when the locale or the type is unknown.
bool lookup(LCID lcid, LCTYPE type, Value& out) {
    // The low 16 bits are the LANGID, and the sort bits above them are ignored.
    LANGID lang = static_cast<LANGID>(lcid & 0xFFFF);
    const LANGID user = user_langid();
    // The default and neutral LCIDs, and any LCID whose language is the user's own, all resolve to
    // the user locale. Its values come from the [locale] section.
    bool is_user = lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL ||
                   lang == user || lang == LOCALE_USER_DEFAULT || lang == LOCALE_SYSTEM_DEFAULT;
    // For the user locale, row may be null when LangId names a language outside the table. That is
    // not an error: names falls back further down.
    const LocaleRow* row = is_user ? find_row(user) : lang == LOCALE_INVARIANT ? &k_invariant : find_row(lang);
    if (!is_user && !row) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The user locale's base values are these en-US values, not the user's row. With LangId 0x0407
    // and no Decimal key, LOCALE_SDECIMAL still answers "." and only the profile keys change it.
    static const LocaleRow k_user_defaults = {0x0409, "en", "US", 1, 1, 1, u".", u",", u",", 0};
    const LocaleRow& base = is_user ? k_user_defaults : *row;
    // The ISO names come from the user's row when one exists, so a LangId of 0x0407 gives "de" and
    // "DE". A user language with no row gets the en-US names.
    const LocaleRow* names = is_user ? (row ? row : &k_user_defaults) : row;
    switch (type) {
        case LOCALE_ILANGUAGE: {
            // The user's LANGID is reported even when it has no row. It is written as four
            // lowercase hex digits, e.g. 0x0407 gives "0407", and number holds the same value.
            LANGID id = is_user ? user : names->id;
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", id);
            out = {true, id, prt::to_utf16(hex)};
            return true;
        }
        case LOCALE_ICOUNTRY: {
            DWORD n = is_user ? profile_number("Country", base.country) : base.country;
            out = {true, n, decimal_text(n)};
            return true;
        }
        case LOCALE_IMEASURE: {
            DWORD n = is_user ? profile_number("Measure", base.measure) : base.measure;
            out = {true, n, decimal_text(n)};
            return true;
        }
        case LOCALE_IPAPERSIZE: {
            DWORD n = is_user ? profile_number("PaperSize", base.paper) : base.paper;
            out = {true, n, decimal_text(n)};
            return true;
        }
        case LOCALE_IDATE: {
            DWORD n = is_user ? profile_number("Date", base.date) : base.date;
            out = {true, n, decimal_text(n)};
            return true;
        }
        // The separator types set only text, leaving numeric false. For the user locale, each
        // separator has its own profile key.
        case LOCALE_SDECIMAL:
            out.text = is_user ? profile_text("Decimal", base.decimal) : base.decimal;
            return true;
        case LOCALE_STHOUSAND:
            out.text = is_user ? profile_text("Thousand", base.thousand) : base.thousand;
            return true;
        case LOCALE_SLIST:
            out.text = is_user ? profile_text("List", base.list) : base.list;
            return true;
        // The ISO names have no profile override and always follow names.
        case LOCALE_SISO639LANGNAME:
            out.text = prt::to_utf16(names->lang);
            return true;
        case LOCALE_SISO3166CTRYNAME:
            out.text = prt::to_utf16(names->country_code);
            return true;
        // Any other type is refused with ERROR_INVALID_FLAGS, and out is left as it was.
        default:
            SetLastError(ERROR_INVALID_FLAGS);
            return false;
    }
}

// Parses UILanguages, a list split on commas or semicolons, and trims spaces and tabs from each
// token. Only tokens of 1 to 84 ASCII letters, digits or hyphens are kept. For example, "de-DE;
// fr-FR,,x_y" yields de-DE and fr-FR, dropping the empty token and the one with an underscore. The
// result is never empty, so callers may take front().
std::vector<std::u16string> ui_languages() {
    std::string v = prt::sandbox::profile_get("locale", "UILanguages", "en-US");
    std::vector<std::u16string> out;
    std::string cur;
    auto flush = [&] {
        size_t b = cur.find_first_not_of(" \t"), e = cur.find_last_not_of(" \t");
        std::string t = b == std::string::npos ? std::string() : cur.substr(b, e - b + 1);
        bool ok = !t.empty() && t.size() <= 84;  // LOCALE_NAME_MAX_LENGTH
        for (char c : t)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
        if (ok) out.push_back(prt::to_utf16(t));
        cur.clear();
    };
    for (char c : v) {
        if (c == ',' || c == ';') flush();
        else cur += c;
    }
    // The last token has no separator after it, so it is flushed once the loop ends.
    flush();
    if (out.empty()) out.push_back(u"en-US");
    return out;
}

// Compares the name case-insensitively with each row's "lang-CC" form. It returns 0 when no row
// matches, and callers treat 0 as unknown.
LANGID langid_of_name(const std::u16string& name) {
    for (const auto& r : k_locales) {
        std::u16string n = prt::to_utf16(std::string(r.lang) + "-" + r.country_code);
        if (prt::iequals(n, name)) return r.id;
    }
    return 0;
}

}  // namespace

PRT_EXTERN_C int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int cch_data) {
    // A negative count, or a positive count with a null buffer, is rejected. A zero count is a
    // size query, and data may then be null.
    if (cch_data < 0 || (cch_data > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool as_number = (type & LOCALE_RETURN_NUMBER) != 0;
    Value v;
    // The modifier bits are stripped so lookup sees only the bare type. LOCALE_RETURN_NUMBER was
    // saved beforehand to choose the output form.
    if (!lookup(locale, type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER), v)) return 0;
    if (as_number) {
        if (!v.numeric) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // The number is copied as raw DWORD bytes while the count is in WCHARs. That makes
        // sizeof(DWORD)/sizeof(WCHAR) units, which is 2 when WCHAR is two bytes.
        constexpr int need = sizeof(DWORD) / sizeof(WCHAR);
        if (cch_data == 0) return need;
        if (cch_data < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(data, &v.number, sizeof(DWORD));
        return need;
    }
    // The count includes the terminating NUL, which c_str supplies in the copy, so "." needs 2.
    int need = static_cast<int>(v.text.size() + 1);
    if (cch_data == 0) return need;
    if (cch_data < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, v.text.c_str(), static_cast<size_t>(need) * sizeof(WCHAR));
    return need;
}

PRT_EXTERN_C int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cch_data) {
    if (cch_data < 0 || (cch_data > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool as_number = (type & LOCALE_RETURN_NUMBER) != 0;
    Value v;
    if (!lookup(locale, type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER), v)) return 0;
    if (as_number) {
        if (!v.numeric) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // Here the count is in bytes, so the raw DWORD needs 4.
        constexpr int need = sizeof(DWORD);
        if (cch_data == 0) return need;
        if (cch_data < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(data, &v.number, sizeof(DWORD));
        return need;
    }
    std::string text;
    // The text is converted to the ANSI code page without its NUL, after a first call that sizes
    // it with a null output. If the conversion fails, text stays empty and the call returns an
    // empty string of size 1.
    if (!v.text.empty()) {
        int n = WideCharToMultiByte(CP_ACP, 0, v.text.data(), static_cast<int>(v.text.size()), nullptr, 0, nullptr,
                                    nullptr);
        text.assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, v.text.data(), static_cast<int>(v.text.size()), text.data(), n, nullptr,
                                nullptr);
    }
    // Adds one byte for the NUL that c_str supplies in the copy.
    int need = static_cast<int>(text.size() + 1);
    if (cch_data == 0) return need;
    if (cch_data < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text.c_str(), static_cast<size_t>(need));
    return need;
}

// The user, system and LCID defaults all report the LangId setting. The LCID carries no sort bits,
// so it equals the LANGID.
PRT_EXTERN_C LANGID GetUserDefaultLangID() { return user_langid(); }

PRT_EXTERN_C LANGID GetSystemDefaultLangID() { return user_langid(); }

PRT_EXTERN_C LCID GetUserDefaultLCID() { return user_langid(); }

// Maps the first UI language to a LANGID. A name outside the table falls back to the LangId
// setting.
PRT_EXTERN_C LANGID GetUserDefaultUILanguage() {
    LANGID id = langid_of_name(ui_languages().front());
    return id ? id : user_langid();
}

PRT_EXTERN_C BOOL GetUserPreferredUILanguages(DWORD flags, ULONG* num_languages, LPWSTR languages, ULONG* cch_buffer) {
    // Rejects a null count pointer, unknown flag bits, both ID and NAME at once, or a null buffer
    // with a nonzero size. With neither flag set, the names are returned as for MUI_LANGUAGE_NAME.
    if (!num_languages || !cch_buffer || (flags & ~(MUI_LANGUAGE_ID | MUI_LANGUAGE_NAME)) ||
        (flags & (MUI_LANGUAGE_ID | MUI_LANGUAGE_NAME)) == (MUI_LANGUAGE_ID | MUI_LANGUAGE_NAME) ||
        (!languages && *cch_buffer != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string multi;
    ULONG count = 0;
    for (const auto& name : ui_languages()) {
        // In ID mode, names without a table row are skipped and not counted. The rest become four
        // uppercase hex digits, e.g. de-DE gives "0407".
        if (flags & MUI_LANGUAGE_ID) {
            LANGID id = langid_of_name(name);
            if (!id) continue;
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", id);
            multi += prt::to_utf16(hex);
        } else {
            multi += name;
        }
        // Each entry ends in a NUL, and one more NUL closes the list. By name, "de-DE,fr-FR" gives
        // 6 + 6 + 1 = 13 units. If every entry is skipped, the list is a lone NUL with a count of
        // 0.
        multi += u'\0';
        ++count;
    }
    multi += u'\0';
    ULONG need = static_cast<ULONG>(multi.size());
    // A null buffer asks only for the size and the count, and the call succeeds.
    if (!languages) {
        *cch_buffer = need;
        *num_languages = count;
        return TRUE;
    }
    // On a short buffer only the needed size is written back, and the language count is left
    // unchanged.
    if (*cch_buffer < need) {
        *cch_buffer = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(languages, multi.data(), need * sizeof(WCHAR));
    *cch_buffer = need;
    *num_languages = count;
    return TRUE;
}
