/*
 * Tests the text-to-number parsers, the hex and URL encoders, UI text helpers, length unit
 * conversions and the CMyHash running hash. Strict parsers are driven by ParseCase tables in which
 * a failing case must also leave the output at its sentinel, while the lenient ParseNumberString
 * is checked by value only.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "util/utilities.h"

using namespace Kwpf;

namespace {

// Pairs an input text with its expected value; on failure the output variable must keep its
// starting value, which value_or checks.
template <typename T>
struct ParseCase {
    const char* text;
    std::optional<T> result;  // nullopt: the parse fails
};

TEST(NumberParsing, SignedDecimal) {
    // Empty text and a lone "-" parse as 0, "+" and any trailing character fail, leading zeros may
    // run past ten digits, and both ends of int parse while one past either end fails.
    const ParseCase<int> cases[] = {
        {"-007", -7},        {"-", 0},       {"-000", 0},         {"+5", std::nullopt},
        {"2147483647", INT_MAX}, {"2147483648", std::nullopt}, {"-2147483648", INT_MIN},
        {"-2147483649", std::nullopt}, {"", 0}, {"12 ", std::nullopt}, {"-1x", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"-00000000000000000000012", -12},
    };
    for (const auto& c : cases) {
        int out = 12345;
        bool ok = ParseSignedDecimal(c.text, &out);
        EXPECT_EQ(ok, c.result.has_value()) << c.text;
        EXPECT_EQ(out, c.result.value_or(12345)) << c.text;
    }
    int out = 1;
    // A null text counts as empty and gives 0.
    EXPECT_TRUE(ParseSignedDecimal(nullptr, &out));
    EXPECT_EQ(out, 0);
}

TEST(NumberParsing, UnsignedDecimal) {
    // Signs and spaces are refused; 4294967296 is one past UINT32_MAX.
    const ParseCase<uint32_t> cases[] = {
        {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"30000000000", std::nullopt},
        {"", 0u}, {"0012", 12u}, {"-1", std::nullopt}, {" 1", std::nullopt},
    };
    for (const auto& c : cases) {
        uint32_t out = 777;
        EXPECT_EQ(ParseUnsignedDecimal(c.text, &out), c.result.has_value()) << c.text;
        EXPECT_EQ(out, c.result.value_or(777)) << c.text;
    }
}

TEST(NumberParsing, IntegerAndUnsignedText) {
    // Hex needs 0x or 0X and one to eight digits; 0xFFFFFFFF is the bit pattern of -1.
    const ParseCase<int> cases[] = {
        {"0xFFFFFFFF", -1}, {"0x", std::nullopt}, {"0x123456789", std::nullopt}, {"0X1f", 31},
        {"0xg", std::nullopt}, {"-12", -12}, {"0", 0}, {"0x0", 0},
    };
    for (const auto& c : cases) {
        int out = 555;
        EXPECT_EQ(ParseIntegerText(c.text, &out), c.result.has_value()) << c.text;
        EXPECT_EQ(out, c.result.value_or(555)) << c.text;
    }
    int i = 0;
    // A null text or a null output fails.
    EXPECT_FALSE(ParseIntegerText(nullptr, &i));
    EXPECT_FALSE(ParseIntegerText("1", nullptr));
    uint32_t u = 0;
    EXPECT_TRUE(ParseUnsignedText("0xFFFFFFFF", &u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_TRUE(ParseUnsignedText("4294967295", &u));
    EXPECT_FALSE(ParseUnsignedText("-1", &u));
    // No digits gives 0, and nine digits are one too many for 32 bits.
    EXPECT_TRUE(ParseHexDigits("", &u));
    EXPECT_EQ(u, 0u);
    EXPECT_FALSE(ParseHexDigits("123456789", &u));
}

TEST(NumberParsing, NumberString) {
    // Unlike the strict parsers this skips spaces, accepts +, stops at the first non-digit
    // ("12abc" gives 12), yields 0 when nothing parses and clamps at INT_MAX.
    const std::pair<const char*, int> cases[] = {
        {"0X1f", 31}, {"12abc", 12}, {"  -42", -42}, {"+7", 7}, {"", 0}, {"abc", 0}, {"0x", 0},
        {"99999999999", INT_MAX}, {"0x7fffffff", INT_MAX},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseNumberString(text), value) << text;
    EXPECT_EQ(IntToString(-15), "-15");
}

TEST(HexEncodings, Bytes) {
    const uint8_t bytes[] = {0x0A, 0xFF, 0x03};
    // Two lowercase digits per byte.
    EXPECT_EQ(BytesToHexString(bytes, 3), "0aff03");
    uint8_t out[4] = {};
    DWORD size = sizeof out;
    // An odd final digit is taken as a whole byte, so "0aff3" needs 3 bytes; on success the size
    // stays as passed.
    EXPECT_EQ(HexStringToBytes("0aff3", out, &size), S_OK);
    EXPECT_EQ(size, 4u);  // left as passed
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x03);
    DWORD small = 1;
    // With too small a buffer the call returns E_OUTOFMEMORY and sets size to the 3 bytes needed.
    EXPECT_EQ(HexStringToBytes("0aff3", out, &small), E_OUTOFMEMORY);
    EXPECT_EQ(small, 3u);
    EXPECT_EQ(HexStringToBytes("zz", out, &size), E_FAIL);
    DWORD zero = 0;
    // Empty text needs no buffer.
    EXPECT_EQ(HexStringToBytes("", nullptr, &zero), S_OK);
}

TEST(HexEncodings, Wide) {
    // Four hex digits per UTF-16 unit, and either case decodes back.
    EXPECT_EQ(WideToHexString(u"A\u00e9"), u"004100e9");
    EXPECT_EQ(HexStringToWide(u"004100E9"), u"A\u00e9");
    // A length that is not a multiple of four gives an empty string, while a bad group stops
    // decoding after the units before it.
    EXPECT_EQ(HexStringToWide(u"0041004"), u"");
    EXPECT_EQ(HexStringToWide(u"0041zz42"), u"A");
    // Space becomes + and every other non-alphanumeric byte, '-' included, becomes %XX in upper
    // case.
    EXPECT_EQ(UrlEncode("a b/c"), "a+b%2Fc");
    EXPECT_EQ(UrlEncode("\xC3\xA9-"), "%C3%A9%2D");
}

TEST(UiText, Helpers) {
    // Removes a "(&X)" group and single ampersands, turns "&&" into one "&", and keeps the space
    // that stood before the group.
    EXPECT_EQ(StripAccelerator(u"&Print (&P)"), u"Print ");
    EXPECT_EQ(StripAccelerator(u"A && B"), u"A & B");
    EXPECT_EQ(StripAccelerator(u"Sa&ve"), u"Save");
    // Only "\n" is removed; "\r" stays.
    EXPECT_EQ(RemoveNewlines(u"a\nb\r\n"), u"ab\r");
    EXPECT_EQ(CompareTextNoCaseW(u".CFG", u".cfg"), 0);
    // Only ASCII letters fold, so É and é compare unequal.
    EXPECT_EQ(CompareTextNoCaseW(u"\u00c9", u"\u00e9"), 1);
    EXPECT_TRUE(HasExtension(u"C:\\drv\\MODEL.Cfg", u".cfg"));
    EXPECT_FALSE(HasExtension(u"C:\\drv\\model", u".cfg"));
    // Only the last extension counts, in any case.
    EXPECT_FALSE(HasExtension(u"C:\\drv\\model.cfg.bak", u".cfg"));
    // The literal's own terminator ends the list, so multi + 5 is the empty string that closes it,
    // and NextMultiSzString stays there.
    const WCHAR multi[] = u"ab\0c\0";
    EXPECT_EQ(NextMultiSzString(multi), multi + 3);
    EXPECT_EQ(NextMultiSzString(multi + 3), multi + 5);
    EXPECT_EQ(NextMultiSzString(multi + 5), multi + 5);
}

TEST(Lengths, Conversions) {
    struct Case {
        int (*f)(int);
        int in, out;
    };
    // Results round to nearest: 1 hundredth mm is 0.39 thou and gives 0, 2 is 0.79 and gives 1,
    // and -1 thou is -2.54 and gives -3.
    const Case cases[] = {
        {HundredthMmToThousandthInch, 2540, 1000}, {HundredthMmToThousandthInch, -2540, -1000},
        {HundredthMmToThousandthInch, 1, 0},       {HundredthMmToThousandthInch, 2, 1},
        {ThousandthInchToHundredthMm, 1000, 2540}, {ThousandthInchToHundredthMm, -1, -3},
        {PointsToHundredthMm, 720, 2540},          {HundredthMmToPoints, 2540, 720},
        {HundredthMmToPoints, 21000, 5953},        {PointsToHundredthMm, 5953, 21001},
        {HundredthMmToThousandthInch, INT_MIN, -845466003},
    };
    // 21000 * 72 / 254 = 5952.76 gives 5953 and back 5953 * 254 / 72 = 21000.8 gives 21001, so a
    // round trip can drift by one; INT_MIN / 2.54 = -845466003.1 shows the INT_MIN case does not
    // overflow.
    for (const auto& c : cases) EXPECT_EQ(c.f(c.in), c.out) << c.in;
    EXPECT_EQ(HundredthMmToPointsEx(2540, true), 720);
    EXPECT_EQ(HundredthMmToPointsEx(2540, false), 720);
    EXPECT_EQ(HundredthMmToPointsEx(2100, false), 595);  // 595.27 truncated
    // -2970 * 72 / 254 = -841.9 is expected to give -842 with true, whereas 595.27 gives 595 with
    // false.
    EXPECT_EQ(HundredthMmToPointsEx(-2970, true), -842);
    // 595 * 254 / 72 = 2099.03, which gives 2099 either way.
    EXPECT_EQ(PointsToHundredthMmEx(595, true), 2099);
    EXPECT_EQ(PointsToHundredthMmEx(595, false), 2099);
}

TEST(RunningHash, Accumulates) {
    // Each added byte makes the value value * 137 + byte in 32 bits, starting from 0.
    CMyHash h;
    EXPECT_EQ(h.GetValue(), 0u);
    // Only the low 8 bits of the argument count, and AddByte returns the new value.
    EXPECT_EQ(h.AddByte(0x1FF), 0xFFu);
    CMyHash w;
    // Words feed their low byte first, so 0x0201 adds 1 then 2.
    w.AddWord(0x0201);
    EXPECT_EQ(w.GetValue(), 1u * 137 + 2);
    CMyHash d;
    d.AddDword(0x04030201);
    // Dwords feed from the low byte to the high one.
    EXPECT_EQ(d.GetValue(), ((1u * 137 + 2) * 137 + 3) * 137 + 4);
    CMyHash s;
    // Each character is fed as a word, low byte first: 0x0102 adds 2 then 1.
    s.AddWideString(u"\u0102");
    EXPECT_EQ(s.GetValue(), 2u * 137 + 1);
    CMyHash big;
    for (int i = 0; i < 10; ++i) big.AddByte(0xFF);  // wraps at 32 bits
    // The expected value is built with the same uint32_t wraparound.
    uint32_t expect = 0;
    for (int i = 0; i < 10; ++i) expect = expect * 137u + 0xFF;
    EXPECT_EQ(big.GetValue(), expect);
}

}  // namespace
