#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "description/resource.h"
#include "sandbox.h"
#include "win/spooler.h"

namespace {

// The demo model's description carries what the paper features read.
class PaperDemoModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        Kwpf::CDXDSingleton::Reset();
        std::u16string driver;
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp",
                                                               &driver));
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u"Demo", driver));
        std::u16string name = u"Demo";
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
    }
    void TearDown() override {
        ClosePrinter(printer_);
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
        prt::sandbox::remove_temp(dir_);
    }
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
    EXPECT_EQ(options, (std::vector<std::string>{"A4", "Letter", "A3", "SpecifySize"}));
    ASSERT_EQ(desc_->FindEntry(&paper, &option, "*Option:", "A4"), 0);
    EXPECT_EQ(Keyword(&option, "*dmPaperSize:"), "9");
    EXPECT_EQ(Keyword(&option, "*PageDimensions:"), "PAIR(4960,7016)");
    ASSERT_EQ(desc_->FindEntry(&paper, &option, "*Option:", "SpecifySize"), 0);
    EXPECT_EQ(Keyword(&option, "*MaxPrintableWidth:"), "7400");

    Kwpf::DxdNodeRef width{};
    ASSERT_EQ(desc_->FindEntry(nullptr, &width, "*Feature:", "CustomPageWidth"), 0);
    EXPECT_EQ(Keyword(&width, "*MinValue:"), "900");
    EXPECT_EQ(Keyword(&width, "*MaxValue:"), "3200");
    for (const char* feature : {"CustomPageLength", "SelectedFormName", "SelectedFormType", "OutputPaperSize",
                                "SelectedOutputFormCRC", "DisplayOversizedPaper", "pfsst_DisplayUserSize"}) {
        Kwpf::DxdNodeRef node{};
        EXPECT_EQ(desc_->FindEntry(nullptr, &node, "*Feature:", feature), 0) << feature;
    }
}

}  // namespace
