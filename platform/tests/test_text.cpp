/*
 * Tests the emulated code-page conversions, printf-style formatting and string helpers. to_wide
 * and to_narrow wrap MultiByteToWideChar and WideCharToMultiByte in the two-call pattern: a size
 * query with a null buffer, then a conversion into a buffer of exactly that size. That way every
 * table-driven case also checks that the two calls agree. Tests that change the ANSI code page
 * through the profile use the TextTest fixture for a per-test sandbox; the rest are plain tests.
 * The locale test switches the C library locale and restores C before checking anything.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include <cstdlib>
#include <filesystem>

#include "sandbox.h"
#include "win/text.h"

namespace {

class TextTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

// A size of 0 or less yields an empty string, so a failed conversion shows up as an empty result
// in comparisons.
std::u16string to_wide(UINT cp, const std::string& s, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) {
        // The second call must write exactly the count the query predicted.
        EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n), n);
    }
    return out;
}

// Bytes produced by to_narrow, plus whether the default character was substituted.
struct Narrow {
    std::string bytes;
    BOOL used = FALSE;
};

Narrow to_narrow(UINT cp, const std::u16string& s, DWORD flags = 0, const char* def = nullptr) {
    Narrow r;
    BOOL used_query = FALSE;
    // UTF-8 takes no default char at all.
    BOOL* uq = cp == CP_UTF8 ? nullptr : &used_query;
    BOOL* ur = cp == CP_UTF8 ? nullptr : &r.used;
    // The query gets its own flag so it can be compared with the flag from the real conversion.
    int n = WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0, def, uq);
    r.bytes.assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), r.bytes.data(), n, def, ur),
                  n);
        // Both passes must agree on whether the default character was used.
        EXPECT_EQ(used_query, r.used);
    }
    return r;
}

struct RoundTrip {
    UINT cp;
    const char* bytes;
    const char16_t* text;
};

// Each row must decode strictly with MB_ERR_INVALID_CHARS and re-encode to the same bytes without
// any default character. The tables in both directions must therefore be inverse for these
// samples.
TEST(CodePages, RoundTrips) {
    const RoundTrip cases[] = {
        {1252, "Gr\xFC\xDF \x80 \x93q\x94", u"Grüß € “q”"},
        {932, "\x93\xFA\x96\x7B\x8C\xEA" "A\xB1", u"日本語Aｱ"},
        {932, "\x81\x5C\x5C", u"―\\"},
        {936, "\xD6\xD0\xCE\xC4", u"中文"},
        {949, "\xC7\xD1\xB1\xB9", u"한국"},
        {950, "\xA4\xA4\xA4\xE5", u"中文"},
        {1250, "\xB9\xE8\xF8", u"ąčř"},
        {1251, "\xCF\xF0\xE8", u"При"},
        {CP_UTF8, "\xE2\x82\xAC\xF0\x9F\x98\x80", u"€😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(to_wide(c.cp, c.bytes, MB_ERR_INVALID_CHARS), c.text);
        Narrow n = to_narrow(c.cp, c.text);
        EXPECT_EQ(n.bytes, c.bytes);
        EXPECT_FALSE(n.used);
    }
}

struct Lossy {
    UINT cp;
    const char16_t* text;
    DWORD flags;
    const char* def;
    const char* expect;
    BOOL used;
};

TEST(CodePages, DefaultCharAndBestFit) {
    // used is the expected used-default flag. Best-fit replacements such as fullwidth letters to
    // ASCII do not set it; only the default character does.
    const Lossy cases[] = {
        {1252, u"Ā日", 0, nullptr, "A?", TRUE},                    // best fit, then the default char
        {1252, u"Ā", WC_NO_BEST_FIT_CHARS, nullptr, "?", TRUE},
        {1252, u"Ā", WC_NO_BEST_FIT_CHARS, "*", "*", TRUE},
        {1252, u"ＡＢ", 0, nullptr, "AB", FALSE},
        {1250, u"čé", WC_NO_BEST_FIT_CHARS, nullptr, "\xE8\xE9", FALSE},  // both exist in 1250
        {1250, u"ñ", 0, nullptr, "n", FALSE},
        {1250, u"ñ", WC_NO_BEST_FIT_CHARS, "#", "#", TRUE},
        {932, u"é", WC_NO_BEST_FIT_CHARS, nullptr, "?", TRUE},
        {932, u"x\U0001F600", 0, nullptr, "x?", TRUE},             // one replacement per character
        {1252, u"\xD800x", 0, nullptr, "?x", TRUE},                 // lone surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cp << " " << c.expect);
        Narrow n = to_narrow(c.cp, c.text, c.flags, c.def);
        EXPECT_EQ(n.bytes, c.expect);
        EXPECT_EQ(n.used, c.used);
    }
}

TEST(CodePages, SizeQueriesAndShortBuffers) {
    // -1 counts the terminating NUL.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
    // Two double-byte characters plus the NUL need 5 bytes.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"日本", -1, nullptr, 0, nullptr, nullptr), 5);
    WCHAR w[3] = {1, 1, 1};
    SetLastError(0);
    // Three WCHARs cannot hold abc plus its NUL, so the call returns 0 and fails.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, w, 3), 3);  // no NUL without -1
    char b[4] = {1, 1, 1, 1};
    SetLastError(0);
    // After the first character only one byte of room is left, so the second two-byte character is
    // not started, and b[2] keeps the sentinel 1.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"日本", -1, b, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(b, 2), "\x93\xFA");  // a double-byte character is never split
    EXPECT_EQ(b[2], 1);
    struct Bad {
        UINT cp;
        DWORD flags;
        int cb;
        DWORD err;
    };
    // The cases are byte count 0, a negative count other than -1, an unknown code page,
    // MB_PRECOMPOSED with UTF-8, and an undefined flag bit. Parameter errors and flag errors
    // report different codes.
    const Bad bad[] = {{1252, 0, 0, ERROR_INVALID_PARAMETER},  {1252, 0, -2, ERROR_INVALID_PARAMETER},
                       {12345, 0, 1, ERROR_INVALID_PARAMETER}, {CP_UTF8, MB_PRECOMPOSED, 1, ERROR_INVALID_FLAGS},
                       {1252, 0x100, 1, ERROR_INVALID_FLAGS}};
    for (const auto& c : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, "a", c.cb, w, 3), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.err));
    }
    BOOL used;
    // CP_UTF8 refuses both a used-default pointer and WC_NO_BEST_FIT_CHARS, consistent with UTF-8
    // taking no default character.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, b, 4, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, b, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    // A null output buffer with a nonzero size is a parameter error, unlike the size query with
    // size 0.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePages, InvalidInput) {
    struct Case {
        UINT cp;
        const char* bytes;
        const char16_t* lenient;
    };
    // Each row fails in strict mode and decodes leniently to the lenient text. A truncated but
    // otherwise valid prefix collapses into one U+FFFD, while bytes that can neither start nor
    // continue a sequence are replaced one each. Code page 932 maps its undecodable bytes to
    // U+30FB.
    const Case cases[] = {
        {CP_UTF8, "a\xC3", u"a\uFFFD"},             // truncated
        {CP_UTF8, "\xC0\xAFz", u"\uFFFD\uFFFDz"},   // overlong
        {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {CP_UTF8, "\xE2\x82x", u"\uFFFDx"},
        {932, "\x81", u"\u30FB"},                    // lead byte without trail
        {932, "\xA0", u"\u30FB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        int len = static_cast<int>(std::strlen(c.bytes));
        WCHAR out[16];
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes, len, out, 16), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        EXPECT_EQ(to_wide(c.cp, c.bytes), c.lenient);
    }
    char out[8];
    // A lone low surrogate fails under WC_ERR_INVALID_CHARS and otherwise becomes the three-byte
    // UTF-8 form of U+FFFD.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xDC00", 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\xDC00", 1, out, 8, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(out, 3), "\xEF\xBF\xBD");
}

TEST_F(TextTest, AnsiCodePageFromProfile) {
    // Without a profile value the ANSI page is 1252 and the OEM page 437. Setting ACP to 932
    // changes both, and CP_ACP and CP_THREAD_ACP follow it.
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_FALSE(IsDBCSLeadByte(0x82));
    prt::sandbox::profile_set("system", "ACP", "932");
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(GetOEMCP(), 932u);
    EXPECT_TRUE(IsDBCSLeadByte(0x82));
    EXPECT_EQ(to_wide(CP_ACP, "\x82\xA0"), u"あ");
    EXPECT_EQ(to_wide(CP_THREAD_ACP, "\x82\xA0"), u"あ");
    // The string is a, one double-byte pair, then b. CharNextA steps over the pair as a unit, and
    // CharPrevA from after the pair lands on its lead byte.
    const char* s = "a\x82\xA0" "b";
    EXPECT_EQ(CharNextA(s), s + 1);
    EXPECT_EQ(CharNextA(s + 1), s + 3);
    EXPECT_EQ(CharPrevA(s, s + 3), s + 1);
    EXPECT_EQ(CharPrevA(s, s + 4), s + 3);
    // At the start of the string or at its NUL, both helpers return the pointer unchanged.
    EXPECT_EQ(CharPrevA(s, s), s);
    const char* end = "";
    EXPECT_EQ(CharNextA(end), end);
    prt::sandbox::profile_set("system", "ACP", "4711");  // unknown: the default
    EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePages, CpInfo) {
    struct Case {
        UINT cp;
        UINT max;
        BYTE lead[4];
    };
    // lead holds lead-byte ranges as low/high pairs. 932 has two ranges and the other double-byte
    // pages one; single-byte pages and UTF-8 have none, so their slots stay zero.
    const Case cases[] = {{1252, 1, {}}, {932, 2, {0x81, 0x9F, 0xE0, 0xFC}}, {936, 2, {0x81, 0xFE}},
                          {949, 2, {0x81, 0xFE}}, {950, 2, {0x81, 0xFE}}, {CP_UTF8, 4, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        CPINFO info;
        // Filling with 0xCC reveals any field GetCPInfo leaves unwritten.
        std::memset(&info, 0xCC, sizeof info);
        ASSERT_TRUE(GetCPInfo(c.cp, &info));
        EXPECT_EQ(info.MaxCharSize, c.max);
        EXPECT_EQ(info.DefaultChar[0], '?');
        EXPECT_EQ(std::memcmp(info.LeadByte, c.lead, 4), 0);
        // The pair after the checked ranges must be zero, terminating the list.
        EXPECT_EQ(info.LeadByte[4], 0);
    }
    CPINFO info;
    EXPECT_FALSE(GetCPInfo(777, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 0xA0 is outside both 932 ranges but inside the single 936 range.
    EXPECT_TRUE(IsDBCSLeadByteEx(932, 0xE0));
    EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xA0));
    EXPECT_TRUE(IsDBCSLeadByteEx(936, 0xA0));
}


TEST(Format, NarrowCases) {
    const char16_t wide_arg[] = u"W\u00e9";
    // Each pair is computed output and expected text. In a narrow format, %S, %ls, %ws, %C and %lc
    // take wide arguments, while %hs and %hc stay narrow. %p pads to 16 hex digits, and a null %s
    // prints (null). %.0d of zero prints nothing, and %hd and %hu keep the low 16 bits, so 70000
    // becomes 70000 - 65536 = 4464. Unknown and trailing conversions are copied literally.
    const std::pair<std::string, std::string> cases[] = {
        {prt::format_a("%s|%S", "narrow", wide_arg), "narrow|W\xE9"},  // %S is wide in a narrow format
        {prt::format_a("%hs|%ls|%ws", "a", u"b", u"c"), "a|b|c"},
        {prt::format_a("%c%C%hc%lc", 'x', u'\u00e9', 'y', u'z'), "x\xE9yz"},
        {prt::format_a("%04x|%04X|%#x|%#o|%o", 0x2a, 0xbeef, 255, 8, 8), "002a|BEEF|0xff|010|10"},
        {prt::format_a("[%-5d][%5d][%05d][%+d][% d]", 42, 42, -42, 7, 7), "[42   ][   42][-0042][+7][ 7]"},
        {prt::format_a("%I64u|%I64d|%I64x|%llu|%lld", 18446744073709551615ull, -5ll, 0x1234567890ull,
                       12345678901ull, -12345678901ll),
         "18446744073709551615|-5|1234567890|12345678901|-12345678901"},
        {prt::format_a("%ld|%lu|%lx|%u|%i", -1, 4294967295u, 0xABCDu, 4000000000u, -3), "-1|4294967295|abcd|4000000000|-3"},
        {prt::format_a("%*d|%-*d|%.*s|%.3d", 4, 1, 3, 2, 2, "abcdef", 5), "   1|2  |ab|005"},
        {prt::format_a("%.2f|%e|%g|%8.3f|%-8.1f|", 3.14159, 1234.5, 0.0001, 2.5, 1.25),
         "3.14|1.234500e+03|0.0001|   2.500|1.2     |"},
        {prt::format_a("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234"},
        {prt::format_a("100%% %s", static_cast<const char*>(nullptr)), "100% (null)"},
        {prt::format_a("%.0d|%hd|%hu", 0, 70000, 70000), "|4464|4464"},
        {prt::format_a("%q|%"), "%q|%"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Format, WideCases) {
    // In a wide format the meanings flip: %s and %c are wide, and %S and %C are narrow.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {prt::format_w(u"%s|%S", u"wide", "narrow"), u"wide|narrow"},  // %s is wide in a wide format
        {prt::format_w(u"%hs|%ls", "a", u"\u65e5"), u"a|\u65e5"},
        {prt::format_w(u"%c%C", u'\u65e5', 'n'), u"\u65e5n"},
        {prt::format_w(u"%04x|%-5d|%I64u", 0x2a, 42, 18446744073709551615ull), u"002a|42   |18446744073709551615"},
        {prt::format_w(u"%.2f", 2.345), u"2.35"},
        {prt::format_w(u"%-6s|%6S|", u"ab", "cd"), u"ab    |    cd|"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Format, FloatsIgnoreTheProcessLocale) {
    std::string locpath;
    // Without an installed German locale, the test compiles one with localedef into a temporary
    // directory and points LOCPATH at it. It skips when neither route gives a working locale.
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
        locpath = (std::filesystem::temp_directory_path() / "prt-locale-test").string();
        std::filesystem::create_directories(locpath);
        std::string cmd = "localedef -i de_DE -f UTF-8 '" + locpath + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            setenv("LOCPATH", locpath.c_str(), 1);
        }
        if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
            std::filesystem::remove_all(locpath);
            GTEST_SKIP() << "no German locale available";
        }
    }
    // All formatting runs while the German locale is active. The C locale is restored and the
    // directory removed before the checks, so later tests run under C whatever the checks report.
    char native[32];
    std::snprintf(native, sizeof native, "%.2f", 1.5);
    std::string ours = prt::format_a("%.2f|%g", 1.5, 0.25);
    std::u16string ours_w = prt::format_w(u"%.2f", 1.5);
    WCHAR buf[16];
    wsprintfW(buf, u"%.1f", 2.5);
    setlocale(LC_ALL, "C");
    if (!locpath.empty()) {
        unsetenv("LOCPATH");
        std::filesystem::remove_all(locpath);
    }
    EXPECT_STREQ(native, "1,50");  // the locale is really in force
    EXPECT_EQ(ours, "1.50|0.25");
    EXPECT_EQ(ours_w, u"1.50");
    EXPECT_EQ(std::u16string(buf), u"2.5");
}

TEST(Format, WsprintfAndStrsafe) {
    WCHAR w[8];
    // The return value counts the characters written, without the NUL.
    EXPECT_EQ(wsprintfW(w, u"%s-%d", u"ab", 12), 5);
    EXPECT_EQ(std::u16string(w), u"ab-12");
    char a[2048];
    // A 3000-character argument exceeds the fixed wsprintfA output limit, so the result is cut to
    // 1023 characters.
    std::string big(3000, 'x');
    EXPECT_EQ(wsprintfA(a, "%s", big.c_str()), 1023);  // the original stops at 1024 with the NUL
    EXPECT_EQ(std::strlen(a), 1023u);

    WCHAR small[5];
    // With five characters of room, four digits and the NUL fit. A fifth digit fails with
    // STRSAFE_E_INSUFFICIENT_BUFFER but leaves the truncated, terminated text behind.
    EXPECT_EQ(StringCchPrintfW(small, 5, u"%d", 1234), S_OK);
    EXPECT_EQ(std::u16string(small), u"1234");
    EXPECT_EQ(StringCchPrintfW(small, 5, u"%d", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), u"1234");
    char sa[4];
    // The narrow printf converts the wide argument and truncates to cch - 1 = 3 characters.
    EXPECT_EQ(StringCchPrintfA(sa, 4, "%S", u"wide"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(sa, "wid");
    // A zero count is a parameter error.
    EXPECT_EQ(StringCchPrintfW(small, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(StringCchCopyW(small, 5, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), u"abcd");
    EXPECT_EQ(StringCchCopyA(sa, 4, "ab"), S_OK);
    EXPECT_STREQ(sa, "ab");
    EXPECT_EQ(StringCchCopyW(small, 5, u"ab"), S_OK);
    // ab plus c fits in 5. Appending de would need 6, so only d is kept.
    EXPECT_EQ(StringCchCatW(small, 5, u"c"), S_OK);
    EXPECT_EQ(StringCchCatW(small, 5, u"de"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), u"abcd");
    // With no NUL within cch, concatenation is refused, and StringCchLengthW reports the same
    // error and zeroes the length.
    WCHAR unterminated[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(StringCchCatW(unterminated, 3, u"x"), STRSAFE_E_INVALID_PARAMETER);
    size_t len = 99;
    EXPECT_EQ(StringCchLengthW(u"abc", 10, &len), S_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(StringCchLengthW(unterminated, 3, &len), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(StringCchLengthW(nullptr, 3, &len), STRSAFE_E_INVALID_PARAMETER);
}

TEST(Strings, CompareAndCase) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        DWORD flags;
        int expect;
    };
    // Default comparison is linguistic. Case differences weigh less than letter differences, yet
    // lower case sorts first. Accents weigh less than base letters, and symbols sort before
    // letters.
    const Case cases[] = {
        {u"abc", u"ABC", NORM_IGNORECASE, CSTR_EQUAL},
        {u"abc", u"ABC", 0, CSTR_LESS_THAN},  // lower case first
        {u"apple", u"Banana", 0, CSTR_LESS_THAN},
        {u"Zeta", u"alpha", NORM_IGNORECASE, CSTR_GREATER_THAN},
        {u"ab", u"abc", NORM_IGNORECASE, CSTR_LESS_THAN},
        {u"\u00e9t\u00e9", u"ETE", NORM_IGNORECASE | NORM_IGNORENONSPACE, CSTR_EQUAL},
        {u"\u00e9a", u"eb", 0, CSTR_LESS_THAN},  // accents weigh less than letters
        {u"_x", u"a", 0, CSTR_LESS_THAN},        // symbols before letters
        {u"\u00c4RGER", u"\u00e4rger", NORM_IGNORECASE, CSTR_EQUAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(prt::format_a("%S %S", c.a, c.b));
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a, -1, c.b, -1), c.expect);
    }
    // Explicit lengths of 2 compare only ab, so the differing third characters are ignored.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abX", 2, u"abY", 2), CSTR_EQUAL);
    // CompareStringW returns 0, which is not a CSTR value, for a null string and sets
    // ERROR_INVALID_PARAMETER. lstrcmpW instead orders null below any string.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(lstrcmpiW(u"Hello", u"hELLO"), 0);
    EXPECT_LT(lstrcmpW(u"a", u"b"), 0);
    EXPECT_GT(lstrcmpW(u"b", nullptr), 0);
    // Case-insensitive narrow comparison also covers bytes above 0x7F in the ANSI page.
    EXPECT_EQ(lstrcmpiA("Stra\xDF" "e", "STRA\xDF" "E"), 0);
    EXPECT_EQ(lstrlenW(u"four"), 4);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    WCHAR buf[4];
    // The count includes the NUL, so 4 copies three characters and terminates.
    EXPECT_EQ(lstrcpynW(buf, u"abcdef", 4), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    WCHAR mixed[] = u"Grüße Ωmega Ďábel";
    // Sharp s has no single upper-case form in this conversion and is left as is.
    CharUpperW(mixed);
    EXPECT_EQ(std::u16string(mixed), u"GRÜßE ΩMEGA ĎÁBEL");
    CharLowerW(mixed);
    EXPECT_EQ(std::u16string(mixed), u"grüße ωmega ďábel");
    // The Buff variants convert only the given count and return it: two characters here, one in
    // the next call.
    EXPECT_EQ(CharUpperBuffW(mixed, 2), 2u);
    EXPECT_EQ(std::u16string(mixed), u"GRüße ωmega ďábel");
    EXPECT_EQ(CharLowerBuffW(mixed, 1), 1u);
    // A pointer whose value fits in 16 bits is taken as one character, and the converted character
    // comes back as the pointer value.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(u'q')))),
              static_cast<uintptr_t>(u'Q'));
}

}  // namespace
