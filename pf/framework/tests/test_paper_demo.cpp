/*
 * Runs the paper features against the demo model installed in the sandbox spooler. The fixture
 * installs the driver from the source tree, adds a printer named "Demo" and opens it. One test
 * reads the compiled description through the description singleton and checks the keywords and
 * features that the paper code reads. The other writes a local form into the user registry, then
 * combines the live printer handle with the fake world and expects the PaperSize feature to list
 * that form and match it from a device mode. The description singleton is reset at both ends of
 * every test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "description/resource.h"
#include "model/papersize.h"
#include "paper_fakes.h"
#include "settings/curuserreg.h"
#include "settings/forms.h"
#include "util/utilities.h"
#include "sandbox.h"
#include "win/spooler.h"

namespace {

// The demo model's description carries what the paper features read.
class PaperDemoModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        // Resetting here and again in TearDown means each test creates the singleton afresh.
        Kwpf::CDXDSingleton::Reset();
        std::u16string driver;
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp",
                                                               &driver));
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u"Demo", driver));
        std::u16string name = u"Demo";
        // OpenPrinterW takes a non-const name, so the literal is first copied into a local string.
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
    }
    // Teardown runs in the reverse order of SetUp: the handle is closed, the caches are reset, and
    // then the temporary directory is removed.
    void TearDown() override {
        ClosePrinter(printer_);
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
        prt::sandbox::remove_temp(dir_);
    }
    // Returns "(none)" when the lookup fails or yields no text, so a missing keyword shows as a
    // readable mismatch instead of building a std::string from null. It reads through desc_, so a
    // test may call it only after fetching the description.
    std::string Keyword(const Kwpf::DxdNodeRef* parent, const char* keyword) {
        const char* text = nullptr;
        DWORD size = 0;
        if (desc_->GetKeywordValue(parent, &text, &size, keyword, 0) != 0 || !text) return "(none)";
        return text;
    }
    std::string dir_;
    HANDLE printer_ = nullptr;
    Kwpf::CDeviceDescription_PlugIn_bin* desc_ = nullptr;
};

TEST_F(PaperDemoModelTest, PaperSizesInMasterUnits) {
    desc_ = Kwpf::CDXDSingleton::GetInstance()->GetDescription(printer_);
    ASSERT_NE(desc_, nullptr);
    Kwpf::DxdNodeRef paper{}, option{};
    ASSERT_EQ(desc_->FindEntry(nullptr, &paper, "*Feature:", "PaperSize"), 0);
    std::vector<std::string> options;
    ASSERT_EQ(desc_->EnumChildNames(&paper, &options, "*Option:", false), 0);
    // The options must appear in exactly this order.
    EXPECT_EQ(options, (std::vector<std::string>{"A4", "Letter", "A3", "SpecifySize"}));
    ASSERT_EQ(desc_->FindEntry(&paper, &option, "*Option:", "A4"), 0);
    EXPECT_EQ(Keyword(&option, "*dmPaperSize:"), "9");
    EXPECT_EQ(Keyword(&option, "*PageDimensions:"), "PAIR(4960,7016)");
    ASSERT_EQ(desc_->FindEntry(&paper, &option, "*Option:", "SpecifySize"), 0);
    EXPECT_EQ(Keyword(&option, "*MaxPrintableWidth:"), "7400");

    // The width limits 900 to 3200 match the values that the fake-world tests supply for
    // CustomPageWidth.
    Kwpf::DxdNodeRef width{};
    ASSERT_EQ(desc_->FindEntry(nullptr, &width, "*Feature:", "CustomPageWidth"), 0);
    EXPECT_EQ(Keyword(&width, "*MinValue:"), "900");
    EXPECT_EQ(Keyword(&width, "*MaxValue:"), "3200");
    // Only the presence of each of these features is checked; their contents are not read.
    for (const char* feature : {"CustomPageLength", "SelectedFormName", "SelectedFormType", "OutputPaperSize",
                                "SelectedOutputFormCRC", "DisplayOversizedPaper", "pfsst_DisplayUserSize"}) {
        Kwpf::DxdNodeRef node{};
        EXPECT_EQ(desc_->FindEntry(nullptr, &node, "*Feature:", feature), 0) << feature;
    }
}

}  // namespace


namespace {

// A local form of the user's registry, listed and matched through the forms object.
TEST_F(PaperDemoModelTest, LocalFormFromTheFormsObject) {
    // The reset comes before the registry writes, so the forms object is first created after the
    // local form exists. It is reset again at the end.
    Kwpf::CForm::ResetInstance();
    // The form's key is its name in hex under the printer's "CustomForms" settings key. Width and
    // length are in 0.001 mm, so the form is 150 x 200 mm.
    std::u16string key = Kwpf::GetSettingsRegistryPath(printer_) + u"\\CustomForms\\" + Kwpf::WideToHexString(u"Mine");
    ASSERT_TRUE(Kwpf::SetUserDword(key, u"FormWidth", 150000));
    ASSERT_TRUE(Kwpf::SetUserDword(key, u"FormLength", 200000));

    papertest::World w;
    w.manager.printer = printer_;
    w.manager.globals["*MaxLocalForm:"] = "5";
    // The custom-size limits are required: the size tests show that without readable limits no
    // custom form is listed.
    w.manager.attrLists = {{"CustomPageWidth|*MinValue:", {"900"}},
                           {"CustomPageWidth|*MaxValue:", {"3200"}},
                           {"CustomPageLength|*MinValue:", {"1400"}},
                           {"CustomPageLength|*MaxValue:", {"4572"}}};
    // In mode 3 the device mode is matched against the forms; in mode 0 the size tests show that
    // the stored value is returned instead.
    w.manager.settingsMode = 3;
    w.plugin->Def("PaperSize").options = {"A4"};
    w.plugin->Def("PaperSize").optionAttrs["A4"] = {{"*dmPaperSize:", "9"}};
    auto* paper = w.Make<Kwpf::CFeature_PaperSize_Uni>("PaperSize");
    PCSTR* list = nullptr;
    DWORD count = 0;
    // Flag 8 asks for local forms only, so the single registry form, named "KWL_1", is the whole
    // list.
    ASSERT_EQ(paper->GetOptions(&list, &count, 8), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(list[0], "KWL_1");

    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    // 0xE sets the paper-size, length and width bits (0x2, 0x4 and 0x8). Length 2000 and width
    // 1500 in 0.1 mm equal the stored 200000 x 150000, so code 256 matches the local form.
    dm.dmFields = 0xE;
    dm.dmPaperSize = 256;
    dm.dmPaperLength = 2000;
    dm.dmPaperWidth = 1500;
    PCSTR value = nullptr;
    ASSERT_EQ(paper->GetDevmodeValue(&dm, sizeof(dm), &value), 0);
    EXPECT_STREQ(value, "KWL_1");
    DWORD type = 0, size = 0;
    PBYTE name = nullptr;
    // FormName comes back as UTF-16 bytes, which Wide turns into a string.
    ASSERT_EQ(paper->GetOptionAttribute(value, "FormName", &type, &name, &size), 0);
    EXPECT_EQ(papertest::Wide(name, size), u"Mine");
    Kwpf::CForm::ResetInstance();
}

}  // namespace
