#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "sandbox.h"
#include "win/text.h"

namespace {

class TextTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

std::u16string to_wide(UINT cp, const std::string& s, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n), n);
    }
    return out;
}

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
    int n = WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0, def, uq);
    r.bytes.assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), r.bytes.data(), n, def, ur),
                  n);
        EXPECT_EQ(used_query, r.used);
    }
    return r;
}

struct RoundTrip {
    UINT cp;
    const char* bytes;
    const char16_t* text;
};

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
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"日本", -1, nullptr, 0, nullptr, nullptr), 5);
    WCHAR w[3] = {1, 1, 1};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, w, 3), 3);  // no NUL without -1
    char b[4] = {1, 1, 1, 1};
    SetLastError(0);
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
    const Bad bad[] = {{1252, 0, 0, ERROR_INVALID_PARAMETER},  {1252, 0, -2, ERROR_INVALID_PARAMETER},
                       {12345, 0, 1, ERROR_INVALID_PARAMETER}, {CP_UTF8, MB_PRECOMPOSED, 1, ERROR_INVALID_FLAGS},
                       {1252, 0x100, 1, ERROR_INVALID_FLAGS}};
    for (const auto& c : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, "a", c.cb, w, 3), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.err));
    }
    BOOL used;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, b, 4, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, b, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePages, InvalidInput) {
    struct Case {
        UINT cp;
        const char* bytes;
        const char16_t* lenient;
    };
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
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xDC00", 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\xDC00", 1, out, 8, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(out, 3), "\xEF\xBF\xBD");
}

TEST_F(TextTest, AnsiCodePageFromProfile) {
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_FALSE(IsDBCSLeadByte(0x82));
    prt::sandbox::profile_set("system", "ACP", "932");
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(GetOEMCP(), 932u);
    EXPECT_TRUE(IsDBCSLeadByte(0x82));
    EXPECT_EQ(to_wide(CP_ACP, "\x82\xA0"), u"あ");
    EXPECT_EQ(to_wide(CP_THREAD_ACP, "\x82\xA0"), u"あ");
    const char* s = "a\x82\xA0" "b";
    EXPECT_EQ(CharNextA(s), s + 1);
    EXPECT_EQ(CharNextA(s + 1), s + 3);
    EXPECT_EQ(CharPrevA(s, s + 3), s + 1);
    EXPECT_EQ(CharPrevA(s, s + 4), s + 3);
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
    const Case cases[] = {{1252, 1, {}}, {932, 2, {0x81, 0x9F, 0xE0, 0xFC}}, {936, 2, {0x81, 0xFE}},
                          {949, 2, {0x81, 0xFE}}, {950, 2, {0x81, 0xFE}}, {CP_UTF8, 4, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        CPINFO info;
        std::memset(&info, 0xCC, sizeof info);
        ASSERT_TRUE(GetCPInfo(c.cp, &info));
        EXPECT_EQ(info.MaxCharSize, c.max);
        EXPECT_EQ(info.DefaultChar[0], '?');
        EXPECT_EQ(std::memcmp(info.LeadByte, c.lead, 4), 0);
        EXPECT_EQ(info.LeadByte[4], 0);
    }
    CPINFO info;
    EXPECT_FALSE(GetCPInfo(777, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(IsDBCSLeadByteEx(932, 0xE0));
    EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xA0));
    EXPECT_TRUE(IsDBCSLeadByteEx(936, 0xA0));
}

}  // namespace
