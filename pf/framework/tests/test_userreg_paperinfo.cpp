/*
 * Checks the paper model against FakePaper, which answers the geometry link's feature,
 * option-attribute and keyword queries from plain maps keyed as "feature/option/keyword" and
 * returns E_FAIL for any key it lacks. The fixture registers A4, A3 and a "Margins" paper with
 * distinct margins. Each test then edits the maps between calls to steer CreatePaperInfo,
 * GetFitToPaperZoom and PaperGeometry into their other branches. The last test checks the order of
 * the regional default table and the paper defaults expected for several country codes set in the
 * sandbox profile.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/paperinfo.h"
#include "sandbox.h"

using namespace Kwpf;

namespace {

// Paper options as "W L" dimensions and "a0 a1 a2 a3" imageable areas; features by value.
class FakePaper : public IPaperGeometryLink {
public:
    // A missing feature yields E_FAIL and leaves value untouched, so tests model an unset feature
    // by never adding it or by erasing it.
    HRESULT GetFeatureValue(const std::string& feature, std::string* value) override {
        auto it = features.find(feature);
        if (it == features.end()) return E_FAIL;
        *value = it->second;
        return S_OK;
    }
    HRESULT GetOptionAttributeList(const std::string& feature, const std::string& option, const std::string& keyword,
                                   std::vector<std::string>* values) override {
        // Attribute and keyword lookups join feature, option and keyword with "/", the same form
        // that Paper() and the tests use to fill the maps.
        auto it = attributes.find(feature + "/" + option + "/" + keyword);
        if (it == attributes.end()) return E_FAIL;
        *values = it->second;
        return S_OK;
    }
    HRESULT GetOptionKeyword(const std::string& feature, const std::string& option, const std::string& keyword,
                             std::string* value) override {
        auto it = keywords.find(feature + "/" + option + "/" + keyword);
        if (it == keywords.end()) return E_FAIL;
        *value = it->second;
        return S_OK;
    }
    // Stores the dimension as "W L" and the imageable area as "L-b a W-right left"; for the
    // Margins paper (2000, 3000, 50, 60, 70, 80) that is "2920 60 1930 50", and with default
    // margins the area spans the whole sheet as "L 0 W 0".
    void Paper(const std::string& option, int w, int l, int left = 0, int a = 0, int right = 0, int b = 0) {
        attributes["PaperSize/" + option + "/PaperDimension"] = {std::to_string(w), std::to_string(l)};
        attributes["PaperSize/" + option + "/ImageableArea"] = {std::to_string(l - b), std::to_string(a),
                                                                 std::to_string(w - right), std::to_string(left)};
    }
    // The current PaperSize is A4 and the PDL is PCL until a test changes the map.
    std::map<std::string, std::string> features{{"PaperSize", "A4"}, {"PDLKind", "PCL"}};
    std::map<std::string, std::vector<std::string>> attributes;
    std::map<std::string, std::string> keywords;
};

class PaperInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A4 and A3 get no margins, so their imageable area equals the sheet.
        paper_.Paper("A4", 2100, 2970);
        paper_.Paper("A3", 2970, 4200);
        paper_.Paper("Margins", 2000, 3000, 50, 60, 70, 80);
    }
    FakePaper paper_;
};

TEST_F(PaperInfoTest, RecordReadsDimensionsAndMargins) {
    // For the Margins paper the expected imageable width is 2000 - 70 - 50 = 1880 and height 3000
    // - 80 - 60 = 2860, with each margin read back from the area quadruple.
    CPaperInfo* r = CreatePaperInfo(&paper_, "Margins");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsFilled());
    EXPECT_EQ(r->width, 2000);
    EXPECT_EQ(r->length, 3000);
    EXPECT_EQ(r->imageableWidth, 2000 - 70 - 50);
    EXPECT_EQ(r->imageableHeight, 3000 - 80 - 60);
    EXPECT_EQ(r->leftMargin, 50);
    EXPECT_EQ(r->marginA, 60);
    EXPECT_EQ(r->rightMargin, 70);
    EXPECT_EQ(r->marginB, 80);
    delete r;
    // "SameAsPaperSize" is expected to resolve to the current PaperSize feature, A4 here.
    r = CreatePaperInfo(&paper_, "SameAsPaperSize");
    EXPECT_EQ(r->GetOption(), "A4");
    EXPECT_EQ(r->width, 2100);
    delete r;
    // Without an ImageableArea attribute the record is still created but reports itself as not
    // filled.
    paper_.attributes.erase("PaperSize/A3/ImageableArea");
    r = CreatePaperInfo(&paper_, "A3");
    EXPECT_FALSE(r->IsFilled());
    delete r;
}

TEST_F(PaperInfoTest, FitToPaperZoom) {
    struct Row {
        const char* source;
        const char* target;
        int zoom;
    } rows[] = {
        {"A4", "A3", 141},
        {"A3", "A4", 71},
        {"A4", "A4", 100},
        {"A4", "SameAsPaperSize", 100},
        {"A4", "Unknown", 0},
        {"Unknown", "A4", 0},
    };
    // Expected zooms are the paper ratio as a rounded percentage: 4200 / 2970 = 1.414 gives 141
    // and 2970 / 4200 = 0.707 gives 71, while an unknown paper on either side gives 0.
    for (const auto& r : rows) EXPECT_EQ(GetFitToPaperZoom(&paper_, r.source, r.target), r.zoom) << r.source << r.target;
    // Records never filled and papers of no size give the failure, not a division by zero.
    paper_.attributes.erase("PaperSize/A3/ImageableArea");
    EXPECT_EQ(GetFitToPaperZoom(&paper_, "A4", "A3"), 0);
    EXPECT_EQ(GetFitToPaperZoom(&paper_, "A3", "A4"), 0);
    // A paper that is 0 by 0.
    paper_.Paper("Zero", 0, 0);
    EXPECT_EQ(GetFitToPaperZoom(&paper_, "Zero", "A4"), 0);
    EXPECT_EQ(GetFitToPaperZoom(&paper_, "A4", "Zero"), 0);
}

TEST_F(PaperInfoTest, PrintableSizeUnderOriginMarginsAndPdl) {
    PaperGeometry g(&paper_);
    paper_.keywords["PaperSize/A4/*PrintableOrigin:"] = "(12, 24)";
    paper_.keywords["PaperSize/SpecifySize/*CustPrintableOriginX:"] = "6";
    paper_.Paper("KWC_1", 2100, 2970);
    int w = 0, h = 0;
    ASSERT_TRUE(g.GetSourcePrintableSize("A4", &w, &h));
    // Origin (12, 24) is expected to cost 2 * 254 across and 4 * 254 down, so the deduction scales
    // with each coordinate.
    EXPECT_EQ(w, 2100 - 2 * 254);
    EXPECT_EQ(h, 2970 - 4 * 254);
    ASSERT_TRUE(g.GetSourcePrintableSize("KWC_1", &w, &h));  // shared forms use the custom origin
    // Custom X origin 6 costs 254, half the A4 deduction for 12; no custom Y origin is set, so the
    // height stays whole.
    EXPECT_EQ(w, 2100 - 254);
    EXPECT_EQ(h, 2970);
    // With Margins set to None the origin is no longer deducted.
    paper_.features["Margins"] = "None";
    ASSERT_TRUE(g.GetSourcePrintableSize("A4", &w, &h));
    EXPECT_EQ(w, 2100);
    paper_.features["PDLKind"] = "PS";
    // Under PS the Margins paper is expected to give its imageable area, 1880 by 2860, rather than
    // a size reduced by origins.
    ASSERT_TRUE(g.GetSourcePrintableSize("Margins", &w, &h));
    EXPECT_EQ(w, 1880);
    EXPECT_EQ(h, 2860);
    // Replaces every feature at once: a QTV PDL with the imageable-area and margin settings on
    // yields the same 1880 by 2860.
    paper_.features = {{"PaperSize", "A4"}, {"PDLKind", "QTV"}, {"ImageableAreaSetting", "On"},
                       {"SpecifyMargins", "On"}, {"Margins", "Standard"}};
    ASSERT_TRUE(g.GetSourcePrintableSize("Margins", &w, &h));
    EXPECT_EQ(w, 1880);
    EXPECT_EQ(h, 2860);
    // An option with no dimension makes the call fail.
    EXPECT_FALSE(g.GetSourcePrintableSize("Unknown", &w, &h));
}

TEST_F(PaperInfoTest, PosterAndMarginShiftOfTheTarget) {
    PaperGeometry g(&paper_);
    // A 2000 by 3000 sheet with 100 on each side.
    paper_.Paper("P", 2000, 3000, 100, 100, 100, 100);
    paper_.features["PageLayout"] = "Poster";
    struct Row {
        const char* poster;
        int w, h;
    } posters[] = {{"1x2", 3000, 4000}, {"2x2", 4000, 6000}, {"3x", 2000, 3000}, {"none", 2000, 3000}};
    int w = 0, h = 0;
    // "2x2" expects both sides doubled to 4000 by 6000 and "1x2" expects the length across and
    // twice the width down, 3000 by 4000; the malformed "3x" and the "none" mode leave the sheet
    // size.
    for (const auto& r : posters) {
        paper_.features["PosterMode"] = r.poster;
        ASSERT_TRUE(g.GetTargetPrintableSize("P", &w, &h));
        EXPECT_EQ(w, r.w) << r.poster;
        EXPECT_EQ(h, r.h) << r.poster;
    }
    paper_.features["PageLayout"] = "Normal";
    paper_.features["MarginShiftAutoFit"] = "On";
    struct Shift {
        const char* position;
        const char* side;
        int w, h;
    } shifts[] = {
        {"Portrait_Top", "1", 2000, 3000},        // 100 is not beyond margin B
        {"Portrait_Top", "2", 2000, 3000 - 100 - 200},
        {"Landscape_Left", "3", 2000, 3000 - 100 - 300},
        {"Portrait_Left", "2", 2000 - 100 - 200, 3000},
        {"Landscape_Bottom", "2", 2000 - 100 - 200, 3000},
        {"NoShift", "9", 2000, 3000},
        {"Elsewhere", "9", 2000, 3000},
    };
    // Portrait_Top and Landscape_Left take from the height, Portrait_Left and Landscape_Bottom
    // from the width; in these rows side "2" costs 100 + 200 and side "3" costs 100 + 300, while
    // side "1", NoShift and an unknown position leave the sheet size.
    for (const auto& s : shifts) {
        paper_.features["MarginShiftPosition"] = s.position;
        paper_.features["MarginShiftSide1"] = s.side;
        ASSERT_TRUE(g.GetTargetPrintableSize("P", &w, &h));
        EXPECT_EQ(w, s.w) << s.position << s.side;
        EXPECT_EQ(h, s.h) << s.position << s.side;
    }
}

TEST(RegionalPaperTest, DefaultsByCountry) {
    // make_temp gives the profile writes a temporary directory that remove_temp deletes at the
    // end.
    std::string dir = prt::sandbox::make_temp();
    size_t count = 0;
    const RegionalPaperRow* table = GetRegionalPaperTable(&count);
    // The table holds 68 rows, each country strictly greater than the one before, so no country
    // appears twice.
    ASSERT_EQ(count, 68u);
    for (size_t i = 1; i < count; ++i) EXPECT_LT(table[i - 1].country, table[i].country);
    struct Row {
        const char* country;
        const char* regional;
        const char* switchPaper;
    } rows[] = {
        {"1", "Inch", "Taiwan"},     {"852", "Kai", "GCO"},     {"86", "Kai", "GCO"},
        {"886", "Kai", "Taiwan"},    {"81", "Mm", "Taiwan"},    {"49", "Legal13", "Taiwan"},
        {"55", "Legal", "Taiwan"},   {"999", "Legal13", "Taiwan"},
    };
    for (const auto& r : rows) {
        // Each row sets the locale Country value before reading both defaults, and the expected
        // defaults change with it.
        prt::sandbox::profile_set("locale", "Country", r.country);
        EXPECT_EQ(GetRegionalPaperSettingDefault(), r.regional) << r.country;
        EXPECT_EQ(GetSwitchPaperSizeDefault(), r.switchPaper) << r.country;
    }
    prt::sandbox::remove_temp(dir);
}

}  // namespace
