// The device-model manager over a description written by the test and a small core driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "dxd_fixture.h"
#include "mgr_fake_core.h"
#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"
#include "model/feature.h"
#include "settings/privdevmode.h"

using namespace Kwpf;
using mgrtest::CoreFeature;
using mgrtest::FakeCorePS;
using mgrtest::FakeCoreUni;

namespace {

// The description provides a feature for each case the tests need. PDLKind picks the page
// language, and Duplex maps its options onto a core feature. Ghost maps onto names that neither
// fake core has. Staple and Counter are plain pick-one and text features. The Store features cover
// each OEMDataType, with Featuretype or FeatureProperty variants. RESDLL supplies the file name
// that Logo's Bitmap refers to.
const char kDescription[] =
    "*ModelName: \"Test\"\n"
    "*Feature: PDLKind {\n"
    "    *OEMDataType: TEMPORARY\n"
    "    *InputType: PickOne\n"
    "    *DefaultOption: PCL\n"
    "    *Option: PCL { *Name: \"PCL\" }\n"
    "    *Option: PS { *Name: \"PostScript\" }\n"
    "    *Option: ESCP { *Name: \"ESC/P\" }\n"
    "}\n"
    "*Feature: Duplex {\n"
    "    *Name: \"2-sided\"\n"
    "    *GPDKeywordMap: Duplex\n"
    "    *OEMDataType: TEMPORARY\n"
    "    *InputType: PickOne\n"
    "    *DefaultOption: None\n"
    "    *Option: None { *GPDKeywordMap: NONE }\n"
    "    *Option: Long { *GPDKeywordMap: VERTICAL }\n"
    "    *Option: Short { *GPDKeywordMap: HORIZONTAL }\n"
    "}\n"
    "*Feature: Ghost {\n"
    "    *GPDKeywordMap: NoSuchCoreFeature\n"
    "    *PPDKeywordMap: NoSuchPSFeature\n"
    "    *OEMDataType: TEMPORARY\n"
    "    *Option: A { *Name: \"A\" }\n"
    "}\n"
    "*Feature: Staple {\n"
    "    *Name: \"Staple\"\n"
    "    *OEMDataType: TEMPORARY\n"
    "    *InputType: PickOne\n"
    "    *DefaultOption: Off\n"
    "    *Option: Off { *Name: \"Off\" }\n"
    "    *Option: TopLeft { *Name: \"Top left\" }\n"
    "}\n"
    "*Feature: Counter {\n"
    "    *OEMDataType: TEMPORARY\n"
    "    *InputType: Text\n"
    "    *DataType: CHAR(16)\n"
    "    *DefaultOption: \"0\"\n"
    "}\n"
    "*Feature: PageSize {\n"
    "    *OEMDataType: OEMDM_MUST\n"
    "    *DefaultOption: A4\n"
    "    *Option: A4 { *Name: \"A4\" }\n"
    "    *Option: CustomPageSize { *Name: \"Custom\" }\n"
    "}\n"
    "*Feature: Logo {\n"
    "    *Bitmap: RESDLL.Pictures.120\n"
    "    *Option: On { *Name: \"On\" }\n"
    "}\n"
    "*Feature: Store1 { *OEMDataType: PRINTERDATA\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store2 { *OEMDataType: EXTERNAL\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store2b { *OEMDataType: EXTERNAL\n *Featuretype: DOC_PROPERTY\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store3 { *OEMDataType: EXTERNAL\n *Featuretype: PRINTER_PROPERTY\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store4 { *OEMDataType: EXTERNAL\n *Featuretype: POPUP\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: StoreX { *OEMDataType: EXTERNAL\n *Featuretype: ELSEWHERE\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store5 { *OEMDataType: OEMDM\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store7 { *OEMDataType: EXTERNAL_PRINTERDATA\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store7b { *OEMDataType: EXTERNAL_PRINTERDATA\n *FeatureProperty: DEVICE_OPTIONS\n"
    "    *Option: A { *Name: \"A\" } }\n"
    "*Feature: Store8 { *OEMDataType: EXTERNAL_PRINTERDATA\n *FeatureProperty: DEVICE_COMMUNICATION\n"
    "    *Option: A { *Name: \"A\" } }\n"
    "*Feature: StorePub { *OEMDataType: PUBDM\n *Option: A { *Name: \"A\" } }\n"
    "*Feature: NoStore { *Option: A { *Name: \"A\" } }\n"
    "*Feature: RESDLL {\n"
    "    *Option: Pictures { *Name: \"pictures.dll\" }\n"
    "}\n";

// Both fake cores get the same list. Duplex and RESDLL are also description features, so
// Resolution and MediaType are the only core-only features that get listed, and %CoreHidden is
// never listed.
std::vector<CoreFeature> CoreFeatures() {
    return {
        {"Duplex", {"NONE", "VERTICAL", "HORIZONTAL"}, "NONE"},
        {"Resolution", {"300dpi", "600dpi"}, "600dpi"},
        {"RESDLL", {"UniresDLL"}, "UniresDLL"},
        {"%CoreHidden", {"On", "Off"}, "Off"},
        {"MediaType", {"Plain", "Thick"}, "Plain"},
    };
}

// Each test starts from kDescription compiled into a binary image, a zeroed public DEVMODEW with
// one copy and orientation 1, and the process core kind reset to unknown, because Make changes
// that process-wide kind.
class ManagerTest : public dxdtest::SandboxTest {
protected:
    void SetUp() override {
        dxdtest::SandboxTest::SetUp();
        SetProcessCoreKind(kCoreUnknown);
        Load(kDescription);
        std::memset(&devmode_, 0, sizeof devmode_);
        devmode_.dmSize = sizeof(DEVMODEW);
        devmode_.dmCopies = 1;
        devmode_.dmOrientation = 1;
    }
    void TearDown() override {
        // The manager is released before the description it was given a raw pointer to.
        mgr_.reset();
        desc_.reset();
        SetProcessCoreKind(kCoreUnknown);
        dxdtest::SandboxTest::TearDown();
    }

    void Load(const std::string& text) {
        // The manager is dropped first because it may point at the description being replaced. The
        // text then becomes a sandbox file, a parsed tree and, through DxdImage::BuildFromTree,
        // the binary description.
        mgr_.reset();
        CDxdTree tree(dxdtest::WriteSandboxFile("d\\test.dxdb", text));
        desc_ = std::make_unique<CDeviceDescription_PlugIn_bin>(DxdImage::BuildFromTree(tree));
    }

    // A manager bound to the description, the public device mode and the given cores.
    CDeviceModelMgr* Make(bool uni, bool ps, bool initialize = true) {
        mgr_ = std::make_unique<CDeviceModelMgr>();
        mgr_->SetDeviceDescription(desc_.get());
        mgr_->SetPublicDevmode(&devmode_);
        // With both helpers bound, the core kind comes out as PostScript, as
        // CoreKindFollowsTheCoreModelHeld checks.
        if (ps) mgr_->SetCoreHelperPS(&ps_);
        if (uni) mgr_->SetCoreHelperUni(&uni_);
        // Passing initialize false lets a test look at the manager before Initialize, which the
        // PostScript fallback test needs.
        if (initialize) {
            EXPECT_EQ(mgr_->Initialize(1), S_OK);
        }
        return mgr_.get();
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        EXPECT_EQ(mgr_->GetFeatureNames(&names), S_OK);
        return names;
    }

    std::string Value(const std::string& name) {
        // Starting from "unset" makes a lookup that writes nothing visible; the return code is
        // ignored.
        std::string v = "unset";
        mgr_->GetFeatureValue(name, &v);
        return v;
    }

    // The fake cores are fixture members, so tests can inspect their current values and set-call
    // counts after the manager has used them.
    FakeCoreUni uni_{CoreFeatures()};
    FakeCorePS ps_{CoreFeatures()};
    DEVMODEW devmode_{};
    std::unique_ptr<CDeviceDescription_PlugIn_bin> desc_;
    std::unique_ptr<CDeviceModelMgr> mgr_;
};

TEST_F(ManagerTest, EnumeratesDescriptionFeaturesThenCoreOnlyOnes) {
    Make(true, false);
    // Description features come first in description order with Ghost left out, followed by core
    // features the description does not name, in core order.
    std::vector<std::string> expected = {"PDLKind", "Duplex",  "Staple",  "Counter", "PageSize", "Logo",
                                         "Store1",  "Store2",  "Store2b", "Store3",  "Store4",   "StoreX",
                                         "Store5",  "Store7",  "Store7b", "Store8",  "StorePub", "NoStore",
                                         "RESDLL",  "Resolution", "MediaType"};
    EXPECT_EQ(Names(), expected);
    PCSTR* list = nullptr;
    DWORD count = 0;
    // Either null out-pointer is rejected with E_INVALIDARG.
    EXPECT_EQ(mgr_->EnumFeatures(nullptr, &count), E_INVALIDARG);
    EXPECT_EQ(mgr_->EnumFeatures(&list, nullptr), E_INVALIDARG);
    ASSERT_EQ(mgr_->EnumFeatures(&list, &count), S_OK);
    ASSERT_EQ(count, expected.size());
    // The array is the manager's own and stays the same.
    PCSTR* again = nullptr;
    mgr_->EnumFeatures(&again, &count);
    EXPECT_EQ(list, again);
}

TEST_F(ManagerTest, FeatureMappedToAMissingCoreFeatureDoesNotExist) {
    // Ghost is checked under each core alone. Its raster and PostScript mappings both name
    // features missing from the core list, so it vanishes under either.
    for (bool ps : {false, true}) {
        Make(!ps, ps);
        std::string value = "stale";
        EXPECT_EQ(mgr_->GetFeatureValue("Ghost", &value), E_FAIL);
        // A failed read clears the output instead of leaving the old text.
        EXPECT_EQ(value, "");
        auto names = Names();
        EXPECT_EQ(std::find(names.begin(), names.end(), "Ghost"), names.end());
        EXPECT_EQ(mgr_->FindFeature("Ghost"), nullptr);
    }
}

TEST_F(ManagerTest, SystemAndPublicFeaturesAnswerByNameButAreNotListed) {
    Make(true, false);
    auto names = Names();
    for (const char* hidden : {"OSType", "CPUType", "PluginType", "Copies", "Orientation", "DMFields"})
        EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden;
    // PluginType follows the bound core: UniDrv for the raster core here, PScript in the
    // PostScript test below.
    EXPECT_EQ(Value("PluginType"), "UniDrv");
    // Copies and Orientation read the public device mode prepared in SetUp, where orientation 1
    // reads as Portrait.
    EXPECT_EQ(Value("Copies"), "1");
    EXPECT_EQ(Value("Orientation"), "Portrait");
    EXPECT_EQ(mgr_->SetFeatureValue("Orientation", "Landscape"), S_OK);
    // Setting Landscape writes 2 directly into devmode_, the same structure the manager was bound
    // to.
    EXPECT_EQ(devmode_.dmOrientation, 2);
    // The snapshot holds the listed features only.
    std::unique_ptr<FeatureSnapshot> snapshot(mgr_->SnapshotFeatureValues());
    EXPECT_EQ(snapshot->count("Copies"), 0u);
    EXPECT_EQ(snapshot->count("PluginType"), 0u);
    EXPECT_EQ(snapshot->count("Resolution"), 1u);
}

TEST_F(ManagerTest, MappedFeatureGoesThroughTheCore) {
    Make(true, false);
    EXPECT_EQ(Value("Duplex"), "None");
    EXPECT_EQ(mgr_->SetFeatureValue("Duplex", "Long"), S_OK);
    // The description option Long is translated through its GPDKeywordMap into the core option
    // VERTICAL, and translated back the other way on read.
    EXPECT_EQ(uni_.Find("Duplex")->current, "VERTICAL");
    EXPECT_EQ(Value("Duplex"), "Long");
    // A core-only feature is read and set by its core name.
    EXPECT_EQ(Value("Resolution"), "600dpi");
    EXPECT_EQ(mgr_->SetFeatureValue("Resolution", "300dpi"), S_OK);
    EXPECT_EQ(uni_.Find("Resolution")->current, "300dpi");
}

TEST_F(ManagerTest, PostScriptCoreAnswersUnlistedKeywordsAfterInitialisation) {
    Make(false, true, false);
    std::string value;
    // %CoreHidden is in the PostScript core list but not among the features. Before Initialize the
    // lookup fails; after it, the manager passes the name straight to the core.
    EXPECT_EQ(mgr_->GetFeatureValue("%CoreHidden", &value), E_FAIL);
    ASSERT_EQ(mgr_->Initialize(1), S_OK);
    auto names = Names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "%CoreHidden"), names.end());
    EXPECT_EQ(mgr_->GetFeatureValue("%CoreHidden", &value), S_OK);
    EXPECT_EQ(value, "Off");
    DWORD result = 99;
    EXPECT_EQ(mgr_->SetFeatureValuePtr("%CoreHidden", "On", &result), S_OK);
    // The pointer form reports its own status through result, which comes back 0 on success.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(ps_.Find("%CoreHidden")->current, "On");
    EXPECT_EQ(Value("PluginType"), "PScript");
    // The raster core offers no such fallback.
    Make(true, false);
    EXPECT_EQ(mgr_->GetFeatureValue("%CoreHidden", &value), E_FAIL);
    EXPECT_EQ(mgr_->SetFeatureValuePtr("%CoreHidden", "On", nullptr), E_FAIL);
}

TEST_F(ManagerTest, CoreKindFollowsTheCoreModelHeld) {
    struct Case {
        bool uni, ps;
        DWORD kind;
    } cases[] = {{true, false, kCoreRaster}, {false, true, kCorePostScript}, {true, true, kCorePostScript}};
    for (const auto& c : cases) {
        // The kind is reset before each case so an earlier case's kind cannot carry over.
        SetProcessCoreKind(kCoreUnknown);
        Make(c.uni, c.ps);
        EXPECT_EQ(GetProcessCoreKind(), c.kind) << c.uni << c.ps;
        EXPECT_EQ(mgr_->GetContainer()->IsUnidrv(), c.kind == kCoreRaster);
    }
}

// Initialize fails for a description without a core helper and for a core helper without a
// description. RebindDevmodes also fails on a manager that was never initialised.
TEST_F(ManagerTest, InitialisationNeedsDescriptionAndCore) {
    mgr_ = std::make_unique<CDeviceModelMgr>();
    mgr_->SetDeviceDescription(desc_.get());
    EXPECT_EQ(mgr_->Initialize(1), E_FAIL);
    EXPECT_FALSE(mgr_->IsInitialized());
    mgr_ = std::make_unique<CDeviceModelMgr>();
    mgr_->SetCoreHelperUni(&uni_);
    EXPECT_EQ(mgr_->Initialize(0), E_FAIL);
    EXPECT_EQ(mgr_->RebindDevmodes(0), E_FAIL);
}

TEST_F(ManagerTest, SecondInitialisationRebindsWithoutNewFeatures) {
    Make(true, false);
    CFeature* staple = mgr_->FindFeature("Staple");
    ASSERT_NE(staple, nullptr);
    DEVMODEW other = devmode_;
    other.dmCopies = 7;
    mgr_->SetPublicDevmode(&other);
    // Initialize(0) on an initialised manager keeps the existing CFeature objects, as the
    // unchanged Staple pointer shows. It does reread the public device mode, so Copies now comes
    // from other.
    EXPECT_EQ(mgr_->Initialize(0), S_OK);
    EXPECT_EQ(mgr_->GetInitMode(), 0);
    EXPECT_EQ(mgr_->FindFeature("Staple"), staple);
    EXPECT_EQ(Value("Copies"), "7");
    // RebindDevmodes succeeds once the manager has been initialised.
    EXPECT_EQ(mgr_->RebindDevmodes(1), S_OK);
    EXPECT_TRUE(mgr_->IsInitialized());
}

TEST_F(ManagerTest, ValueForms) {
    Make(true, false);
    ASSERT_EQ(mgr_->SetFeatureValue("Counter", "12abc"), S_OK);
    int n = -1;
    // Integer reads parse the leading digits, so "12abc" gives 12, and a failed integer read
    // writes 0.
    EXPECT_EQ(mgr_->GetFeatureValueInt("Counter", &n), S_OK);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(mgr_->SetFeatureValueInt("Counter", -42), S_OK);
    EXPECT_EQ(Value("Counter"), "-42");
    EXPECT_EQ(mgr_->GetFeatureValueInt("Nope", &n), E_FAIL);
    EXPECT_EQ(n, 0);
    std::u16string wide = u"keep";
    // A failed wide read leaves its output alone, unlike the narrow read of Ghost, which clears
    // it.
    EXPECT_EQ(mgr_->GetFeatureValueW("Nope", &wide), E_FAIL);
    EXPECT_EQ(wide, u"keep");
    EXPECT_EQ(mgr_->SetFeatureValueW("Counter", u"7"), S_OK);
    EXPECT_EQ(mgr_->GetFeatureValueW("Counter", &wide), S_OK);
    EXPECT_EQ(wide, u"7");
    // An empty wide value is refused.
    EXPECT_EQ(mgr_->SetFeatureValueW("Counter", u""), E_FAIL);
    EXPECT_EQ(mgr_->SetFeatureValue("Nope", "x"), E_FAIL);
    PCSTR v = nullptr;
    EXPECT_EQ(mgr_->GetFeatureValuePtr(nullptr, &v), E_FAIL);
    EXPECT_EQ(mgr_->GetFeatureValuePtr("Staple", nullptr), E_FAIL);
}

TEST_F(ManagerTest, QueriesOfNamesWithoutFeature) {
    Make(true, false);
    // Unknown names get fixed answers: input type 11, scope 0, option index 0. An option missing
    // from a known feature gets 2, one past Staple's last option TopLeft.
    EXPECT_EQ(mgr_->GetFeatureInputType("Nope"), 11);
    EXPECT_EQ(mgr_->GetFeatureScope("Nope"), 0);
    EXPECT_EQ(mgr_->GetOptionIndex("Nope", "A"), 0);
    EXPECT_EQ(mgr_->GetOptionIndex("Staple", "TopLeft"), 1);
    EXPECT_EQ(mgr_->GetOptionIndex("Staple", "Bottom"), 2);
    std::vector<std::string> options;
    EXPECT_EQ(mgr_->GetOptionNames("Nope", &options, 0), E_FAIL);
    PCSTR* list = nullptr;
    DWORD count = 0;
    EXPECT_EQ(mgr_->EnumOptions(nullptr, &list, &count, 0), E_INVALIDARG);
    std::u16string display;
    EXPECT_FALSE(mgr_->GetFeatureDisplayName("Nope", &display));
    EXPECT_TRUE(mgr_->GetFeatureDisplayName("Staple", &display));
    EXPECT_EQ(display, u"Staple");
    EXPECT_TRUE(mgr_->GetOptionDisplayName("Staple", "TopLeft", &display));
    EXPECT_EQ(display, u"Top left");
    // The PickOne Staple reports 6 and the Text Counter reports 7. Store3, a PRINTER_PROPERTY
    // feature, has scope 2 where Staple has 1.
    EXPECT_EQ(mgr_->GetFeatureInputType("Staple"), 6);
    EXPECT_EQ(mgr_->GetFeatureInputType("Counter"), 7);
    EXPECT_EQ(mgr_->GetFeatureScope("Store3"), 2);
    EXPECT_EQ(mgr_->GetFeatureScope("Staple"), 1);
}

TEST_F(ManagerTest, AttributeLists) {
    Make(true, false);
    std::vector<std::string> values;
    ASSERT_EQ(mgr_->GetOptionAttributeList("PageSize", "CustomPageSize", "ImageableArea", &values), S_OK);
    // The description gives PageSize no size lines, yet CustomPageSize answers. Its four
    // ImageableArea values carry the two PaperDimension values, 297000 and 210000, in the middle.
    EXPECT_EQ(values, (std::vector<std::string>{"0", "297000", "210000", "0"}));
    values.clear();
    ASSERT_EQ(mgr_->GetOptionAttributeList("PageSize", "CustomPageSize", "PaperDimension", &values), S_OK);
    EXPECT_EQ(values, (std::vector<std::string>{"210000", "297000"}));
    values.clear();
    ASSERT_EQ(mgr_->GetOptionAttributeList("PageSize", "A4", "MaxMediaWidth", &values), S_OK);
    EXPECT_EQ(values, (std::vector<std::string>{"840000"}));
    values.clear();
    // RESDLL.Pictures.120 is split: the Pictures option of the RESDLL feature supplies its Name,
    // pictures.dll, and the trailing 120 is passed through.
    ASSERT_EQ(mgr_->GetFeatureAttributeList("Logo", "*Bitmap:", &values), S_OK);
    EXPECT_EQ(values, (std::vector<std::string>{"pictures.dll", "120"}));
    values.clear();
    // A keyword without the star and colon also resolves, as DefaultOption shows.
    ASSERT_EQ(mgr_->GetFeatureAttributeList("Staple", "DefaultOption", &values), S_OK);
    EXPECT_EQ(values, (std::vector<std::string>{"Off"}));
    values.clear();
    // An unknown keyword fails and adds nothing to the list.
    EXPECT_NE(mgr_->GetFeatureAttributeList("Staple", "*NoSuchKeyword:", &values), S_OK);
    EXPECT_TRUE(values.empty());
}

TEST_F(ManagerTest, GlobalAttributes) {
    Make(true, false);
    std::string text;
    EXPECT_EQ(mgr_->GetGlobalAttribute("*ModelName:", &text), S_OK);
    // The quotes around the ModelName value are stripped.
    EXPECT_EQ(text, "Test");
    EXPECT_NE(mgr_->GetGlobalAttribute("*NoSuchKeyword:", &text), S_OK);
}

TEST_F(ManagerTest, MacroValueWithoutEvaluatorStaysAsItIs) {
    // Without an evaluator, a value starting with @ is returned as written. ExpandMacroValue
    // leaves a plain value unchanged and returns true.
    Load(std::string(kDescription) + "*DefaultMacro: \"@CM_Something\"\n");
    Make(true, false);
    std::string text;
    EXPECT_EQ(mgr_->GetGlobalAttribute("*DefaultMacro:", &text), S_OK);
    EXPECT_EQ(text, "@CM_Something");
    std::string plain = "plain";
    EXPECT_TRUE(mgr_->ExpandMacroValue(&plain));
    EXPECT_EQ(plain, "plain");
}

// Records each macro with its argument and answers only @Known, with two allowed values.
class ExpandingEvaluator : public IOptionMacroEvaluator {
public:
    bool EvaluateMacroForManager(CDeviceModelMgr*, const std::string& macro, const std::string& argument,
                                 std::vector<std::string>* allowed) override {
        seen.push_back(macro + "|" + argument);
        if (macro == "@Known") {
            *allowed = {"First", "Second"};
            return true;
        }
        return false;
    }
    std::vector<std::string> seen;
};

TEST_F(ManagerTest, MacroValueBecomesItsFirstResult) {
    Load(std::string(kDescription) + "*Known: \"@Known\"\n*Unknown: \"@Unknown\"\n");
    Make(true, false);
    ExpandingEvaluator evaluator;
    SetOptionMacroEvaluator(&evaluator);
    std::string text;
    // With the evaluator set, the first allowed value replaces the macro text. An unknown macro
    // keeps its text when read as an attribute, while ExpandMacroValue on it returns false.
    EXPECT_EQ(mgr_->GetGlobalAttribute("*Known:", &text), S_OK);
    EXPECT_EQ(text, "First");
    EXPECT_EQ(mgr_->GetGlobalAttribute("*Unknown:", &text), S_OK);
    EXPECT_EQ(text, "@Unknown");
    std::string direct = "@Unknown";
    EXPECT_FALSE(mgr_->ExpandMacroValue(&direct));
    // SetOptionMacroEvaluator is not tied to the manager, so the local evaluator is unset before
    // it goes out of scope.
    SetOptionMacroEvaluator(nullptr);
    // The entry "@Known|" shows the macro was passed with an empty argument.
    EXPECT_NE(std::find(evaluator.seen.begin(), evaluator.seen.end(), "@Known|"), evaluator.seen.end());
}

// The OEMDataType, refined by Featuretype or FeatureProperty, picks the kind. PRINTERDATA gives 1,
// EXTERNAL alone or with DOC_PROPERTY gives 2, PRINTER_PROPERTY 3, POPUP 4, OEMDM 5 and TEMPORARY
// 6. EXTERNAL_PRINTERDATA gives 7, or 8 with DEVICE_COMMUNICATION. Unrecognised Featuretype,
// PUBDM, OEMDM_MUST, no type and unknown names fail with 9.
TEST_F(ManagerTest, StoreKinds) {
    Make(true, false);
    struct Case {
        const char* feature;
        bool found;
        DWORD kind;
    } cases[] = {
        {"Store1", true, 1},   {"Store2", true, 2},    {"Store2b", true, 2}, {"Store3", true, 3},
        {"Store4", true, 4},   {"StoreX", false, 9},   {"Store5", true, 5},  {"Staple", true, 6},
        {"Store7", true, 7},   {"Store7b", true, 7},   {"Store8", true, 8},  {"StorePub", false, 9},
        {"PageSize", false, 9}, {"NoStore", false, 9}, {"Nope", false, 9},
        // The core keeps a feature mapped onto it.
        {"Duplex", false, 9},
    };
    for (const auto& c : cases) {
        // A failed lookup still writes 9, so kind starts at 0 each round to show the write.
        DWORD kind = 0;
        EXPECT_EQ(mgr_->GetFeatureStoreKind(&kind, c.feature), c.found) << c.feature;
        EXPECT_EQ(kind, c.kind) << c.feature;
    }
    // With the PostScript language the raster map does not count; another language has no stores.
    ASSERT_EQ(mgr_->SetFeatureValue("PDLKind", "PS"), S_OK);
    DWORD kind = 0;
    // Duplex then reports 6, from its own TEMPORARY type.
    EXPECT_TRUE(mgr_->GetFeatureStoreKind(&kind, "Duplex"));
    EXPECT_EQ(kind, 6u);
    ASSERT_EQ(mgr_->SetFeatureValue("PDLKind", "ESCP"), S_OK);
    // Under ESCP even Staple fails, with kind 9.
    EXPECT_FALSE(mgr_->GetFeatureStoreKind(&kind, "Staple"));
    EXPECT_EQ(kind, 9u);
}

TEST_F(ManagerTest, SpecialFeatureNames) {
    Make(true, false);
    for (const char* name : {"PaperSize", "MarginsEntry3_PaperSize", "SwitchPaperSize", "Units", "wmLogfont"})
        EXPECT_TRUE(mgr_->IsSpecialFeature(name)) << name;
    // The negatives include near misses, a trailing digit and another MarginsEntry index, and any
    // change to the name match has to keep rejecting them.
    for (const char* name : {"DefaultSource", "InputBin", "Paper", "PaperSize2", "MarginsEntry7_PaperSize"})
        EXPECT_FALSE(mgr_->IsSpecialFeature(name)) << name;
}

TEST_F(ManagerTest, SnapshotRestoredWithoutChangesSetsNothing) {
    Make(true, false);
    // The snapshot stores description option names, Off and None, and omits Ghost. Restoring
    // unchanged values makes no set call on the core, as setCalls shows.
    std::unique_ptr<FeatureSnapshot> snapshot(mgr_->SnapshotFeatureValues());
    EXPECT_EQ(snapshot->at("Staple"), "Off");
    EXPECT_EQ(snapshot->at("Duplex"), "None");
    EXPECT_EQ(snapshot->count("Ghost"), 0u);
    int calls = uni_.setCalls;
    mgr_->RestoreFeatureValues(*snapshot);
    EXPECT_EQ(uni_.setCalls, calls);

    ASSERT_EQ(mgr_->SetFeatureValue("Staple", "TopLeft"), S_OK);
    ASSERT_EQ(mgr_->SetFeatureValue("Resolution", "300dpi"), S_OK);
    ASSERT_EQ(mgr_->SetFeatureValue("Counter", "5"), S_OK);
    // A partial snapshot restores only the features it names, so Counter keeps 5.
    FeatureSnapshot partial = {{"Staple", "Off"}, {"Resolution", "600dpi"}};
    mgr_->RestoreFeatureValues(partial);
    EXPECT_EQ(Value("Staple"), "Off");
    EXPECT_EQ(Value("Resolution"), "600dpi");
    EXPECT_EQ(Value("Counter"), "5");
}

TEST_F(ManagerTest, BindingsAndSimpleAnswers) {
    mgr_ = std::make_unique<CDeviceModelMgr>();
    // A manager with no description or core still answers. The settings mode starts at 8, lookups
    // fail, and SetSettingsMode returns the mode just set. The requested paper size is stored and
    // returned, the Ddm queries fail or give zero, and there is no Sgq info until Make initialises
    // a manager.
    EXPECT_EQ(mgr_->GetSettingsMode(), 8);
    EXPECT_FALSE(mgr_->IsLoaded());
    std::string value = "x";
    EXPECT_EQ(mgr_->GetFeatureValue("Staple", &value), E_FAIL);
    EXPECT_EQ(mgr_->SetSettingsMode(6), 6);
    EXPECT_EQ(mgr_->GetSettingsMode(), 6);
    mgr_->SetRequestedPaperSize(9, 1);
    int16_t paper = 0;
    int32_t set = 0;
    mgr_->GetRequestedPaperSize(&paper, &set);
    EXPECT_EQ(paper, 9);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(mgr_->GetDdmDword(nullptr, 0, 1, nullptr), E_FAIL);
    EXPECT_EQ(mgr_->GetDdmValueSize(1, nullptr), 0);
    EXPECT_FALSE(mgr_->GetDdmValueList(1, nullptr));
    EXPECT_FALSE(mgr_->IsFormDatabaseEmulated());
    EXPECT_EQ(mgr_->GetSgqInfo(), nullptr);
    Make(true, false);
    EXPECT_NE(mgr_->GetSgqInfo(), nullptr);
    EXPECT_FALSE(mgr_->IsCustomizedDriver());
}

// A customised driver: a locked feature and a customised default.
const char kCustomised[] =
    "*ModelName: \"Custom\"\n"
    "*CustomizedDriver: True\n"
    "*Feature: PDLKind {\n"
    "    *OEMDataType: TEMPORARY\n"
    "    *DefaultOption: PCL\n"
    "    *Option: PCL { *Name: \"PCL\" }\n"
    "}\n"
    "*Feature: Tray {\n"
    "    *OEMDataType: TEMPORARY\n"
    "    *InputType: PickOne\n"
    "    *CustomizeFlag: NotChange\n"
    "    *CustomizedDefault: Upper\n"
    "    *DefaultOption: Lower\n"
    "    *Option: Upper { *Name: \"Upper\" }\n"
    "    *Option: Lower { *Name: \"Lower\" }\n"
    "}\n";

TEST_F(ManagerTest, FeatureLockedByCustomisation) {
    Load(kCustomised);
    Make(true, false);
    // With CustomizedDriver True, Tray starts at its CustomizedDefault Upper rather than
    // DefaultOption Lower. NotChange refuses other values: the pointer and integer setters return
    // 1 and the string setter returns E_FAIL, while setting the value it already has succeeds.
    EXPECT_TRUE(mgr_->IsCustomizedDriver());
    EXPECT_EQ(Value("Tray"), "Upper");
    EXPECT_EQ(mgr_->SetFeatureValuePtr("Tray", "Lower", nullptr), 1);
    EXPECT_EQ(mgr_->SetFeatureValue("Tray", "Lower"), E_FAIL);
    EXPECT_EQ(mgr_->SetFeatureValueInt("Tray", 3), 1);
    EXPECT_EQ(mgr_->SetFeatureValue("Tray", "Upper"), S_OK);
    EXPECT_EQ(Value("Tray"), "Upper");
}

// Factories plug classes of their own in; a name without a factory gets the plain class.
std::vector<std::string> g_factoryCalls;

class CFeature_Marked : public CFeature_PlugIn {
public:
    using CFeature_PlugIn::CFeature_PlugIn;
    // Scope 42 lets a test tell which class the factory built.
    int GetScope() override { return 42; }
};

// Records each call as name:className:needOptionUpdate and builds a feature only for
// CFeature_PaperSize_Uni. Returning nullptr leaves the choice of class to the manager.
CFeature* MakeOwnClass(const FeatureCreateArgs& args) {
    g_factoryCalls.push_back(std::string(args.name) + ":" + args.className + ":" +
                             std::to_string(args.needOptionUpdate));
    if (std::strcmp(args.className, "CFeature_PaperSize_Uni") != 0) return nullptr;
    return new CFeature_Marked(args.manager, args.container, args.name, args.node, args.needOptionUpdate != 0);
}

TEST_F(ManagerTest, FactoryMakesOwnClassFeatures) {
    Load(std::string(kDescription) +
         "*Feature: PaperSize { *OEMDataType: TEMPORARY\n *DefaultOption: A4\n *Option: A4 { *Name: \"A4\" } }\n"
         "*Feature: DefaultSource { *OEMDataType: TEMPORARY\n *Option: Auto { *Name: \"Auto\" } }\n"
         "*Feature: TrueTypeFont { *OEMDataType: TEMPORARY\n *Option: Sub { *Name: \"Sub\" } }\n");
    g_factoryCalls.clear();
    AddFeatureFactory(MakeOwnClass);
    // Registering the same factory twice still yields one call per feature, as the recorded list
    // shows.
    AddFeatureFactory(MakeOwnClass);
    Make(true, false);
    EXPECT_EQ(mgr_->GetFeatureScope("PaperSize"), 42);
    EXPECT_EQ(mgr_->GetFeatureScope("DefaultSource"), 1);
    // Only features with a class name of their own reach the factory, PaperSize with
    // needOptionUpdate 1. Its class name depends on the core, _Uni here and _PS below.
    EXPECT_EQ(g_factoryCalls, (std::vector<std::string>{"PaperSize:CFeature_PaperSize_Uni:1",
                                                        "DefaultSource:CFeature_DefaultSource:0",
                                                        "TrueTypeFont:CFeature_TrueTypeFont:0"}));
    // With the PostScript core "TrueTypeFont" is a plain description feature.
    g_factoryCalls.clear();
    Make(false, true);
    EXPECT_EQ(g_factoryCalls, (std::vector<std::string>{"PaperSize:CFeature_PaperSize_PS:1",
                                                        "DefaultSource:CFeature_DefaultSource:0"}));
    // One removal is enough: afterwards no call reaches the factory, and PaperSize is a plain
    // feature with scope 1.
    RemoveFeatureFactory(MakeOwnClass);
    g_factoryCalls.clear();
    Make(true, false);
    EXPECT_TRUE(g_factoryCalls.empty());
    EXPECT_EQ(mgr_->GetFeatureScope("PaperSize"), 1);
}

}  // namespace

namespace {

// "Units" is a special feature; "Staple" and "Counter" are not.
const char kResettable[] =
    "*ModelName: \"Reset\"\n"
    "*Feature: PDLKind { *OEMDataType: TEMPORARY\n *InputType: PickOne\n *DefaultOption: PCL\n"
    "    *Option: PCL { *Name: \"PCL\" } }\n"
    "*Feature: Units { *OEMDataType: OEMDM\n *InputType: PickOne\n *DefaultOption: mm\n"
    "    *Option: mm { *Name: \"mm\" }\n *Option: inch { *Name: \"inch\" } }\n"
    "*Feature: Staple { *OEMDataType: OEMDM\n *InputType: PickOne\n *DefaultOption: Off\n"
    "    *Option: Off { *Name: \"Off\" }\n *Option: On { *Name: \"On\" } }\n";

TEST_F(ManagerTest, LoadResetsSpecialFeaturesOnlyOutsideNamedSettings) {
    Load(kResettable);
    Make(true, false);
    ASSERT_EQ(mgr_->SetFeatureValue("Units", "inch"), S_OK);
    ASSERT_EQ(mgr_->SetFeatureValue("Staple", "On"), S_OK);
    // A value a caller set stays.
    EXPECT_FALSE(mgr_->IsResettableToDefault("Units"));
    EXPECT_FALSE(mgr_->IsResettableToDefault("Staple"));
    // LoadSettings with no source, mode 2 and false resets the special feature Units to its
    // default mm, leaves IsLoaded false and records mode 2. With mode 5 and true, the inch set
    // just before survives.
    mgr_->LoadSettings(nullptr, 2, false);
    EXPECT_EQ(mgr_->GetSettingsMode(), 2);
    EXPECT_FALSE(mgr_->IsLoaded());
    EXPECT_EQ(Value("Units"), "mm");
    // Not a special feature: never reset on a driver that is not customised.
    EXPECT_FALSE(mgr_->IsResettableToDefault("Staple"));
    ASSERT_EQ(mgr_->SetFeatureValue("Units", "inch"), S_OK);
    mgr_->LoadSettings(nullptr, 5, true);
    EXPECT_TRUE(mgr_->IsLoaded());
    EXPECT_EQ(mgr_->GetSettingsMode(), 5);
    EXPECT_EQ(Value("Units"), "inch");
}

}  // namespace
