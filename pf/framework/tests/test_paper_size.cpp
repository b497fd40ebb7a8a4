/*
 * Exercises the PaperSize feature itself, on the raster core and, in one test, on the PostScript
 * core. The fixture defines five description papers, including "Odd" whose form name is unknown,
 * together with custom-size limits and values, master units of 600, a stored value of Letter, and
 * shared, local and emulated forms served through Source. Tests change the fake world before
 * building the feature whenever the change affects construction. They then check the listings for
 * each flag, the form records derived from the description, device-mode matching in both
 * directions, imageable areas under different margin settings, display names and the country
 * default.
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

std::vector<FormRecord> gForms;
// Served as the emulated forms; these are listed only when the manager reports an emulated forms
// database.
std::vector<FormRecord> gEmulated;

bool Source(Kwpf::CDeviceModelMgr*, std::vector<FormRecord>* forms, std::vector<FormRecord>* emulated) {
    *forms = gForms;
    *emulated = gEmulated;
    return true;
}

// The imageable area covers the whole form (left 0, bottom length, right width, top 0), and the
// display name is the form name plus " (size)".
FormRecord Custom(int kind, int id, const char* option, const char16_t* name, int width, int length) {
    FormRecord r;
    r.kind = kind;
    r.formId = id;
    r.optionName = option;
    r.formName = name;
    r.width = width;
    r.length = length;
    r.SetImageableArea(0, length, width, 0);
    r.displayName = std::u16string(name) + u" (size)";
    return r;
}

// length and width are in 0.1 mm, as in DEVMODEW.
DEVMODEW MakeDevmode(DWORD fields, SHORT paper, SHORT length, SHORT width) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmFields = fields;
    dm.dmPaperSize = paper;
    dm.dmPaperLength = length;
    dm.dmPaperWidth = width;
    return dm;
}

// flags chooses which groups of options are listed.
std::vector<std::string> Options(CFeature* f, DWORD flags) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    EXPECT_EQ(f->GetOptions(&list, &count, flags), 0);
    return std::vector<std::string>(list, list + count);
}

class PaperSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        ASSERT_TRUE(OpenPrinterW(nullptr, &server_, nullptr));
        w_.manager.printer = server_;
        auto& p = w_.plugin->Def("PaperSize");
        // "Odd" names a form that is not in the forms database, so it gets no record and cannot be
        // selected.
        p.options = {"A4", "Letter", "A3", "Odd", "SpecifySize"};
        // A4's dimensions, printable origin and printable area are in master units. A4 and Letter
        // find their forms through their "*dmPaperSize:" codes.
        p.optionAttrs["A4"] = {{"*dmPaperSize:", "9"},
                               {"*PageDimensions:", "PAIR(4960, 7016)"},
                               {"*PrintableOrigin:", "PAIR(100, 100)"},
                               {"*PrintableArea:", "PAIR(4760, 6816)"}};
        p.optionAttrs["Letter"] = {{"*dmPaperSize:", "1"}, {"*PageDimensions:", "PAIR(5100, 6600)"}};
        // Found by its form name among the forms database's names.
        p.optionAttrs["A3"] = {{"*rcRegisterNameID:", "A3"}};
        p.optionAttrs["Odd"] = {{"*rcRegisterNameID:", "No Such Form"}};
        // The custom size's printable origin and maximum printable width shape the imageable area
        // of every custom form.
        p.optionAttrs["SpecifySize"] = {
            {"*CustPrintableOriginX:", "100"}, {"*CustPrintableOriginY:", "100"}, {"*MaxPrintableWidth:", "4800"}};
        p.displayNames = {{"A4", u"A4 (210 x 297 mm)"}, {"SpecifySize", u"Custom size"}};
        w_.manager.attrLists = {{"CustomPageWidth|*MinValue:", {"900"}},
                                {"CustomPageWidth|*MaxValue:", {"3200"}},
                                {"CustomPageLength|*MinValue:", {"1400"}},
                                {"CustomPageLength|*MaxValue:", {"4572"}}};
        // At 600 master units per inch, a value L becomes L * 254 / 6 in 0.001 mm.
        w_.manager.globals["*MasterUnits:"] = "(600, 600)";
        // The custom size is 2100 x 2970 in 0.1 mm, that is 210 x 297 mm.
        w_.manager.values = {{"pfsst_DisplayUserSize", "On"}, {"CustomPageWidth", "2100"},
                             {"CustomPageLength", "2970"}};
        w_.plugin->values["PaperSize"] = "Letter";
        gForms = {Custom(1, 117, "KWC_117", u"Shared", 100000, 150000),
                  Custom(1, 118, "KWC_118", u"Huge", 400000, 500000),
                  Custom(2, 256, "KWL_1", u"Mine", 150000, 200000)};
        gEmulated = {Custom(1, 119, "KWC_119", u"Emulated", 100000, 150000)};
        Kwpf::paperlink::SetCustomFormsSource(&Source);
    }
    void TearDown() override {
        Kwpf::paperlink::SetCustomFormsSource(nullptr);
        ClosePrinter(server_);
        prt::sandbox::remove_temp(dir_);
    }

    // Sets the raster core before the feature is created.
    Kwpf::CFeature_PaperSize_Uni* MakeUni() {
        w_.container.unidrv = true;
        return w_.Make<Kwpf::CFeature_PaperSize_Uni>("PaperSize");
    }

    std::string dir_;
    HANDLE server_ = nullptr;
    World w_;
};

TEST_F(PaperSizeTest, OptionListsByFlags) {
    TableMacroEvaluator macros;
    auto* paper = MakeUni();
    struct Row {
        DWORD flags;
        std::vector<std::string> options;
    };
    // Bit 1 lists the description papers, 2 the custom size, 4 shared forms, 8 local forms, 16
    // emulated forms, and 32 skips the macro filter; 0 lists papers, shared and local forms, then
    // the custom size. "Odd" never appears, and KWC_118 is larger than the custom-size maxima.
    const Row rows[] = {
        {0, {"A4", "Letter", "A3", "KWC_117", "KWL_1", "SpecifySize"}},
        {1, {"A4", "Letter", "A3"}},
        {2, {"SpecifySize"}},
        {4, {"KWC_117"}},
        {8, {"KWL_1"}},
        {12, {"KWC_117", "KWL_1"}},
        {16, {}},
        {33, {"A4", "Letter", "A3"}},
    };
    for (const auto& r : rows) EXPECT_EQ(Options(paper, r.flags), r.options) << r.flags;

    // The description filter applies unless bit 32 asks for the plain options.
    macros.macros["@CM_PaperSize"] = {"A4", "A3", "SpecifySize"};
    // Letter drops out for flag 1, but flag 33 ignores the macro.
    EXPECT_EQ(Options(paper, 1), (std::vector<std::string>{"A4", "A3"}));
    EXPECT_EQ(Options(paper, 33), (std::vector<std::string>{"A4", "Letter", "A3"}));

    // Shared forms need the user-size switch; the emulated list is listed only when emulated.
    w_.manager.values["pfsst_DisplayUserSize"] = "Off";
    // "Off" hides the shared forms only; the local form stays.
    EXPECT_EQ(Options(paper, 12), (std::vector<std::string>{"KWL_1"}));
    w_.manager.values["pfsst_DisplayUserSize"] = "On";
    w_.manager.emulated = true;
    EXPECT_EQ(Options(paper, 4), (std::vector<std::string>{"KWC_117"}));
    EXPECT_EQ(Options(paper, 16), (std::vector<std::string>{"KWC_119"}));

    // Without readable custom-size limits no custom form is listed.
    w_.manager.attrLists.erase("CustomPageLength|*MaxValue:");
    // The macro set above still removes Letter. With a limit gone neither custom form is listed,
    // but SpecifySize stays.
    EXPECT_EQ(Options(paper, 0), (std::vector<std::string>{"A4", "A3", "SpecifySize"}));
}

TEST_F(PaperSizeTest, OversizedPaperLeavesTheListButStaysSelectable) {
    TableMacroEvaluator macros;
    auto* paper = MakeUni();
    // With oversized paper display off, the macro "@CM_PaperSize_Fixed_CannotOutput" is asked with
    // the feature name as its argument, and description papers are shown only when it can be
    // evaluated.
    w_.manager.values["DisplayOversizedPaper"] = "Off";
    // A macro that cannot be evaluated hides every description paper.
    EXPECT_EQ(Options(paper, 1), std::vector<std::string>{});
    macros.macros["@CM_PaperSize_Fixed_CannotOutput"] = {"A3"};
    EXPECT_EQ(Options(paper, 1), (std::vector<std::string>{"A4", "Letter"}));
    EXPECT_NE(std::find(macros.asked.begin(), macros.asked.end(), "@CM_PaperSize_Fixed_CannotOutput(PaperSize)"),
              macros.asked.end());
    // A3 is absent from the list but can still be selected and stored.
    EXPECT_EQ(paper->SetValue("A3", nullptr), 0);
    EXPECT_EQ(w_.plugin->values["PaperSize"], "A3");
}

TEST_F(PaperSizeTest, RecordsOfDescriptionOptions) {
    auto* paper = MakeUni();
    const auto& forms = paper->GetOptionForms();
    ASSERT_EQ(forms.size(), 4u);  // "Odd" has no form
    // "*dmPaperSize:" 9 is form 9 (index 8) of the forms database whatever the option's name.
    EXPECT_EQ(forms[0].optionName, "A4");
    EXPECT_EQ(forms[0].formId, 9);
    EXPECT_EQ(forms[0].formName, prt::builtin_form(9)->name);
    EXPECT_EQ(forms[0].kind, FormRecord::kFixed);
    // Sizes come from the master units (600 per inch).
    EXPECT_EQ(forms[0].width, 4960 * 254 / 6);
    EXPECT_EQ(forms[0].length, 7016 * 254 / 6);
    // Letter becomes form 1 through its "*dmPaperSize:" code.
    EXPECT_EQ(forms[1].formId, 1);
    // A3 was found by name; without "*PageDimensions:" the form's own size is used.
    EXPECT_EQ(forms[2].formId, 8);
    EXPECT_EQ(forms[2].width, 297000);
    EXPECT_EQ(forms[2].length, 420000);
    // The form's imageable rectangle {0, 0, w, h} is kept as left, bottom, right, top.
    EXPECT_EQ(forms[2].imageable[1], 420000);
    EXPECT_EQ(forms[2].imageable[3], 0);
    EXPECT_EQ(forms[3].optionName, "SpecifySize");
    EXPECT_EQ(forms[3].kind, FormRecord::kCustom);
    // SpecifySize gets the custom kind and the code 256.
    EXPECT_EQ(forms[3].formId, 256);

    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(paper->GetOptionAttribute("A4", "FormID", &type, &value, &size), 0);
    // FormID comes back as a DWORD of type 4. The local form's FormType is its kind, 2.
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(*reinterpret_cast<DWORD*>(value), 9u);
    ASSERT_EQ(paper->GetOptionAttribute("KWL_1", "FormType", &type, &value, &size), 0);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(*reinterpret_cast<DWORD*>(value), 2u);
    // "Odd" has no record, so its attributes fail.
    EXPECT_EQ(paper->GetOptionAttribute("Odd", "FormID", &type, &value, &size), E_FAIL);
}

TEST_F(PaperSizeTest, DevmodeMatchesTheLocalForm) {
    auto* paper = MakeUni();
    // In mode 3 the device mode is matched against the forms, as each row traces.
    w_.manager.settingsMode = 3;
    struct Row {
        DWORD fields;
        SHORT paper, length, width;
        const char* option;
    };
    // Length 2000 and width 1500 in 0.1 mm equal Mine's 200000 x 150000, while 2100 matches no
    // form. The unknown code 77 falls back to the stored Letter.
    const Row rows[] = {
        {0x2 | 0x4 | 0x8, 256, 2000, 1500, "KWL_1"},
        {0x2 | 0x4 | 0x8, 256, 2100, 1500, "SpecifySize"},  // no form of that size: the custom size
        {0x2, 9, 0, 0, "A4"},
        {0x2, 117, 0, 0, "KWC_117"},
        {0x4 | 0x8, 9, 2000, 1500, "Letter"},  // no paper-size bit: the stored value
        {0x4 | 0x8, 256, 2000, 1500, "SpecifySize"},  // ... which reads as the custom size for 256
        {0x2, 77, 0, 0, "Letter"},
    };
    for (const auto& r : rows) {
        DEVMODEW dm = MakeDevmode(r.fields, r.paper, r.length, r.width);
        PCSTR value = nullptr;
        ASSERT_EQ(paper->GetDevmodeValue(&dm, sizeof(dm), &value), 0);
        EXPECT_STREQ(value, r.option) << r.paper << " " << r.length;
    }
    // 0xE sets the paper-size, length and width bits.
    DEVMODEW dm = MakeDevmode(0xE, 256, 2000, 1500);
    PCSTR option = nullptr;
    ASSERT_EQ(paper->GetDevmodeValue(&dm, sizeof(dm), &option), 0);
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(paper->GetOptionAttribute(option, "FormName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"Mine");
}

TEST_F(PaperSizeTest, WritesSetTheDevmodeFields) {
    auto* paper = MakeUni();
    // Bits 0x1 and 0x10000 are also set. After a shared form only 0x1 and the paper-size bit 0x2
    // remain, giving 0x3.
    DEVMODEW dm = MakeDevmode(0x1000E | 0x1, 9, 0, 0);
    w_.manager.publicDevmode = &dm;

    ASSERT_EQ(paper->SetValue("KWC_117", nullptr), 0);
    EXPECT_EQ(dm.dmPaperSize, 117);
    EXPECT_EQ(dm.dmFields, 0x3u);
    // Besides the device mode, the form's name and type go to the manager's SelectedFormName and
    // SelectedFormType.
    EXPECT_EQ(w_.manager.values["SelectedFormName"], "Shared");
    EXPECT_EQ(w_.manager.values["SelectedFormType"], "Common");

    ASSERT_EQ(paper->SetValue("KWL_1", nullptr), 0);
    EXPECT_EQ(dm.dmPaperSize, 256);
    // Mine's 200000 x 150000 become 2000 and 1500 in 0.1 mm, and the length and width bits are
    // added, giving 0xF.
    EXPECT_EQ(dm.dmPaperLength, 2000);
    EXPECT_EQ(dm.dmPaperWidth, 1500);
    EXPECT_EQ(dm.dmFields, 0xFu);
    EXPECT_EQ(w_.manager.values["SelectedFormType"], "Local");

    // After a write the value is read back from the selected form.
    PCSTR value = nullptr;
    ASSERT_EQ(paper->GetValue(&value), 0);
    EXPECT_STREQ(value, "KWL_1");

    ASSERT_EQ(paper->SetValue("A4", nullptr), 0);
    // A description paper is stored in the plug-in model under its option name.
    EXPECT_EQ(w_.plugin->values["PaperSize"], "A4");
    EXPECT_EQ(w_.manager.values["SelectedFormType"], "Fixed");
    ASSERT_EQ(paper->GetValue(&value), 0);
    EXPECT_STREQ(value, "A4");

    // The custom size takes the custom-size features, in 0.1 mm.
    ASSERT_EQ(paper->SetValue("SpecifySize", nullptr), 0);
    EXPECT_EQ(dm.dmPaperSize, 256);
    EXPECT_EQ(dm.dmPaperWidth, 2100);
    EXPECT_EQ(dm.dmPaperLength, 2970);
    EXPECT_EQ(w_.manager.values["SelectedFormType"], "Custom");

    w_.manager.values.erase("CustomPageLength");
    // Without CustomPageLength the custom size cannot be written. "Odd" has no form, and
    // "NoSuchPaper" is not an option.
    EXPECT_EQ(paper->SetValue("SpecifySize", nullptr), E_FAIL);
    EXPECT_EQ(paper->SetValue("Odd", nullptr), E_FAIL);
    EXPECT_EQ(paper->SetValue("NoSuchPaper", nullptr), E_FAIL);
}

TEST_F(PaperSizeTest, PlainValueInDefaultsModeAndCode256) {
    auto* paper = MakeUni();
    // Mode 0 ignores the device mode's code 9 and returns the stored Letter, yet code 256 still
    // reads as the custom size.
    w_.manager.settingsMode = 0;
    DEVMODEW dm = MakeDevmode(0x2, 9, 0, 0);
    PCSTR value = nullptr;
    ASSERT_EQ(paper->GetDevmodeValue(&dm, sizeof(dm), &value), 0);
    EXPECT_STREQ(value, "Letter");
    dm.dmPaperSize = 256;
    ASSERT_EQ(paper->GetDevmodeValue(&dm, sizeof(dm), &value), 0);
    EXPECT_STREQ(value, "SpecifySize");
}

TEST_F(PaperSizeTest, ImageableAreasOfTheRasterCore) {
    auto* paper = MakeUni();
    // ImageableArea is four int32 words (type 9, 16 bytes) giving left, bottom, right and top in
    // 0.001 mm.
    auto area = [&](PCSTR option) {
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        EXPECT_EQ(paper->GetOptionAttribute(option, "ImageableArea", &type, &value, &size), 0) << option;
        EXPECT_EQ(type, 9u);
        EXPECT_EQ(size, 16u);
        std::vector<int32_t> words(4);
        if (value) std::memcpy(words.data(), value, 16);
        return words;
    };
    // m is the 100-unit printable origin in 0.001 mm: 100 * 254 / 6 = 4233.
    const int32_t m = 100 * 254 / 6;
    // A4 starts at (m, m), and the printable 4760 x 6816 master units are added to that origin.
    EXPECT_EQ(area("A4"), (std::vector<int32_t>{m, m + 6816 * 254 / 6, m + 4760 * 254 / 6, m}));
    // Custom forms: the custom printable origin, the width narrowed to the printable maximum.
    const int32_t wmax = 4800 * 254 / 6;
    // KWL_1 at 150000 is narrower than wmax, so only the origin m is taken off each side.
    EXPECT_EQ(area("KWL_1"), (std::vector<int32_t>{m, 200000 - m, 150000 - m, m}));
    // Huge's 400000 exceeds wmax, which is 203200, so the printable width is centred: x0 = (400000
    // - 203200) / 2 = 98400.
    int32_t x0 = (400000 - wmax) / 2;
    EXPECT_EQ(area("KWC_118"), (std::vector<int32_t>{x0, 500000 - m, 400000 - x0, m}));

    w_.manager.values["Margins"] = "None";
    // With "Margins" set to None the area is the whole page.
    EXPECT_EQ(area("A4"), (std::vector<int32_t>{0, 7016 * 254 / 6, 4960 * 254 / 6, 0}));
    w_.manager.values["Margins"] = "Standard";
    w_.manager.values.insert({{"SpecifyMargins", "On"},
                              {"SpecifyMarginsPaperSize", "On"},
                              {"MarginsEntry2_PaperSize", "KWL_1"},
                              {"MarginsEntry2_Left", "10"},
                              {"MarginsEntry2_Right", "20"},
                              {"MarginsEntry2_Top", "30"},
                              {"MarginsEntry2_Bottom", "40"},
                              {"Margins_Left", "1"}});
    // Entry 2 names KWL_1, and its margins in 0.1 mm are multiplied by 100. Left 10 gives 1000,
    // Right 20 takes 2000 off the width, Top 30 takes 3000 off the length in the second word, and
    // Bottom 40 gives 4000.
    EXPECT_EQ(area("KWL_1"), (std::vector<int32_t>{1000, 200000 - 3000, 150000 - 2000, 4000}));
    // No entry names A4, so it takes Margins_Left 1, which becomes 100.
    EXPECT_EQ(area("A4")[0], 100);  // "Margins" entry for a paper no entry names

    // The custom size needs its size: from the custom-size features in the user interface.
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    w_.manager.initMode = 1;
    ASSERT_EQ(paper->GetOptionAttribute("SpecifySize", "PaperDimension", &type, &value, &size), 0);
    EXPECT_EQ(reinterpret_cast<int32_t*>(value)[0], 210000);
    EXPECT_EQ(reinterpret_cast<int32_t*>(value)[1], 297000);
    w_.manager.initMode = 0;
    // Outside the user interface the custom size has no dimension.
    EXPECT_EQ(paper->GetOptionAttribute("SpecifySize", "PaperDimension", &type, &value, &size), E_FAIL);
}

TEST_F(PaperSizeTest, MasterUnitsDefaultTo1200) {
    w_.manager.globals.erase("*MasterUnits:");
    auto* paper = MakeUni();
    // Without "*MasterUnits:" the code assumes 1200 per inch, so every size halves: 4960 * 254 /
    // 12.
    EXPECT_EQ(paper->GetMasterUnits(), 1200u);
    EXPECT_EQ(paper->GetOptionForms()[0].width, 4960 * 254 / 12);
}

TEST_F(PaperSizeTest, MasterUnitsBelowOneHundredAreTakenAsMissing) {
    // 50 is below 100, so the default of 1200 is taken.
    w_.manager.globals["*MasterUnits:"] = "PAIR(50, 50)";
    EXPECT_EQ(MakeUni()->GetMasterUnits(), 1200u);
}

TEST_F(PaperSizeTest, DisplayNames) {
    auto* paper = MakeUni();
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(paper->GetOptionAttribute("A4", "DisplayName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"A4 (210 x 297 mm)");
    ASSERT_EQ(paper->GetOptionAttribute("KWC_117", "DisplayName", &type, &value, &size), 0);
    // A shared form shows its record's display name.
    EXPECT_EQ(Wide(value, size), u"Shared (size)");
    // With an emulated forms database fixed and shared papers show their form names.
    w_.manager.emulated = true;
    ASSERT_EQ(paper->GetOptionAttribute("A4", "DisplayName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"A4");
    // A local form keeps its display name even when the database is emulated.
    ASSERT_EQ(paper->GetOptionAttribute("KWL_1", "DisplayName", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"Mine (size)");
    // DisplayNameBase still gives the name from the description.
    ASSERT_EQ(paper->GetOptionAttribute("A4", "DisplayNameBase", &type, &value, &size), 0);
    EXPECT_EQ(Wide(value, size), u"A4 (210 x 297 mm)");
}

TEST_F(PaperSizeTest, EmptyFormsDatabaseListsOnlyCustomForms) {
    ClosePrinter(server_);
    server_ = nullptr;
    w_.manager.printer = nullptr;  // the forms cannot be enumerated
    auto* paper = MakeUni();
    // Without a printer handle no description paper finds its form, so even SpecifySize
    // disappears; only the two custom forms that fit remain.
    EXPECT_EQ(Options(paper, 0), (std::vector<std::string>{"KWC_117", "KWL_1"}));
}

TEST_F(PaperSizeTest, PostScriptCustomSizeGoesToTheCore) {
    w_.container.unidrv = false;
    for (const char* o : {"A4", "Letter", "A3", "SpecifySize"}) {
        // Each core display name is stored as UTF-16 bytes under type 6. SpecifySize carries the
        // core's name for the custom page.
        std::u16string name = std::string(o) == "SpecifySize" ? u"PostScript Custom Page Size" : Kwpf::Utf8ToWide(o);
        std::vector<uint8_t> bytes(name.size() * 2);
        std::memcpy(bytes.data(), name.data(), bytes.size());
        w_.core->SetAttr("PageSize", o, "DisplayName", 6, bytes);
    }
    w_.core->SetWords("PageSize", "A4", "PaperDimension", 8, {210000, 297000});
    w_.core->SetWords("PageSize", "A4", "ImageableArea", 9, {4000, 293000, 206000, 4000});
    w_.core->SetWords("PageSize", "SpecifySize", "HWMargins", 9, {5000, 0, 0, 6000});
    auto* paper = w_.Make<Kwpf::CFeature_PaperSize_PS>("PaperSize");
    // Forms are found by name only; "*dmPaperSize:" is not consulted.
    const auto& forms = paper->GetOptionForms();
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[0].formId, 9);
    EXPECT_EQ(forms[2].formId, 8);
    // The custom size takes code 0x7FFF, and its form name is the core's display name.
    EXPECT_EQ(forms[3].formId, 0x7FFF);
    EXPECT_EQ(forms[3].formName, u"PostScript Custom Page Size");

    ASSERT_EQ(paper->SetValue("SpecifySize", nullptr), 0);
    ASSERT_EQ(w_.core->lastPairs.size(), 2u);
    EXPECT_EQ(w_.core->lastPairs[0], (std::pair<std::string, std::string>{"PageSize", "CustomPageSize"}));
    // The custom size of 2100 x 2970 in 0.1 mm is sent in points: 210 mm becomes 595 and 297 mm
    // becomes 842, the values the units test checks.
    EXPECT_EQ(w_.core->lastPairs[1], (std::pair<std::string, std::string>{"%CustomPageSize", "595 842 0 0 ShortEdge"}));
    EXPECT_TRUE(w_.core->lastResolve);
    // A failure from the core is passed back by SetValue.
    w_.core->setOptionsResult = E_FAIL;
    EXPECT_EQ(paper->SetValue("SpecifySize", nullptr), E_FAIL);

    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(paper->GetOptionAttribute("A4", "ImageableArea", &type, &value, &size), 0);
    // A4's imageable area is taken from the core.
    EXPECT_EQ(reinterpret_cast<int32_t*>(value)[1], 293000);
    ASSERT_EQ(paper->GetOptionAttribute("KWL_1", "ImageableArea", &type, &value, &size), 0);
    const int32_t* a = reinterpret_cast<int32_t*>(value);
    // A custom form uses the custom size's "HWMargins" on its 150000 x 200000: 5000 comes off the
    // left and right, and 6000 off the top and bottom.
    EXPECT_EQ((std::vector<int32_t>{a[0], a[1], a[2], a[3]}), (std::vector<int32_t>{5000, 194000, 145000, 6000}));

    // The PostScript core's custom code is 32767.
    w_.manager.settingsMode = 3;
    DEVMODEW dm = MakeDevmode(0xE, 0x7FFF, 1234, 567);
    PCSTR option = nullptr;
    ASSERT_EQ(paper->GetDevmodeValue(&dm, sizeof(dm), &option), 0);
    EXPECT_STREQ(option, "SpecifySize");
}

TEST_F(PaperSizeTest, DefaultFollowsTheCountry) {
    auto* paper = MakeUni();
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // The country takes effect even though it changes after the feature was created.
    prt::sandbox::profile_set("locale", "Country", "49");
    ASSERT_EQ(paper->GetAttribute("DefaultOption", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "A4");
    EXPECT_EQ(type, 5u);
    // Size 3 is the two characters of "A4" plus the terminating zero.
    EXPECT_EQ(size, 3u);
    prt::sandbox::profile_set("locale", "Country", "1");
    ASSERT_EQ(paper->GetAttribute("DefaultOption", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "Letter");
}

}  // namespace
