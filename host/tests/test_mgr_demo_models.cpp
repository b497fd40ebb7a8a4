// The device-model manager over the demo models, their description and the stand-in cores.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "corehelper/corehelper.h"
#include "description/dxdcache.h"
#include "description/resource.h"
#include "model/devicemodelmgr.h"
#include "model/specialfeatures.h"
#include "sandbox.h"
#include "settings/privdevmode.h"
#include "util/kwfile.h"
#include "win/spooler.h"

namespace {

const std::string kModels = std::string(PRT_SOURCE_DIR) + "/models/";

// Each parameter is a model directory. SetUp installs that model as printer Demo, opens it with
// full access and builds a core helper from it. The case is skipped when the model has no
// driver.ini.
class DemoModelManagerTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp before dir_ and printer_ are set, so TearDown checks both before
        // releasing them.
        if (!std::filesystem::exists(kModels + GetParam() + "/driver.ini")) GTEST_SKIP() << "no model " << GetParam();
        dir_ = prt::sandbox::make_temp();
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
        std::vector<std::string> args = {"--model", kModels + GetParam(), "--printer", "Demo"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // The install's output is captured and dropped; only its exit code matters.
        testing::internal::CaptureStdout();
        ASSERT_EQ(prthost::cmd_install(static_cast<int>(argv.size()), argv.data()), 0);
        testing::internal::GetCapturedStdout();
        std::u16string name = u"Demo";
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, &all));
        std::string error;
        core_ = prthost::CoreHelper::FromPrinter(printer_, &error);
        ASSERT_TRUE(core_) << error;
        // devmode_ starts zeroed; only its size, copy count, orientation and paper size are filled
        // in. The manager reads this device mode through SetPublicDevmode.
        devmode_.dmSize = sizeof(DEVMODEW);
        devmode_.dmCopies = 1;
        devmode_.dmOrientation = 1;
        devmode_.dmPaperSize = 9;
        Kwpf::AddSpecialFeatureFactory();
    }
    void TearDown() override {
        mgr_.reset();
        core_.reset();
        if (printer_) ClosePrinter(printer_);
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
        // Make leaves a process-wide core kind, as EnumerateGetSetAndAttributes checks, so it is
        // reset here for the next case.
        Kwpf::SetProcessCoreKind(Kwpf::kCoreUnknown);
        if (!dir_.empty()) prt::sandbox::remove_temp(dir_);
    }

    // Builds a fresh manager over the current core. The helper matching the core's type, the
    // printer handle, the public device mode and the printer's cached description are all set
    // before Initialize, which must return S_OK. Calling Make again replaces the previous manager.
    Kwpf::CDeviceModelMgr* Make() {
        mgr_ = std::make_unique<Kwpf::CDeviceModelMgr>();
        if (core_->IsPostScript())
            mgr_->SetCoreHelperPS(core_->PS());
        else
            mgr_->SetCoreHelperUni(core_->Uni());
        mgr_->SetPrinterHandle(printer_);
        mgr_->SetPublicDevmode(&devmode_);
        mgr_->SetDeviceDescription(Kwpf::CDXDSingleton::GetInstance()->GetDescription(printer_));
        EXPECT_EQ(mgr_->Initialize(1), S_OK);
        return mgr_.get();
    }

    // The HRESULT is ignored, so an unknown feature reads as an empty string.
    std::string Value(const std::string& name) {
        std::string v;
        mgr_->GetFeatureValue(name, &v);
        return v;
    }

    std::string dir_;
    HANDLE printer_ = nullptr;
    std::unique_ptr<prthost::CoreHelper> core_;
    DEVMODEW devmode_{};
    std::unique_ptr<Kwpf::CDeviceModelMgr> mgr_;
};

TEST_P(DemoModelManagerTest, EnumerateGetSetAndAttributes) {
    Make();
    std::vector<std::string> names;
    ASSERT_EQ(mgr_->GetFeatureNames(&names), S_OK);
    ASSERT_FALSE(names.empty());
    // Names beginning with '%' must never appear in the enumeration, though on the PostScript core
    // they still answer by name.
    for (const auto& n : names) EXPECT_NE(n[0], '%') << n;
    EXPECT_EQ(Value("PluginType"), core_->IsPostScript() ? "PScript" : "UniDrv");
    EXPECT_EQ(Kwpf::GetProcessCoreKind(), core_->IsPostScript() ? Kwpf::kCorePostScript : Kwpf::kCoreRaster);

    // A store feature: options, set, get, display names, default.
    std::vector<std::string> options;
    // Only the success of the options query is checked; the returned list is not.
    ASSERT_EQ(mgr_->GetOptionNames("DocUserName", &options, 0), S_OK);
    ASSERT_EQ(mgr_->SetFeatureValue("DocUserName", "alice"), S_OK);
    EXPECT_EQ(Value("DocUserName"), "alice");
    std::u16string display;
    EXPECT_TRUE(mgr_->GetFeatureDisplayName("Staple", &display));
    EXPECT_EQ(display, u"Staple");
    EXPECT_TRUE(mgr_->GetOptionDisplayName("Staple", "TopLeft", &display));
    EXPECT_EQ(display, u"Top left");
    std::vector<std::string> defaults;
    ASSERT_EQ(mgr_->GetFeatureAttributeList("Staple", "DefaultOption", &defaults), S_OK);
    EXPECT_EQ(defaults, std::vector<std::string>{"Off"});
    std::string model;
    EXPECT_EQ(mgr_->GetGlobalAttribute("*ModelName:", &model), S_OK);
    EXPECT_FALSE(model.empty());

    // DocUserName and DeviceCommunity report different store kinds, and JobHold reports none at
    // all.
    DWORD kind = 0;
    EXPECT_TRUE(mgr_->GetFeatureStoreKind(&kind, "DocUserName"));
    EXPECT_EQ(kind, 2u);
    EXPECT_TRUE(mgr_->GetFeatureStoreKind(&kind, "DeviceCommunity"));
    EXPECT_EQ(kind, 8u);
    EXPECT_FALSE(mgr_->GetFeatureStoreKind(&kind, "JobHold"));  // in the device mode
}

TEST_P(DemoModelManagerTest, SaveAndLoadByContext) {
    Make();
    ASSERT_EQ(mgr_->SetFeatureValue("DocUserName", "bob"), S_OK);
    ASSERT_EQ(mgr_->SaveSettings(printer_, 2), S_OK);
    EXPECT_EQ(mgr_->GetSettingsMode(), 8);  // saving does not change the context

    // A second Make gives a manager with nothing loaded, so the value seen after LoadSettings must
    // come from what SaveSettings stored.
    Make();
    mgr_->LoadSettings(printer_, 2, true);
    EXPECT_TRUE(mgr_->IsLoaded());
    EXPECT_EQ(mgr_->GetSettingsMode(), 2);
    EXPECT_EQ(Value("DocUserName"), "bob");

    // A snapshot restored unchanged sets nothing; one taken before a change puts it back.
    std::unique_ptr<Kwpf::FeatureSnapshot> snapshot(mgr_->SnapshotFeatureValues());
    EXPECT_EQ(snapshot->at("DocUserName"), "bob");
    ASSERT_EQ(mgr_->SetFeatureValue("DocUserName", "carol"), S_OK);
    mgr_->RestoreFeatureValues(*snapshot);
    EXPECT_EQ(Value("DocUserName"), "bob");
}

// The raster core refuses '%' names with E_FAIL and leaves the output empty.
TEST_P(DemoModelManagerTest, CoreKeywordsWithPercentAnswerOnlyOnThePostScriptCore) {
    Make();
    std::string value;
    HRESULT hr = mgr_->GetFeatureValue("%PageOrder", &value);
    if (core_->IsPostScript()) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_FALSE(value.empty());
    } else {
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(value, "");
    }
}

// demo-mfp is the raster model and demo-mfp-ps the PostScript one; SetUp skips either if it is
// absent.
INSTANTIATE_TEST_SUITE_P(Models, DemoModelManagerTest, ::testing::Values("demo-mfp", "demo-mfp-ps"));

}  // namespace
