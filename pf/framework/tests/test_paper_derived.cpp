/*
 * Covers the features built on top of PaperSize: the output paper, the per-entry margins papers,
 * the preview and guide papers, and the custom-size limits. The fixture gives PaperSize three
 * description papers with "*DdmMap:" codes, sets its stored value to Letter and the country to 1,
 * and routes the custom-forms source to gForms so that tests can edit the forms. Each test creates
 * its feature through the fake world and sets macro results through macros_ to filter the lists.
 * Tests then read options, values, defaults and attributes, or write values and inspect what
 * reached the fake manager and plug-in.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../model/paper_links.h"
#include "model/papersize.h"
#include "paper_fakes.h"
#include "sandbox.h"
#include "win/spooler.h"

namespace {

using namespace papertest;
using Kwpf::FormRecord;

// Tests change this vector to simulate an edited forms database, for example a renamed shared
// form.
std::vector<FormRecord> gForms;

// Hands out gForms as the custom forms and an empty emulated list, and returns true to report
// success.
bool Source(Kwpf::CDeviceModelMgr*, std::vector<FormRecord>* forms, std::vector<FormRecord>* emulated) {
    *forms = gForms;
    emulated->clear();
    return true;
}

// Builds a record without an imageable area. In this file kind 1 gives shared "KWC_" options and
// kind 2 gives local "KWL_" ones. The display name is passed in so tests can check it verbatim.
FormRecord Custom(int kind, int id, const char* option, const char16_t* name, int width, int length,
                  const char16_t* display) {
    FormRecord r;
    r.kind = kind;
    r.formId = id;
    r.optionName = option;
    r.formName = name;
    r.width = width;
    r.length = length;
    r.displayName = display;
    return r;
}

// Copies the returned pointer array into strings straight away, using flags 0.
std::vector<std::string> Options(CFeature* f) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    EXPECT_EQ(f->GetOptions(&list, &count, 0), 0);
    return std::vector<std::string>(list, list + count);
}

// Returns an empty string for a null value so that comparisons don't crash.
std::string Value(CFeature* f) {
    PCSTR value = nullptr;
    EXPECT_EQ(f->GetValue(&value), 0);
    return value ? value : "";
}

// "PaperSize" of the raster core with three description papers, one shared and one local form.
class DerivedPaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        // Country 1 makes Letter the factory default that several tests expect.
        prt::sandbox::profile_set("locale", "Country", "1");
        // A null name opens the print server, whose forms database supplies the forms of the
        // description papers.
        ASSERT_TRUE(OpenPrinterW(nullptr, &server_, nullptr));
        w_.manager.printer = server_;
        auto& p = w_.plugin->Def("PaperSize");
        p.options = {"A4", "Letter", "A3", "SpecifySize"};
        // A margins entry stores the "*DdmMap:" codes 5, 2 and 7 for A4, Letter and A3.
        p.optionAttrs["A4"] = {{"*dmPaperSize:", "9"}, {"*DdmMap:", "5"}};
        p.optionAttrs["Letter"] = {{"*dmPaperSize:", "1"}, {"*DdmMap:", "2"}};
        p.optionAttrs["A3"] = {{"*dmPaperSize:", "8"}, {"*DdmMap:", "7"}};
        w_.manager.attrLists = {{"CustomPageWidth|*MinValue:", {"900"}},
                                {"CustomPageWidth|*MaxValue:", {"3200"}},
                                {"CustomPageLength|*MinValue:", {"1400"}},
                                {"CustomPageLength|*MaxValue:", {"4572"}}};
        w_.manager.values = {{"pfsst_DisplayUserSize", "On"}};
        w_.plugin->values["PaperSize"] = "Letter";
        // Sizes are in 0.001 mm, so Shared is 100 x 150 mm and Huge is 400 x 500 mm. In 0.1 mm
        // Huge exceeds the custom-size maxima below (4000 > 3200 and 5000 > 4572), and KWC_118
        // appears in none of the lists in this file.
        gForms = {Custom(1, 117, "KWC_117", u"Shared", 100000, 150000, u"Shared (100 x 150 mm)"),
                  Custom(1, 118, "KWC_118", u"Huge", 400000, 500000, u"Huge (400 x 500 mm)"),
                  Custom(2, 256, "KWL_1", u"Mine", 150000, 200000, u"Mine (150 x 200 mm)")};
        // TearDown clears the source again, so later tests do not reach Source.
        Kwpf::paperlink::SetCustomFormsSource(&Source);
        paper_ = w_.Make<Kwpf::CFeature_PaperSize_Uni>("PaperSize");
    }
    void TearDown() override {
        Kwpf::paperlink::SetCustomFormsSource(nullptr);
        ClosePrinter(server_);
        prt::sandbox::remove_temp(dir_);
    }

    std::string dir_;
    HANDLE server_ = nullptr;
    World w_;
    Kwpf::CFeature_PaperSize_Uni* paper_ = nullptr;
    // Tests set macro results here by macro name.
    TableMacroEvaluator macros_;
};

TEST_F(DerivedPaperTest, OutputPaperList) {
    auto* output = w_.Make<Kwpf::CFeature_OutputPaperSize>("OutputPaperSize");
    // With A3 marked as unable to be output, the list starts with "SameAsPaperSize", followed by
    // the remaining description papers and then the shared and local forms. SpecifySize is not
    // offered.
    macros_.macros["@CM_PaperSize_Fixed_CannotOutput"] = {"A3"};
    EXPECT_EQ(Options(output), (std::vector<std::string>{"SameAsPaperSize", "A4", "Letter", "KWC_117", "KWL_1"}));
    // The output macro removes Letter, but KWL_1 stays even though the macro does not name it.
    macros_.macros["@CM_OutputPaperSize"] = {"SameAsPaperSize", "A4", "KWC_117"};
    EXPECT_EQ(Options(output), (std::vector<std::string>{"SameAsPaperSize", "A4", "KWC_117", "KWL_1"}));
    // Unlike PaperSize, which only drops its custom forms, the whole output list fails once a
    // custom-size limit cannot be read.
    w_.manager.attrLists.erase("CustomPageWidth|*MinValue:");
    PCSTR* list = nullptr;
    DWORD count = 0;
    EXPECT_EQ(output->GetOptions(&list, &count, 0), E_FAIL);
}

TEST_F(DerivedPaperTest, OutputPaperDefault) {
    auto* output = w_.Make<Kwpf::CFeature_OutputPaperSize>("OutputPaperSize");
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // With no output macro the default follows PaperSize's factory default, which is Letter for
    // country 1.
    ASSERT_EQ(output->GetAttribute("DefaultOption", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "Letter");
    // Once the macro is set, Letter is no longer allowed and "SameAsPaperSize" is chosen even
    // though A4 comes first in the macro list.
    macros_.macros["@CM_OutputPaperSize"] = {"A4", "SameAsPaperSize"};
    ASSERT_EQ(output->GetAttribute("DefaultOption", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "SameAsPaperSize");
    // Type 5 with size 16: the 15 characters of "SameAsPaperSize" plus the terminating zero.
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(size, 16u);
}

TEST_F(DerivedPaperTest, OutputPaperInheritsOnce) {
    auto* output = w_.Make<Kwpf::CFeature_OutputPaperSize>("OutputPaperSize");
    w_.plugin->values["OutputPaperSize"] = "SameAsPaperSize";
    // The stored "SameAsPaperSize", together with an "*InheritFrom:" that names BookletPaper,
    // makes the value come from BookletPaper's A3.
    w_.manager.attrLists["OutputPaperSize|*InheritFrom:"] = {"BookletPaper"};
    w_.manager.values["BookletPaper"] = "A3";
    EXPECT_EQ(Value(output), "A3");
    // After the read BookletPaper is set to "INITIAL", so the inheritance is taken only once.
    EXPECT_EQ(w_.manager.values["BookletPaper"], "INITIAL");
    ASSERT_EQ(output->SetValue("A4", nullptr), 0);
    EXPECT_EQ(Value(output), "A4");
    // Over this whole sequence the fake manager counts exactly one write to OutputPaperSize.
    EXPECT_EQ(w_.manager.writes["OutputPaperSize"], 1);
}

TEST_F(DerivedPaperTest, OutputPaperLocalForm) {
    auto* output = w_.Make<Kwpf::CFeature_OutputPaperSize>("OutputPaperSize");
    // Selecting a local form stores its size in 0.001 mm as SelectedLocalFormWidth and
    // SelectedLocalFormLength.
    ASSERT_EQ(output->SetValue("KWL_1", nullptr), 0);
    EXPECT_EQ(w_.manager.values["SelectedLocalFormWidth"], "150000");
    EXPECT_EQ(w_.manager.values["SelectedLocalFormLength"], "200000");
    // Read back, a local form shows as "SpecifySize" unless OutputPaperSizeGetOptionCustomSize is
    // "True" or initMode is 1.
    EXPECT_EQ(Value(output), "SpecifySize");  // without the switch
    w_.manager.values["OutputPaperSizeGetOptionCustomSize"] = "False";
    EXPECT_EQ(Value(output), "SpecifySize");
    w_.manager.values["OutputPaperSizeGetOptionCustomSize"] = "True";
    EXPECT_EQ(Value(output), "KWL_1");
    w_.manager.values["OutputPaperSizeGetOptionCustomSize"] = "False";
    w_.manager.initMode = 1;
    EXPECT_EQ(Value(output), "KWL_1");

    // The custom size of a local output form is the stored form size.
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(output->GetOptionAttribute("SpecifySize", "PaperDimension", &type, &value, &size), 0);
    // Type 8 holds two int32 words, width first and then length.
    EXPECT_EQ(type, 8u);
    EXPECT_EQ(reinterpret_cast<int32_t*>(value)[0], 150000);
    EXPECT_EQ(reinterpret_cast<int32_t*>(value)[1], 200000);
}

TEST_F(DerivedPaperTest, OutputPaperDetectsARenamedForm) {
    auto* output = w_.Make<Kwpf::CFeature_OutputPaperSize>("OutputPaperSize");
    ASSERT_EQ(output->SetValue("KWC_117", nullptr), 0);
    // The stored checksum is FormChecksum of the form name "Shared", written as decimal text.
    EXPECT_EQ(w_.manager.values["SelectedOutputFormCRC"], std::to_string(Kwpf::FormChecksum(std::u16string(u"Shared"))));
    EXPECT_EQ(Value(output), "KWC_117");
    // The shared form was renamed: its checksum no longer matches and the factory default is taken.
    gForms[0].formName = u"Renamed";
    // PaperSize's options are listed again after the rename, before the output value is checked.
    Options(paper_);
    EXPECT_EQ(Value(output), "Letter");
    // The fallback is also written back to the plug-in model.
    EXPECT_EQ(w_.plugin->values["OutputPaperSize"], "Letter");
}

TEST_F(DerivedPaperTest, OutputPaperAttributes) {
    auto* output = w_.Make<Kwpf::CFeature_OutputPaperSize>("OutputPaperSize");
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(output->GetOptionAttribute("SameAsPaperSize", "FormName", &type, &value, &size), 0);
    // "SameAsPaperSize" has the one-character form name "\".
    EXPECT_EQ(Wide(value, size), u"\\");
    // Other attributes of "SameAsPaperSize" are those of the current paper.
    ASSERT_EQ(output->GetOptionAttribute("SameAsPaperSize", "FormID", &type, &value, &size), 0);
    // FormID 1 belongs to Letter, the stored PaperSize value.
    EXPECT_EQ(*reinterpret_cast<DWORD*>(value), 1u);
    ASSERT_EQ(output->GetOptionAttribute("KWC_117", "FormName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"Shared");
    ASSERT_EQ(output->GetOptionAttribute("KWC_117", "DisplayName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"Shared (100 x 150 mm)");
    // An option the feature does not have fails with E_FAIL.
    EXPECT_EQ(output->GetOptionAttribute("Nope", "FormName", &type, &value, &size), E_FAIL);
}

TEST_F(DerivedPaperTest, FormCodeOfDisplayName) {
    // The code is the checksum of the text before the last "(", trailing space included. It is
    // raised by 20000 when below 20000, so a checksum of 1234 would give 21234.
    uint32_t crc = Kwpf::FormChecksum(std::u16string(u"Shared "));
    EXPECT_EQ(Kwpf::CFeature_MarginsPaperSize::FormCodeOfDisplayName(u"Shared (100 x 150 mm)"),
              crc < 20000 ? crc + 20000 : crc);
    // A name with no "(", one that begins with "(" and so has an empty prefix, and an empty name
    // all give 0.
    for (const char16_t* name : {u"NoSuffix", u"(100 x 150 mm)", u""})
        EXPECT_EQ(Kwpf::CFeature_MarginsPaperSize::FormCodeOfDisplayName(name), 0u);
    // The last "(" counts.
    uint32_t inner = Kwpf::FormChecksum(std::u16string(u"A (b) "));
    EXPECT_EQ(Kwpf::CFeature_MarginsPaperSize::FormCodeOfDisplayName(u"A (b) (c)"),
              inner < 20000 ? inner + 20000 : inner);
}

TEST_F(DerivedPaperTest, MarginsEntriesStoreCodes) {
    auto* first = w_.Make<Kwpf::CFeature_MarginsPaperSize>("MarginsEntry1_PaperSize");
    auto* third = w_.Make<Kwpf::CFeature_MarginsPaperSize>("MarginsEntry3_PaperSize");
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // Entry 3 defaults to "NotDefined", whose size 11 is ten characters plus the zero. Entry 1
    // defaults to the factory paper, Letter.
    ASSERT_EQ(third->GetAttribute("DefaultOption", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "NotDefined");
    EXPECT_EQ(size, 11u);
    ASSERT_EQ(first->GetAttribute("DefaultOption", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "Letter");

    // An entry offers "NotDefined", the description papers and the shared forms that fit; it
    // offers no local form and no SpecifySize.
    EXPECT_EQ(Options(third), (std::vector<std::string>{"NotDefined", "A4", "Letter", "A3", "KWC_117"}));

    uint32_t crc = Kwpf::FormChecksum(std::u16string(u"Shared "));
    std::string sharedCode = std::to_string(crc < 20000 ? crc + 20000 : crc);
    struct Row {
        const char* option;
        std::string stored;
    };
    // Each option is stored as a number: the "*DdmMap:" code for a description paper, the
    // display-name code for a shared form, and 0 for "NotDefined". Reading the stored number gives
    // the option back.
    const Row rows[] = {{"A4", "5"}, {"A3", "7"}, {"KWC_117", sharedCode}, {"NotDefined", "0"}};
    for (const auto& r : rows) {
        ASSERT_EQ(third->SetValue(r.option, nullptr), 0) << r.option;
        EXPECT_EQ(w_.plugin->values["MarginsEntry3_PaperSize"], r.stored);
        EXPECT_EQ(Value(third), r.option);
    }
    // A code that matches no option, a non-number and an empty text all read as "NotDefined", as
    // does a missing value below.
    for (const char* stored : {"12", "65535", "x", ""}) {
        w_.plugin->values["MarginsEntry3_PaperSize"] = stored;
        EXPECT_EQ(Value(third), "NotDefined") << stored;
    }
    w_.plugin->values.erase("MarginsEntry3_PaperSize");
    EXPECT_EQ(Value(third), "NotDefined");
    // An unknown option name is refused and nothing is stored.
    EXPECT_EQ(third->SetValue("NoSuchPaper", nullptr), E_FAIL);

    // A device-mode write goes straight to the plug-in model as the code.
    PRINT_FEATURE_OPTION pair{"MarginsEntry3_PaperSize", "Letter"};
    DWORD written = 0, result = 0;
    ASSERT_EQ(third->SetDevmodeValues(nullptr, 0, TRUE, &pair, 1, &written, &result), 0);
    // 2 is Letter's "*DdmMap:" code.
    EXPECT_EQ(w_.plugin->values["MarginsEntry3_PaperSize"], "2");

    // "NotDefined" has no name of its own without the resource libraries.
    EXPECT_EQ(third->GetOptionAttribute("NotDefined", "DisplayName", &type, &value, &size), E_FAIL);
    ASSERT_EQ(third->GetOptionAttribute("KWC_117", "FormName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"Shared");
}

TEST_F(DerivedPaperTest, PreviewPapersLeaveOutLongPapersAndTheCustomSize) {
    auto* preview = w_.Make<Kwpf::CFeature_wmPreviewPaperSize>("wmPreviewPaperSize");
    auto* guide = w_.Make<Kwpf::CFeature_DorvelPaperSize>("DorvelPaperSize");
    std::vector<std::string> all{"A4", "Letter", "A3", "KWC_117", "KWL_1"};
    // Without macros the preview lists the description papers and the shared and local forms, but
    // not SpecifySize.
    EXPECT_EQ(Options(preview), all);
    // Papers named by the LONGX macro drop out of both the preview list and the guide list.
    macros_.macros["@CM_PaperSize_LONGX"] = {"A3", "KWL_1"};
    EXPECT_EQ(Options(preview), (std::vector<std::string>{"A4", "Letter", "KWC_117"}));
    EXPECT_EQ(Options(guide), (std::vector<std::string>{"A4", "Letter", "KWC_117"}));
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // The guide feature does not list KWL_1, yet the attributes of KWL_1 can still be read through
    // it.
    ASSERT_EQ(guide->GetOptionAttribute("KWL_1", "FormName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"Mine");
}

TEST_F(DerivedPaperTest, CustomSizeLimitsOfTheRasterCore) {
    // With the raster core the limits are read from the plug-in's own definition of the feature.
    w_.container.unidrv = true;
    auto& d = w_.plugin->Def("CustomPageWidth");
    d.attrs = {{"*MinValue:", "900"}, {"*MaxValue:", "3200"}, {"*Name:", "Width"}};
    auto* width = w_.Make<Kwpf::CFeature_CustomSize>("CustomPageWidth");
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(width->GetAttribute("*MaxValue:", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "3200");
    // This size is the four digits of "3200", with no terminating zero counted.
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(width->GetAttribute("*Name:", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "Width");

    w_.plugin->Def("CustomPageLength").attrs = {{"*MinValue:", "1400"}};
    auto* length = w_.Make<Kwpf::CFeature_CustomSize>("CustomPageLength");
    // A definition that has only a minimum yields E_FAIL even when that minimum is asked for.
    EXPECT_EQ(length->GetAttribute("*MinValue:", &type, &value, &size), E_FAIL);
}

TEST_F(DerivedPaperTest, CustomSizeLimitsOfThePostScriptCore) {
    w_.container.unidrv = false;
    w_.plugin->Def("CustomPageWidth").attrs = {{"*MinValue:", "1000"}, {"*MaxValue:", "2000"}};
    w_.plugin->Def("CustomPageLength").attrs = {{"*MinValue:", "1100"}, {"*MaxValue:", "2100"}};
    // Width, height, offsets and orientation: order, minimum, maximum (0.001 mm).
    w_.core->SetWords("PageSize", "CustomPageSize", "ParamCustomPageSize", 10,
                      {1, 90000, 320000, 2, 140000, 457200, 3, 0, 0, 4, 0, 0, 5, 0, 3});
    // The core triples give order, minimum and maximum in 0.001 mm, and the limits come out in 0.1
    // mm: 90000 becomes "900" and 457200 becomes "4572". Version "1.1", quoted as in a
    // description, makes the core's parameters win over the plug-in's 1000 to 2000.
    w_.manager.globals["*DXDSpecVersion:"] = "\"1.1\"";
    auto* width = w_.Make<Kwpf::CFeature_CustomSize>("CustomPageWidth");
    auto* length = w_.Make<Kwpf::CFeature_CustomSize>("CustomPageLength");
    auto text = [](CFeature* f, PCSTR keyword) {
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        EXPECT_EQ(f->GetAttribute(keyword, &type, &value, &size), 0);
        return std::string(reinterpret_cast<const char*>(value), size);
    };
    EXPECT_EQ(text(width, "*MinValue:"), "900");
    EXPECT_EQ(text(width, "*MaxValue:"), "3200");
    EXPECT_EQ(text(length, "*MinValue:"), "1400");
    EXPECT_EQ(text(length, "*MaxValue:"), "4572");

    // From version 1.2 the plug-in's definition is used, giving a minimum of 1000.
    w_.manager.globals["*DXDSpecVersion:"] = "1.2";
    auto* newer = w_.Make<Kwpf::CFeature_CustomSize>("CustomPageWidth");
    EXPECT_EQ(text(newer, "*MinValue:"), "1000");

    // An older description whose core gives no parameters has no limits.
    w_.manager.globals.erase("*DXDSpecVersion:");
    w_.core->attrs.clear();
    auto* none = w_.Make<Kwpf::CFeature_CustomSize>("CustomPageLength");
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    EXPECT_EQ(none->GetAttribute("*MaxValue:", &type, &value, &size), E_FAIL);
}

}  // namespace
