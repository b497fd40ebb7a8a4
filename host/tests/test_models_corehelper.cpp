/*
 * Tests the device-model classes that forward to a printer core: CDeviceModel_Ppd over the
 * PostScript core and CDeviceModel_Gpd over the raster core. It also tests the core helper's own
 * text parser and the PostScript model's installation. For each DemoCase, SetUp installs the model
 * as printer Demo, builds a CoreHelper from the opened printer, checks its core type against the
 * case, and wraps the helper in the matching model. The helper can count calls and make any single
 * core call fault or fail with a chosen HRESULT. That separates answers the model produces itself
 * from answers the core returns. The parser tests feed text straight to CoreHelper::FromText, with
 * no printer involved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "corehelper/corehelper.h"
#include "model/coremodels.h"
#include "settings/curuserreg.h"
#include "sandbox.h"
#include "win/spooler.h"

namespace {

const std::string kModels = std::string(PRT_SOURCE_DIR) + "/models/";

// Reads the whole file in binary. A missing file gives an empty string, which is why the install
// test also requires the source to be non-empty.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs one command with stdout and stderr captured and discarded, and returns only the exit code.
int RunCommand(int (*command)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = command(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return rc;
}

// One parameter set: the model directory, whether its core is PostScript, and the exact list
// EnumSavedFeatures must give, in the core's order.
struct DemoCase {
    const char* model;
    bool postScript;
    std::vector<std::string> saved;
};

class CoreModelsOnDemoTest : public ::testing::TestWithParam<DemoCase> {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        ASSERT_EQ(RunCommand(prthost::cmd_install, {"--model", kModels + GetParam().model, "--printer", "Demo"}), 0);
        std::u16string name = u"Demo";
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &printer_, &defaults));
        std::string error;
        core_ = prthost::CoreHelper::FromPrinter(printer_, &error);
        ASSERT_TRUE(core_) << error;
        // Guards the case table: if the core type differed from postScript, every later
        // expectation of the case would be testing the wrong model.
        ASSERT_EQ(core_->IsPostScript(), GetParam().postScript);
        if (core_->IsPostScript())
            model_ = std::make_unique<Kwpf::CDeviceModel_Ppd>(core_->PS());
        else
            model_ = std::make_unique<Kwpf::CDeviceModel_Gpd>(core_->Uni());
    }
    // The model is released before the helper whose interface it was given, and the helper before
    // the printer it was built from.
    void TearDown() override {
        model_.reset();
        core_.reset();
        if (printer_) ClosePrinter(printer_);
        prt::sandbox::remove_temp(dir_);
    }
    // A core that cannot give the option fails the test, not just this call, and an empty string
    // is returned in that case.
    std::string Option(const char* feature) {
        PCSTR option = nullptr;
        EXPECT_EQ(model_->GetOption(feature, &option), S_OK) << feature;
        return option ? option : "";
    }

    std::string dir_;
    HANDLE printer_ = nullptr;
    std::unique_ptr<prthost::CoreHelper> core_;
    std::unique_ptr<Kwpf::CDeviceModel_GpdPpd> model_;
};

TEST_P(CoreModelsOnDemoTest, SavedFeaturesInCoreOrder) {
    std::vector<std::string> saved;
    ASSERT_TRUE(model_->EnumSavedFeatures(&saved));
    // The whole list is compared, so both its members and their order must match. The PostScript
    // list ends with the three '%' keywords.
    EXPECT_EQ(saved, GetParam().saved);
}

TEST_P(CoreModelsOnDemoTest, DisplayNamesOfSynthesisedFeatures) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    ASSERT_EQ(model_->EnumFeatures(&list, &count), S_OK);
    // Collects the features that the enumeration gives with a leading '%'.
    std::vector<std::string> percent;
    for (DWORD i = 0; i < count; ++i)
        if (list[i][0] == '%') percent.emplace_back(list[i]);

    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    if (!GetParam().postScript) {
        // The raster core synthesises none, and its model has no attribute queries.
        EXPECT_TRUE(percent.empty());
        // On the raster model, both attribute queries fail with E_FAIL, whether or not the feature
        // exists.
        EXPECT_EQ(model_->GetFeatureAttribute("%PageOrder", "DisplayName", &type, &value, &size), E_FAIL);
        EXPECT_EQ(model_->GetOptionAttribute("Duplex", "NONE", "DisplayName", &type, &value, &size), E_FAIL);
        return;
    }
    ASSERT_EQ(percent, (std::vector<std::string>{"%PageOrder", "%PagePerSheet", "%Orientation"}));
    // The core's GetFeatureAttribute count is read before the loop and compared after it. This
    // proves the display names of '%' features are made by the model without asking the core.
    int asked = core_->CallCount(prthost::CoreCall::GetFeatureAttribute);
    for (const std::string& feature : percent) {
        SCOPED_TRACE(feature);
        ASSERT_EQ(model_->GetFeatureAttribute(feature.c_str(), "DisplayName", &type, &value, &size), S_OK);
        // The value is UTF-16 text equal to the widened feature name, and size includes the
        // terminator. For example, %PageOrder has 10 characters, so size is (10 + 1) * 2 = 22
        // bytes.
        std::u16string wide(reinterpret_cast<const char16_t*>(value));
        EXPECT_EQ(wide, std::u16string(feature.begin(), feature.end()));
        EXPECT_EQ(type, 6u);
        EXPECT_EQ(size, (feature.size() + 1) * 2);
        PCSTR* options = nullptr;
        DWORD n = 0;
        ASSERT_EQ(model_->EnumOptions(feature.c_str(), &options, &n), S_OK);
        ASSERT_GT(n, 0u);
        // Options of a '%' feature follow the same rule: the first option's display name is its
        // own name, sized the same way.
        ASSERT_EQ(model_->GetOptionAttribute(feature.c_str(), options[0], "DisplayName", &type, &value, &size), S_OK);
        std::string first(options[0]);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value)), std::u16string(first.begin(), first.end()));
        EXPECT_EQ(size, (first.size() + 1) * 2);
    }
    EXPECT_EQ(core_->CallCount(prthost::CoreCall::GetFeatureAttribute), asked);

    // Everything else is the core's answer.
    ASSERT_EQ(model_->GetFeatureAttribute("InputSlot", "DisplayName", &type, &value, &size), S_OK);
    // Paper source differs from the name InputSlot, so this answer came from the core and not from
    // the model's naming rule.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value)), u"Paper source");
    ASSERT_EQ(model_->GetFeatureAttribute("InstalledMemory", "OpenGroupType", &type, &value, &size), S_OK);
    // OpenGroupType comes back as a narrow null-terminated string, unlike the UTF-16 display
    // names.
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "InstallableOptions");
    ASSERT_EQ(model_->GetGlobalAttribute("ColorDevice", &type, &value, &size), S_OK);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(value), 1u);
    ASSERT_EQ(model_->GetGlobalAttribute("FreeVM", &type, &value, &size), S_OK);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(value), 8388608u);
    ASSERT_EQ(model_->GetOptionAttribute("PageSize", "A4", "PaperDimension", &type, &value, &size), S_OK);
    EXPECT_EQ(type, 8u);
    // PaperDimension is 8 bytes, read as two 32-bit integers; only the second one is checked.
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(value)[1], 842);
    ASSERT_EQ(model_->GetOptionAttribute("PageSize", "A4", "ImageableArea", &type, &value, &size), S_OK);
    EXPECT_EQ(type, 9u);
    // ImageableArea is 16 bytes, room for four 32-bit integers; only its type and size are
    // checked.
    EXPECT_EQ(size, 16u);
    // An option the core does not list gives E_INVALIDARG rather than E_FAIL.
    EXPECT_EQ(model_->GetOptionAttribute("PageSize", "B9", "DisplayName", &type, &value, &size), E_INVALIDARG);
}

TEST_P(CoreModelsOnDemoTest, FailingCoreCallsGiveTheirResults) {
    const char* paper = GetParam().postScript ? "PageSize" : "PaperSize";
    // The paper feature is PageSize on the PostScript core and PaperSize on the raster one.
    PRINT_FEATURE_OPTION pair{paper, "A3"};
    // result starts at 7, so the check below proves SetOption wrote 0 into it.
    DWORD result = 7;
    ASSERT_EQ(model_->SetOption(&pair, &result), S_OK);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(Option(paper), "A3");

    // A fault inside the core's option calls fails the call; the model stays usable.
    core_->FaultCall(prthost::CoreCall::GetOption);
    core_->FaultCall(prthost::CoreCall::SetOptions);
    // option starts at a marker string, so the check below proves that failed reads leave the
    // output pointer unchanged.
    PCSTR option = "untouched";
    EXPECT_EQ(model_->GetOption(paper, &option), E_FAIL);
    // GetDevmodeOption with no device mode also fails while these core calls fault.
    EXPECT_EQ(model_->GetDevmodeOption(nullptr, 0, paper, &option), E_FAIL);
    EXPECT_STREQ(option, "untouched");
    pair.pszOption = "A4";
    EXPECT_EQ(model_->SetOption(&pair, &result), E_FAIL);
    DWORD written = 0;
    EXPECT_EQ(model_->SetOptions(nullptr, 0, TRUE, &pair, 1, &written, &result), E_FAIL);
    core_->ClearFailures();
    // After ClearFailures the paper is still A3, so neither failed set changed the core's choice.
    EXPECT_EQ(Option(paper), "A3");

    // The core's own failures reach the caller as it gives them.
    core_->FailCall(prthost::CoreCall::EnumFeatures, E_OUTOFMEMORY);
    PCSTR* list = nullptr;
    DWORD count = 0;
    EXPECT_EQ(model_->EnumFeatures(&list, &count), E_OUTOFMEMORY);
    // saved starts non-empty, so the check proves EnumSavedFeatures clears its output when the
    // core's EnumFeatures fails.
    std::vector<std::string> saved{"stale"};
    EXPECT_FALSE(model_->EnumSavedFeatures(&saved));
    EXPECT_TRUE(saved.empty());
    core_->FailCall(prthost::CoreCall::GetFontSubstitution, E_ACCESSDENIED);
    PCWSTR font = nullptr;
    EXPECT_EQ(model_->GetFontSubstitution(u"Arial", &font), E_ACCESSDENIED);
    core_->ClearFailures();
    pair.pszOption = "NoSuchPaper";
    // With failures cleared, an option the core does not list is refused with E_INVALIDARG.
    EXPECT_EQ(model_->SetOption(&pair, &result), E_INVALIDARG);

    // Font substitution passes through to the core in both directions: Arial reads as Helvetica
    // until it is set to Courier.
    ASSERT_EQ(model_->GetFontSubstitution(u"Arial", &font), S_OK);
    EXPECT_EQ(std::u16string(font), u"Helvetica");
    ASSERT_EQ(model_->SetFontSubstitution(u"Arial", u"Courier"), S_OK);
    ASSERT_EQ(model_->GetFontSubstitution(u"Arial", &font), S_OK);
    EXPECT_EQ(std::u16string(font), u"Courier");

    // Without a helper every forwarding call fails.
    if (GetParam().postScript)
        model_->SetCoreHelperPS(nullptr);
    else
        model_->SetCoreHelperUni(nullptr);
    EXPECT_EQ(model_->EnumFeatures(&list, &count), E_FAIL);
    EXPECT_EQ(model_->GetOption(paper, &option), E_FAIL);
    EXPECT_EQ(model_->SetOption(&pair, &result), E_FAIL);
}

// Three choices are set, saved under the name Mine for this printer, overwritten with other
// values, and then loaded back by name.
TEST_P(CoreModelsOnDemoTest, NamedSettingsKeepTheSavedFeatures) {
    const char* paper = GetParam().postScript ? "PageSize" : "PaperSize";
    const char* installable = GetParam().postScript ? "InstalledMemory" : "Memory";
    PRINT_FEATURE_OPTION pairs[] = {{paper, "Letter"}, {"Resolution", "1200dpi"}, {installable, "512MB"}};
    // The raster core spells the Letter option in capitals.
    if (!GetParam().postScript) pairs[0].pszOption = "LETTER";
    for (auto& p : pairs) ASSERT_EQ(model_->SetOption(&p, nullptr), S_OK);
    model_->SaveNamedSettings(printer_, "Mine");
    std::u16string path;
    // The per-user key path for the printer contains Demo\Demo Color MFP\.
    ASSERT_TRUE(Kwpf::GetPrinterUserKeyPath(printer_, &path));
    EXPECT_NE(path.find(u"Demo\\Demo Color MFP\\"), std::u16string::npos);

    PRINT_FEATURE_OPTION back[] = {{paper, "A4"}, {"Resolution", "600dpi"}, {installable, "256MB"}};
    for (auto& p : back) ASSERT_EQ(model_->SetOption(&p, nullptr), S_OK);
    // Loading a name that was never saved leaves the current choices in place, so the paper stays
    // A4.
    model_->LoadNamedSettings(printer_, "Other");
    EXPECT_EQ(Option(paper), "A4");
    model_->LoadNamedSettings(printer_, "Mine");
    // pairs[0] holds the spelling that was actually saved, so one check serves both cores.
    EXPECT_EQ(Option(paper), pairs[0].pszOption);
    EXPECT_EQ(Option("Resolution"), "1200dpi");
    // Installable options are saved only by the raster core's model.
    EXPECT_EQ(Option(installable), GetParam().postScript ? "256MB" : "512MB");
}

TEST_P(CoreModelsOnDemoTest, DevmodeWritesAreLeftToTheCore) {
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    dm.dmCopies = 3;
    DEVMODEW before = dm;
    PRINT_FEATURE_OPTION pair{"Copies", "9"};
    DWORD result = 5;
    EXPECT_EQ(model_->SetDevmodeOption(&dm, sizeof dm, &pair, &result), S_OK);
    // memcmp against the copy proves that no byte of the device mode changed, even though the call
    // returns S_OK.
    EXPECT_EQ(std::memcmp(&dm, &before, sizeof dm), 0);
}

// The name generator labels the two cases PostScript and Raster instead of by index.
INSTANTIATE_TEST_SUITE_P(
    Demo, CoreModelsOnDemoTest,
    ::testing::Values(DemoCase{"demo-mfp", false, {"PaperSize", "Resolution", "Memory", "Personality", "Staple"}},
                      DemoCase{"demo-mfp-ps",
                               true,
                               {"PageSize", "InputSlot", "ColorModel", "Resolution", "Personality", "StapleLocation", "%PageOrder", "%PagePerSheet",
                                "%Orientation"}}),
    [](const auto& info) { return std::string(info.param.postScript ? "PostScript" : "Raster"); });

// Only the PostScript model is installed. Each listed file, including the one in the include
// subdirectory, must arrive as a regular file rather than a symlink, with the same bytes as its
// source.
TEST(CoreHelperInstall, PostScriptModelInstallsTheSharedDescriptionFiles) {
    std::string dir = prt::sandbox::make_temp();
    ASSERT_EQ(RunCommand(prthost::cmd_install, {"--model", kModels + "demo-mfp-ps", "--printer", "PS"}), 0);
    std::string drivers = prt::sandbox::native_path("fs/c/Windows/System32/spool/drivers/x64/3/");
    for (const char* file : {"DEMOMFP.dxdb", "DEMOMFP.dxdt", "DEMOMFP.dxds", "DEMOMFP.cfg", "DEMOOPT.dxdt",
                             "include/common.dxdi", "DEMOMFPPS.ppd"}) {
        SCOPED_TRACE(file);
        std::filesystem::path installed(drivers + file);
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(installed)));
        std::string source = kModels + "demo-mfp-ps/" + file;
        EXPECT_EQ(ReadAll(installed.string()), ReadAll(source));
        EXPECT_FALSE(ReadAll(source).empty());
    }
    EXPECT_TRUE(std::filesystem::exists(drivers + "DEMOSTR.dll"));

    HANDLE printer = nullptr;
    std::u16string name = u"PS";
    ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &printer, nullptr));
    // The 4096-byte buffer must hold DRIVER_INFO_2W and its strings, or GetPrinterDriverW fails
    // the assertion.
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed));
    auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data());
    // The PostScript model installs the printer under the driver name Demo Color MFP PS.
    EXPECT_EQ(std::u16string(info->pName), u"Demo Color MFP PS");
    ClosePrinter(printer);
    prt::sandbox::remove_temp(dir);
}

TEST(CoreFileParser, MalformedTextIsRefused) {
    struct Case {
        bool postScript;
        const char* text;
    };
    // Covers both raster and PostScript text: unclosed blocks, stray braces, unterminated strings,
    // a keyword missing its '*' or ':', a quoted name with a space, and a PostScript keyword
    // without '*' or containing a space.
    const Case cases[] = {
        {false, "*Feature: A\n{\n*Option: B { *Name: \"b\" }\n"},  // block left open
        {false, "}\n"},
        {false, "{\n"},
        {false, "*Feature: A { *Option: B { *Name: \"unterminated } }\n"},
        {false, "*Feature A\n"},
        {false, "Feature: A\n"},
        {false, "*Feature: \"two words\" { *Option: X { } }\n"},
        {false, "*TTFontSub: \"Arial\"\n"},
        {true, "*OpenUI *PageSize/Paper: PickOne\n*PageSize A4/A4: \"never closed\n"},
        {true, "*OpenUI PageSize/Paper: PickOne\n"},
        {true, "*OpenUI *Page Size/Paper: PickOne\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // FromText must return null and fill in a non-empty error for every case.
        EXPECT_EQ(prthost::CoreHelper::FromText(c.text, c.postScript, &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    // Nesting deeper than the parser allows.
    std::string deep = "*Feature: A ";
    for (int i = 0; i < 40; ++i) deep += "{ *X: y ";
    // A null error pointer is passed on purpose: refusal must still work when the caller wants no
    // message.
    EXPECT_EQ(prthost::CoreHelper::FromText(deep, false, nullptr), nullptr);
}

// A feature with no options is left out of the enumeration, so only Tray is counted. Tray's
// default Nine names no option, so the first option, One, is used. Asking for the left-out feature
// gives E_INVALIDARG.
TEST(CoreFileParser, DefaultsFallBackToTheFirstOption) {
    auto core = prthost::CoreHelper::FromText(
        "*Feature: Empty { }\n*Feature: Tray {\n*DefaultOption: Nine\n*Option: One { }\n*Option: Two { }\n}\n", false,
        nullptr);
    ASSERT_TRUE(core);
    PCSTR* list = nullptr;
    DWORD count = 0;
    ASSERT_EQ(core->Helper()->EnumFeatures(&list, &count), S_OK);
    ASSERT_EQ(count, 1u);
    PCSTR option = nullptr;
    ASSERT_EQ(core->Helper()->GetOption(nullptr, 0, "Tray", &option), S_OK);
    EXPECT_STREQ(option, "One");
    EXPECT_EQ(core->Helper()->GetOption(nullptr, 0, "Empty", &option), E_INVALIDARG);
}

}  // namespace
