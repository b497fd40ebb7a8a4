/*
 * Checks the paper helpers that need no printer: the form checksum, the default paper for a
 * country code, conversion between 0.001 mm and points, and which fields count when two form
 * records are compared. Each test feeds fixed inputs and expects exact results, so a change to
 * rounding, byte order or the country table fails here. The other paper tests rely on the same
 * helpers, for example for the stored output-form checksum and for the custom page size sent in
 * points.
 */
#include <gtest/gtest.h>

#include "model/papersize.h"

namespace {

TEST(PaperChecksum, KnownValues) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Kwpf::FormChecksum(abc, 3), 0xB788);
    // A length of zero yields 0 whatever the buffer holds.
    EXPECT_EQ(Kwpf::FormChecksum(abc, 0), 0);
    // A text is taken as its UTF-16 little-endian bytes.
    const uint8_t wideAbc[] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(Kwpf::FormChecksum(std::u16string(u"abc")), Kwpf::FormChecksum(wideAbc, 6));
    // The wide overload hashes the zero high bytes as well, so it differs from the checksum of the
    // three 8-bit bytes.
    EXPECT_NE(Kwpf::FormChecksum(std::u16string(u"abc")), 0xB788);
}

TEST(PaperLocaleDefault, LetterCountries) {
    struct Row {
        int country;
        const char* paper;
    };
    // Only the codes expected as "Letter" (1, 2, 50, 51, 54, 56, 59, 500, 592, 594 and 599) give
    // Letter; their neighbours such as 49, 55, 60, 593 and 600, and the code 0, give A4.
    const Row rows[] = {{1, "Letter"}, {2, "Letter"},   {49, "A4"},     {50, "Letter"},    {51, "Letter"},
                        {54, "Letter"}, {55, "A4"},     {56, "Letter"}, {59, "Letter"}, {60, "A4"},
                        {500, "Letter"}, {592, "Letter"}, {593, "A4"},  {594, "Letter"}, {599, "Letter"},
                        {600, "A4"},   {0, "A4"}};
    for (const auto& r : rows) EXPECT_STREQ(Kwpf::DefaultPaperForCountry(r.country), r.paper) << r.country;
}

TEST(PaperUnits, PointsOfThousandthMm) {
    // A4 in points, rounded half away from zero, sign kept.
    EXPECT_EQ(Kwpf::ThousandthMmToPoints(210000), 595);
    // 297000 is 297 mm, and 297 / 25.4 * 72 = 841.89, which rounds up to 842; 210000 gives 595.28,
    // which rounds down to 595.
    EXPECT_EQ(Kwpf::ThousandthMmToPoints(297000), 842);
    EXPECT_EQ(Kwpf::ThousandthMmToPoints(-210000), -595);
    // 99 is 0.28 points, so a small positive value rounds to zero.
    EXPECT_EQ(Kwpf::ThousandthMmToPoints(99), 0);
    // 72 points is one inch, or 25.4 mm.
    EXPECT_EQ(Kwpf::PointsToThousandthMm(72), 25400);
    EXPECT_EQ(Kwpf::PointsToThousandthMm(-72), -25400);
}

TEST(PaperFormRecord, EqualityIgnoresDisplayName) {
    Kwpf::FormRecord a;
    a.formId = 256;
    a.SetImageableArea(1, 2, 3, 4);
    a.optionName = "KWL_1";
    a.formName = u"Mine";
    Kwpf::FormRecord b = a;
    b.displayName = u"Mine (150 x 200 mm)";
    // displayName is left out of the comparison, so the copy still equals the original after its
    // display text changes; an imageable word does count.
    EXPECT_EQ(a, b);
    b.imageable[3] = 5;
    EXPECT_NE(a, b);
    // SetImageableArea(1, 2, 3, 4) stores its arguments in imageable[0..3] in call order.
    EXPECT_EQ(a.imageable[0], 1);
    EXPECT_EQ(a.imageable[3], 4);
}

}  // namespace
