/*
 * Tests the special feature classes against the fake device-model world from paper_fakes.h. Each
 * test builds a feature, either through `World::Make` or directly from the manager, container and
 * description node. It then fills the manager's, plugin's or core's value maps and checks what the
 * feature reports through `GetValue`, the `DefaultOption` attribute, `SetValue` and the
 * device-mode calls. The fixture gives each test its own sandbox folder. Teardown closes any
 * printer the test opened and resets the description and resource singletons, so no state carries
 * over between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include "description/dxdcache.h"
#include "description/resource.h"
#include "model/paperinfo.h"
#include "model/papersize.h"
#include "model/specialfeatures.h"
#include "paper_fakes.h"
#include "sandbox.h"
#include "settings/curuserreg.h"
#include "util/printerdata.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace {

using namespace papertest;

// Reads the feature's current value, requiring success (0); a null result pointer becomes an empty
// string.
std::string Value(CFeature* f) {
    PCSTR value = nullptr;
    EXPECT_EQ(f->GetValue(&value), 0);
    return value ? value : "";
}

// Reads the `DefaultOption` attribute, requiring success, and optionally reports its type code and
// byte size; the bytes are read as NUL-terminated text.
std::string Default(CFeature* f, DWORD* typeOut = nullptr, DWORD* sizeOut = nullptr) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    EXPECT_EQ(f->GetAttribute("DefaultOption", &type, &value, &size), 0);
    if (typeOut) *typeOut = type;
    if (sizeOut) *sizeOut = size;
    return value ? reinterpret_cast<const char*>(value) : "";
}

// Fixture shared by every test here; `printer_` stays null unless `InstallPrinter` runs.
class SpecialFeatureTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override {
        // Only tests that called `InstallPrinter` hold an open handle.
        if (printer_) ClosePrinter(printer_);
        // Resetting both singletons clears the description and resource state that this test's
        // features loaded.
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
        prt::sandbox::remove_temp(dir_);
    }
    // The demo model installed as printer "Demo", its handle given to the manager.
    void InstallPrinter() {
        std::u16string driver;
        // A failing ASSERT inside this helper only returns from the helper, so callers continue
        // past a failed install.
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp",
                                                               &driver));
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u"Demo", driver));
        std::u16string name = u"Demo";
        // Full access is requested so that the later per-printer lookups and registry work are not
        // refused.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, &defaults));
        // Printer-dependent features reach the printer through the manager, not through the
        // fixture.
        w_.manager.printer = printer_;
    }

    std::string dir_;
    HANDLE printer_ = nullptr;
    // Fakes for the manager, container, plugin and core that every feature under test reads and
    // writes.
    World w_;
};

// Per-user key under which `WarningDisplaying` keeps its per-printer state, read back through
// `dialogs`.
const char16_t kDialogs[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";

// The braced GUID text is 38 characters, so 39 leaves room for the terminator.
std::u16string GuidText(REFGUID g) {
    OLECHAR text[39];
    StringFromGUID2(g, text, 39);
    return text;
}

// Registers the account-prompt component as an in-process server. The native build path is
// rewritten under drive Z: with backslashes, so "/a/b.so" becomes "Z:\a\b.so".
void RegisterAccountPrompt() {
    std::u16string key = u"CLSID\\" + GuidText(Kwpf::CLSID_AccountPrompt) + u"\\InprocServer32";
    std::string native = std::string(PRT_BINARY_DIR) + "/bin/accountprompt.so";
    std::u16string path = u"Z:";
    for (char c : native) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The byte count covers the terminator: each char16_t is 2 bytes, so a 10-character path is 22
    // bytes.
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(SpecialFeatureTest, AccountingSystemNeedsTheFeatureSetAndThePrompt) {
    w_.plugin->Def("AccountingSystem").attrs["DefaultOption"] = "KWAccount";
    auto* f = w_.Make<Kwpf::CFeature_AccountingSystem>("AccountingSystem");
    // Without the feature set the description's default stands.
    EXPECT_EQ(Default(f), "KWAccount");
    // Any feature set other than "KW" replaces the described default with "Standard". Its size of
    // 9 is 8 characters plus the NUL.
    w_.manager.values["pfsst_FeatureSet"] = "Other";
    DWORD size = 0;
    EXPECT_EQ(Default(f, nullptr, &size), "Standard");
    EXPECT_EQ(size, 9u);
    // Even with "KW", the described default is kept only once the prompt component is registered.
    w_.manager.values["pfsst_FeatureSet"] = "KW";
    EXPECT_EQ(Default(f), "Standard");  // the prompt component is not installed
    EXPECT_FALSE(Kwpf::IsComClassRegistered(Kwpf::CLSID_AccountPrompt, Kwpf::IID_IAccountPrompt));

    RegisterAccountPrompt();
    EXPECT_TRUE(Kwpf::IsComClassRegistered(Kwpf::CLSID_AccountPrompt, Kwpf::IID_IAccountPrompt));
    // The registration check asks the component for the named interface, and the test expects the
    // class-factory query to report false.
    EXPECT_FALSE(Kwpf::IsComClassRegistered(Kwpf::CLSID_AccountPrompt, IID_IClassFactory));
    EXPECT_EQ(Default(f), "KWAccount");
    // The component was actually created during the check, as its entry in the sandbox call log
    // shows.
    EXPECT_NE(prt::sandbox::calls_log().find("accountprompt created"), std::string::npos);

    // A failing base answer is still returned as a failure, with the value replaced.
    w_.plugin->features["AccountingSystem"].attrs.clear();
    w_.manager.values["pfsst_FeatureSet"] = "Other";
    DWORD type = 0;
    PBYTE value = nullptr;
    // With the description's attributes cleared the base lookup fails, and E_FAIL comes back with
    // "Standard" still written to the output.
    EXPECT_EQ(f->DoGetAttribute("DefaultOption", &type, &value, &size), E_FAIL);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "Standard");
}

TEST_F(SpecialFeatureTest, WarningDisplayingLivesInTheDialogsKey) {
    InstallPrinter();
    w_.plugin->Def("WarningDisplaying").attrs["DefaultOption"] = "Show";
    auto* f = w_.Make<Kwpf::CFeature_WarningDisplaying>("WarningDisplaying");
    std::u16string prnid;
    ASSERT_TRUE(Kwpf::GetPrinterId(printer_, &prnid));
    // Accessor for the dialogs key, used to watch what `SetValue` writes under the printer's id.
    Kwpf::CCurrentUserRegAccess dialogs(kDialogs);

    // Nothing is stored yet, so the described "Show" is returned.
    EXPECT_EQ(Value(f), "Show");  // not initialised: the default
    // Without the printer's per-user key nothing is written to the registry; the value is stored.
    ASSERT_EQ(f->SetValue("NotShow", nullptr), 0);
    EXPECT_FALSE(dialogs.KeyExists());
    EXPECT_EQ(w_.plugin->values["WarningDisplaying"], "NotShow");

    std::u16string userKey;
    ASSERT_TRUE(Kwpf::GetPrinterUserKeyPath(printer_, &userKey));
    // Writing a probe value creates the printer's per-user key, which makes later writes go to the
    // registry.
    ASSERT_TRUE(Kwpf::CCurrentUserRegAccess(userKey).SetDword(u"Probe", 1));
    ASSERT_EQ(f->SetValue("NotShow", nullptr), 0);
    std::u16string text;
    // "NotShow" is written as "no" under the printer id, with a companion "<id>IsInitialized"
    // value set to "On".
    ASSERT_TRUE(dialogs.GetString(prnid, &text));
    EXPECT_EQ(text, u"no");
    ASSERT_TRUE(dialogs.GetString(prnid + u"IsInitialized", &text));
    EXPECT_EQ(text, u"On");
    // The plugin value is overwritten to prove that a read takes the registry's answer, not the
    // stored one.
    w_.plugin->values["WarningDisplaying"] = "Show";
    EXPECT_EQ(Value(f), "NotShow");
    EXPECT_EQ(w_.plugin->values["WarningDisplaying"], "NotShow");  // the registry's answer is stored

    ASSERT_EQ(f->SetValue("Show", nullptr), 0);
    // Setting "Show" removes the printer-id value rather than writing a "yes" string.
    EXPECT_FALSE(dialogs.GetString(prnid, &text));
    EXPECT_EQ(Value(f), "Show");
    PCSTR value = nullptr;
    // The device-mode read gives the same answer as the plain read.
    ASSERT_EQ(f->GetDevmodeValue(nullptr, 0, &value), 0);
    EXPECT_STREQ(value, "Show");
}

// No printer is installed, so the manager has no handle and the feature cannot find a printer id.
TEST_F(SpecialFeatureTest, WarningDisplayingWithoutPrinterIdentity) {
    auto* f = w_.Make<Kwpf::CFeature_WarningDisplaying>("WarningDisplaying");
    PCSTR value = nullptr;
    EXPECT_EQ(f->GetValue(&value), E_FAIL);
    // A null output pointer is rejected before any lookup.
    EXPECT_EQ(f->DoGetValue(nullptr), E_INVALIDARG);
    EXPECT_EQ(f->SetValue("NotShow", nullptr), E_FAIL);
    PRINT_FEATURE_OPTION pair{"WarningDisplaying", "NotShow"};
    // A request with zero pairs is rejected as an invalid argument.
    EXPECT_EQ(f->SetDevmodeValues(nullptr, 0, TRUE, &pair, 0, nullptr, nullptr), E_INVALIDARG);
}

// `FunctionSettings` is derived entirely from the finishing values held by the manager.
TEST_F(SpecialFeatureTest, FunctionSettingsFromTheFinishing) {
    auto* f = w_.Make<Kwpf::CFeature_FunctionSettings>("FunctionSettings");
    using Values = std::map<std::string, std::string>;
    struct Row {
        Values values;
        const char* expected;
    };
    // Row by row: stacker plus staple gives HCStacker; punch with offset gives Punch_Offset;
    // offset alone gives Offset. Punch outranks staple. A bi-fold with staple gives SaddleStaple,
    // other fold types give their own fold. A back cover or separators fed from "Interposer" give
    // FS_Interposer, and a front cover from Tray1 gives the default.
    const Row rows[] = {
        {{}, "FS_Default"},
        {{{"Stacker", "True"}, {"StapleInMenu", "On"}}, "FS_HCStacker"},
        {{{"Stacker", "False"}, {"OffsetStacking", "Offset"}, {"PunchHoleInMenu", "2Holes"}}, "FS_Punch_Offset"},
        {{{"OffsetStacking", "Offset"}, {"PunchHoleInMenu", "None"}}, "FS_Offset"},
        {{{"OffsetStacking", "None"}, {"PunchHoleInMenu", "2Holes"}, {"StapleInMenu", "On"}}, "FS_Punch"},
        {{{"StapleInMenu", "On"}, {"FoldingType", "BiFoldSingleInside"}}, "FS_Staple"},
        {{{"StapleInMenu", "Off"}, {"FoldingType", "BiFoldAndStapleMultiple"}}, "FS_SaddleStaple"},
        {{{"FoldingType", "BiFoldMutiple"}}, "FS_BiFold"},
        {{{"FoldingType", "CTriFoldSingleOutside"}}, "FS_CFold"},
        {{{"FoldingType", "ZTriFoldSingleInside"}}, "FS_ZFold"},
        {{{"FoldingType", "None"}, {"AddBackCover", "On"}, {"BackCoverTray", "Interposer"}}, "FS_Interposer"},
        {{{"InsertSeparators", "True"}, {"SeparatorTray", "Interposer"}}, "FS_Interposer"},
        {{{"AddFrontCover", "On"}, {"FrontCoverTray", "Tray1"}}, "FS_Default"},
    };
    w_.plugin->values["FunctionSettings"] = "FS_Stored";  // never consulted
    for (const auto& r : rows) {
        // The whole map is replaced, so keys from one row never leak into the next.
        w_.manager.values = r.values;
        EXPECT_EQ(Value(f), r.expected);
    }
    // A null output pointer is rejected.
    EXPECT_EQ(f->DoGetValue(nullptr), E_INVALIDARG);
}

// Under PCL, the `TrueTypeFont` class computes both the `TrueTypeFont` and `TTOption` defaults
// from the locale's country code.
TEST_F(SpecialFeatureTest, TrueTypeFontDefaultsByCountryForPcl) {
    w_.plugin->Def("TrueTypeFont").attrs["DefaultOption"] = "Described";
    w_.plugin->Def("TTOption").attrs["DefaultOption"] = "Described";
    w_.manager.values["PDLKind"] = "PCL";
    struct Row {
        const char* country;
        const char* trueType;
        const char* option;
    };
    // Countries 7, 30 and 359 map to plain TrueType with bitmap download; 1 and 49 map to
    // printer-font replacement with device substitution.
    const Row rows[] = {{"7", "UseTrueTypeFont", "Bitmap"},
                        {"30", "UseTrueTypeFont", "Bitmap"},
                        {"359", "UseTrueTypeFont", "Bitmap"},
                        {"1", "UseTrueTypeFontReplacePrinterFont", "SubDev"},
                        {"49", "UseTrueTypeFontReplacePrinterFont", "SubDev"}};
    for (const auto& r : rows) {
        prt::sandbox::profile_set("locale", "Country", r.country);
        // A new pair of objects is built for each row so that each reads the country set just
        // above.
        Kwpf::CFeature_TrueTypeFont trueType(&w_.manager, &w_.container, "TrueTypeFont",
                                             w_.plugin->Node("TrueTypeFont"));
        Kwpf::CFeature_TrueTypeFont option(&w_.manager, &w_.container, "TTOption", w_.plugin->Node("TTOption"));
        DWORD type = 0, size = 0;
        EXPECT_EQ(Default(&trueType, &type, &size), r.trueType) << r.country;
        // Type 5 is what every string default in these tests reports, and the size counts the
        // terminator.
        EXPECT_EQ(type, 5u);
        EXPECT_EQ(size, std::strlen(r.trueType) + 1);
        EXPECT_EQ(Default(&option), r.option) << r.country;
    }
    // Another page-description language keeps the description's default.
    w_.manager.values["PDLKind"] = "QTV";
    auto* f = w_.Make<Kwpf::CFeature_TrueTypeFont>("TrueTypeFont");
    EXPECT_EQ(Default(f), "Described");
    w_.manager.values.erase("PDLKind");
    EXPECT_EQ(Default(f), "Described");
}

// Papers with fixed sizes and whole-sheet imageable areas, answered by option name.
class FixedPapers : public CFeature {
public:
    FixedPapers(Kwpf::CDeviceModelMgr* manager, Kwpf::CDeviceModelContainer* container)
        : CFeature(manager, container, "PaperSize", 0, true) {}
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override {
        // Unknown options give a width of 0, which the check below turns into E_FAIL.
        int w = std::string(option) == "A4" ? 210000 : std::string(option) == "A3" ? 297000 : 0;
        int l = std::string(option) == "A4" ? 297000 : std::string(option) == "A3" ? 420000 : 0;
        if (!w) return E_FAIL;
        if (std::string(keyword) == "PaperDimension") {
            // `PaperDimension` returns two 32-bit words, width then length, as 8 bytes.
            words_[0] = w, words_[1] = l;
            *type = 8, *size = 8;
        } else if (std::string(keyword) == "ImageableArea") {
            // `ImageableArea` covers the whole sheet as four words {0, length, width, 0}, 16 bytes
            // in all.
            words_[0] = 0, words_[1] = l, words_[2] = w, words_[3] = 0;
            *type = 9, *size = 16;
        } else {
            return E_FAIL;
        }
        *value = reinterpret_cast<PBYTE>(words_);
        return 0;
    }
    int32_t words_[4] = {};
};

TEST_F(SpecialFeatureTest, SpecifyZoomValueFollowsTheApplicationZoom) {
    auto* f = w_.Make<Kwpf::CFeature_SpecifyZoomValue>("SpecifyZoomValue");
    FixedPapers papers(&w_.manager, &w_.container);
    w_.manager.features["PaperSize"] = &papers;
    w_.plugin->values["SpecifyZoomValue"] = "85";
    w_.manager.values = {{"ApplicationZoom", "On"}, {"OutputPaperSize", "A3"}};
    w_.plugin->values["PaperSize"] = "A4";
    // With application zoom on, the stored percentage is returned unchanged.
    EXPECT_EQ(Value(f), "85");
    // A4 onto A3: trunc(297000 x 1000 / 210000 + 5) / 10.
    w_.manager.values["ApplicationZoom"] = "Off";
    // 297000 × 1000 / 210000 is 1414 in integer arithmetic; adding 5 gives 1419, and dividing by
    // 10 gives 141.
    EXPECT_EQ(Value(f), "141");
    PCSTR value = nullptr;
    ASSERT_EQ(f->GetDevmodeValue(nullptr, 0, &value), 0);
    EXPECT_STREQ(value, "141");
    w_.manager.values["OutputPaperSize"] = "A4";
    // Same size in and out: 1000 + 5 = 1005, and 1005 / 10 gives 100.
    EXPECT_EQ(Value(f), "100");
    w_.manager.values.erase("OutputPaperSize");
    // Without an output paper size the ratio cannot be computed, and the read fails.
    EXPECT_EQ(f->GetValue(&value), E_FAIL);
}

TEST_F(SpecialFeatureTest, IndependentScalingIsOffUnlessShown) {
    auto* f = w_.Make<Kwpf::CFeature_IndependentScaling>("IndependentScaling");
    w_.plugin->values["IndependentScaling"] = "On";
    // The stored "On" is ignored, and both the plain and the device-mode reads give "Off".
    EXPECT_EQ(Value(f), "Off");
    PCSTR value = nullptr;
    ASSERT_EQ(f->GetDevmodeValue(nullptr, 0, &value), 0);
    EXPECT_STREQ(value, "Off");
}

TEST_F(SpecialFeatureTest, PreviewInColorOffForMonochrome) {
    w_.plugin->Def("wmPreviewInColor").attrs["*Name:"] = "Preview";
    auto* f = w_.Make<Kwpf::CFeature_PreviewInColor>("wmPreviewInColor");
    using Values = std::map<std::string, std::string>;
    struct Row {
        Values values;
        const char* expected;
    };
    // A "Mono" colour switch forces Off. Any other colour switch gives On even with gray output.
    // Without a colour switch, gray output alone gives Off; otherwise the answer is On.
    const Row rows[] = {{{{"ColorSwitch", "Mono"}}, "Off"},
                        {{{"ColorSwitch", "Auto"}, {"OutputColor", "Gray"}}, "On"},
                        {{{"OutputColor", "Gray"}}, "Off"},
                        {{{"OutputColor", "Color"}}, "On"},
                        {{}, "On"}};
    for (const auto& r : rows) {
        w_.manager.values = r.values;
        EXPECT_EQ(Default(f), r.expected);
    }
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // Attributes other than the default pass straight through to the description.
    ASSERT_EQ(f->GetAttribute("*Name:", &type, &value, &size), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "Preview");
}

TEST_F(SpecialFeatureTest, UnitsFromTheMeasurementSystem) {
    prt::sandbox::profile_set("locale", "Measure", "0");
    // Measurement system 0 gives millimetres, and 1 gives inches.
    Kwpf::CFeature_Units metric(&w_.manager, &w_.container, "Units", w_.plugin->Node("Units"));
    EXPECT_EQ(Default(&metric), "Millimeter");
    prt::sandbox::profile_set("locale", "Measure", "1");
    // The first answer is kept by the object, so a later locale change needs a new object.
    EXPECT_EQ(Default(&metric), "Millimeter");  // cached
    Kwpf::CFeature_Units us(&w_.manager, &w_.container, "Units", w_.plugin->Node("Units"));
    EXPECT_EQ(Default(&us), "Inches");
}

TEST_F(SpecialFeatureTest, RegionalDefaults) {
    struct Row {
        const char* country;
        const char* regional;
        const char* paperSwitch;
    };
    // Country 852 gives Kai and GCO; 1 gives Inch and Taiwan; any other code, such as 999, gives
    // Legal13 and Taiwan.
    const Row rows[] = {{"852", "Kai", "GCO"}, {"1", "Inch", "Taiwan"}, {"999", "Legal13", "Taiwan"}};
    for (const auto& r : rows) {
        prt::sandbox::profile_set("locale", "Country", r.country);
        Kwpf::CFeature_RegionalPaperSetting regional(&w_.manager, &w_.container, "RegionalPaperSetting",
                                                     w_.plugin->Node("RegionalPaperSetting"));
        Kwpf::CFeature_SwitchPaperSize sw(&w_.manager, &w_.container, "SwitchPaperSize",
                                          w_.plugin->Node("SwitchPaperSize"));
        DWORD type = 0, size = 0;
        EXPECT_EQ(Default(&regional, &type, &size), r.regional) << r.country;
        EXPECT_EQ(type, 5u);
        EXPECT_EQ(size, std::strlen(r.regional) + 1);
        EXPECT_EQ(Default(&sw), r.paperSwitch) << r.country;
        // Cached for the object's life.
        prt::sandbox::profile_set("locale", "Country", "81");
        EXPECT_EQ(Default(&regional), r.regional);
    }
}

TEST_F(SpecialFeatureTest, MarginShiftPositionSkipsTheCustomisationRules) {
    // In a customized model, `NotChange` pins an ordinary feature to its customized default and
    // refuses changes.
    w_.manager.customized = true;
    auto& d = w_.plugin->Def("MarginShiftPosition");
    d.attrs = {{"*CustomizeFlag:", "NotChange"}, {"*CustomizedDefault:", "NoShift"}};
    w_.plugin->Def("Locked").attrs = d.attrs;
    auto* f = w_.Make<Kwpf::CFeature_MarginShiftPosition>("MarginShiftPosition");
    auto* locked = w_.Make<Kwpf::CFeature_PlugIn>("Locked");
    w_.plugin->values["MarginShiftPosition"] = "Portrait_Top";
    w_.plugin->values["Locked"] = "Portrait_Top";
    EXPECT_EQ(Value(locked), "NoShift");
    // The ordinary plugin feature refuses the change with a result of 1.
    EXPECT_EQ(locked->SetValue("Landscape_Left", nullptr), 1);
    // `MarginShiftPosition` ignores both rules: it reads the stored value and accepts the change.
    EXPECT_EQ(Value(f), "Portrait_Top");
    EXPECT_EQ(f->SetValue("Landscape_Left", nullptr), 0);
    EXPECT_EQ(w_.plugin->values["MarginShiftPosition"], "Landscape_Left");
}

// "InputBin" mapped to the core's "EFTray": Bin1 upper, Bin2 and Bin3 lower.
class InputBinTest : public SpecialFeatureTest {
protected:
    void SetUp() override {
        SpecialFeatureTest::SetUp();
        // The non-raster core is selected, since only then does the bin logic apply.
        w_.container.unidrv = false;
        auto& d = w_.plugin->Def("InputBin");
        d.attrs["*PPDKeywordMap:"] = "EFTray";
        d.options = {"Bin1", "Bin2", "Bin3"};
        d.optionAttrs = {{"Bin1", {{"*PPDKeywordMap:", "Upper"}}},
                         {"Bin2", {{"*PPDKeywordMap:", "Lower"}}},
                         {"Bin3", {{"*PPDKeywordMap:", "Lower"}}}};
        // Core and manager both start at the upper slot, matching Bin1.
        w_.core->values["EFTray"] = "Upper";
        w_.manager.values["InputSlot"] = "Upper";
    }
    // Macro table consulted by the feature; `asked` records each macro call it makes.
    TableMacroEvaluator macros_;
};

TEST_F(InputBinTest, FollowsTheCoreSlot) {
    auto* f = w_.Make<Kwpf::CFeature_InputBin>("InputBin");
    // The core's "Upper" selects the first bin mapped to it.
    EXPECT_EQ(Value(f), "Bin1");
    // The core's own user interface chose the lower slot: the first lower bin that the HCF
    // macro does not exclude is taken and stored.
    w_.manager.values["InputSlot"] = "Lower";
    macros_.macros["@CM_InputBin_CannotSelectWhen_HCFTray"] = {"Bin2"};
    // Bin2 is excluded by the macro, so Bin3 is chosen, and the core's slot is updated to match.
    EXPECT_EQ(Value(f), "Bin3");
    EXPECT_EQ(w_.core->values["EFTray"], "Lower");
    // The macro is called with the feature name as its argument.
    EXPECT_NE(std::find(macros_.asked.begin(), macros_.asked.end(), "@CM_InputBin_CannotSelectWhen_HCFTray(InputBin)"),
              macros_.asked.end());

    // When no bin qualifies the current bin goes to the core.
    w_.core->values["EFTray"] = "Upper";
    macros_.macros["@CM_InputBin_CannotSelectWhen_HCFTray"] = {"Bin2", "Bin3"};
    // Both lower bins are excluded, so the manager's slot falls back to the current bin's "Upper".
    EXPECT_EQ(Value(f), "Bin1");
    EXPECT_EQ(w_.manager.values["InputSlot"], "Upper");

    // Setting a bin pushes its mapped slot to both the manager and the core.
    ASSERT_EQ(f->SetValue("Bin2", nullptr), 0);
    EXPECT_EQ(w_.manager.values["InputSlot"], "Lower");
    EXPECT_EQ(w_.core->values["EFTray"], "Lower");

    DEVMODEW dm{};
    w_.manager.devmodeValues["InputSlot"] = "Upper";
    PRINT_FEATURE_OPTION pair{"InputBin", "Bin3"};
    DWORD written = 0, result = 0;
    // The device-mode path writes the mapped slot into the manager's device-mode values.
    ASSERT_EQ(f->SetDevmodeValues(&dm, sizeof(dm), TRUE, &pair, 1, &written, &result), 0);
    EXPECT_EQ(w_.manager.devmodeValues["InputSlot"], "Lower");
}

TEST_F(InputBinTest, FailuresAndTheRasterCore) {
    auto* f = w_.Make<Kwpf::CFeature_InputBin>("InputBin");
    w_.core->values.erase("EFTray");
    PCSTR value = nullptr;
    // Without a core `EFTray` value both reads and writes fail, and the manager's slot stays
    // unchanged.
    EXPECT_NE(f->GetValue(&value), 0);
    EXPECT_NE(f->SetValue("Bin2", nullptr), 0);
    EXPECT_EQ(w_.manager.values["InputSlot"], "Upper");

    // With the raster core the class is its base.
    w_.core->values["EFTray"] = "Upper";
    w_.manager.values["InputSlot"] = "Lower";
    // With the raster core the answer comes straight from the base class, and the manager's slot
    // is not synced.
    w_.container.unidrv = true;
    EXPECT_EQ(Value(f), "Bin1");
    EXPECT_EQ(w_.manager.values["InputSlot"], "Lower");
}

TEST_F(SpecialFeatureTest, FormFolderIsCached) {
    auto* f = w_.Make<Kwpf::CFeature_FormFolder>("FormFolder");
    DWORD type = 0, size = 0;
    // The folder is computed as the default and reported as a type-5 string.
    std::string folder = Default(f, &type, &size);
    std::string common = Kwpf::WideToUtf8(Kwpf::GetCommonDocumentsFolder());
    // Below the common documents folder; nothing when that folder cannot be obtained.
    if (common.empty())
        EXPECT_EQ(folder, "");
    else
        EXPECT_EQ(folder.compare(0, common.size(), common), 0) << folder;
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(size, folder.size() + 1);
}

TEST_F(SpecialFeatureTest, LogFontEmptyMeansTheDefault) {
    auto* f = w_.Make<Kwpf::CFeature_LogFont>("wmLogfont");
    // The default record has height 72, weight 400 and quality 2.
    const LOGFONTW& def = f->GetDefaultLogFont();
    EXPECT_EQ(def.lfHeight, 72);
    EXPECT_EQ(def.lfWeight, 400);
    EXPECT_EQ(def.lfQuality, 2);
    std::string defText = Kwpf::BytesToHexString(reinterpret_cast<const uint8_t*>(&def), sizeof(def));
    // The record is 92 bytes, so its hex text is 184 characters.
    ASSERT_EQ(defText.size(), 184u);

    // Stored text that is empty or made entirely of '0' digits reads back as the default record's
    // hex text.
    for (std::string stored : {std::string(), std::string(184, '0')}) {
        w_.plugin->values["wmLogfont"] = stored;
        EXPECT_EQ(Value(f), defText);
    }
    w_.plugin->values["wmLogfont"] = "0a00";
    // Any other text, even one shorter than a record, is returned unchanged.
    EXPECT_EQ(Value(f), "0a00");
    // Setting an empty value stores the default record's hex text.
    ASSERT_EQ(f->SetValue("", nullptr), 0);
    EXPECT_EQ(w_.plugin->values["wmLogfont"], defText);

    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // As an attribute, the default is the raw 92-byte record, not hex text.
    ASSERT_EQ(f->GetAttribute("DefaultOption", &type, &value, &size), 0);
    EXPECT_EQ(size, 92u);
    EXPECT_EQ(std::memcmp(value, &def, 92), 0);

    // Binary records: an all-zero record stands for the default both ways.
    LOGFONTW zero{};
    // Writing an all-zero record stores the default record instead.
    ASSERT_EQ(f->SetData(&zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(w_.plugin->data["wmLogfont"].data(), &def, 92), 0);
    w_.plugin->data["wmLogfont"].assign(92, 0);
    LOGFONTW out{};
    // The height is set to 5 so the test can see that `GetData` overwrites the whole buffer.
    out.lfHeight = 5;
    DWORD outSize = sizeof(out);
    ASSERT_EQ(f->GetData(&out, &outSize), 0);
    EXPECT_EQ(std::memcmp(&out, &def, 92), 0);
    // A buffer too small for a record is left to the base; no default is copied into it.
    uint8_t small[8] = {};
    DWORD smallSize = sizeof(small);
    EXPECT_EQ(f->GetData(small, &smallSize), 0);
    // The base reports the 92 bytes a record needs, and the call still returns 0.
    EXPECT_EQ(smallSize, 92u);
    w_.plugin->data.clear();
    // Without stored data the read fails.
    EXPECT_EQ(f->GetData(&out, &outSize), E_FAIL);
}

TEST_F(SpecialFeatureTest, SpecialPagesBufferSize) {
    struct Row {
        const char* dataType;
        DWORD size;
    };
    // `BYTE(n)` and `BYTE, n` give n bytes. No data type, a bare `BYTE`, a zero, non-numeric text
    // or 4000000000 all give 8283.
    const Row rows[] = {{"BYTE(100)", 100},       {"BYTE, 16", 16},  {"BYTE", 8283},
                        {"BYTE(0)", 8283},        {nullptr, 8283},   {"BYTE(x)", 8283},
                        {"BYTE(4000000000)", 8283}};
    for (const auto& r : rows) {
        // The description is redefined and a fresh feature is built each row, so every row parses
        // its own data type.
        auto& d = w_.plugin->Def("SpecialPagesSummary");
        d.attrs.clear();
        if (r.dataType) d.attrs["*DataType:"] = r.dataType;
        Kwpf::CFeature_SpecialPageSummary f(&w_.manager, &w_.container, "SpecialPagesSummary",
                                            w_.plugin->Node("SpecialPagesSummary"));
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        ASSERT_EQ(f.GetAttribute("DefaultOption", &type, &value, &size), 0);
        EXPECT_EQ(size, r.size) << (r.dataType ? r.dataType : "(none)");
        EXPECT_EQ(type, 7u);
        // The default buffer is type 7 and all zero bytes.
        for (DWORD i = 0; i < size; ++i) ASSERT_EQ(value[i], 0);
    }
}

TEST_F(SpecialFeatureTest, DefaultSourceOfTheFormSourceBin) {
    auto* f = w_.Make<Kwpf::CFeature_DefaultSource>("DefaultSource");
    w_.plugin->values["DefaultSource"] = "Tray1";
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    // A default source of 15 reads as "FormSource".
    dm.dmDefaultSource = 15;
    PCSTR value = nullptr;
    ASSERT_EQ(f->GetDevmodeValue(&dm, sizeof(dm), &value), 0);
    EXPECT_STREQ(value, "FormSource");
    // A plain read consults only the manager's public device mode, which is not yet set.
    EXPECT_EQ(Value(f), "Tray1");  // no public device mode
    w_.manager.publicDevmode = &dm;
    EXPECT_EQ(Value(f), "FormSource");
    // Any other source, such as 7, falls back to the stored option.
    dm.dmDefaultSource = 7;
    EXPECT_EQ(Value(f), "Tray1");
    // A device mode too short to hold the field does not select the form source.
    dm.dmDefaultSource = 15;
    // A size of 40 ends before `dmDefaultSource`, so the field is not read.
    dm.dmSize = 40;
    ASSERT_EQ(f->GetDevmodeValue(&dm, sizeof(dm), &value), 0);
    EXPECT_STREQ(value, "Tray1");
}

// The factory chooses the class by its class-name string and passes the feature name through
// unchanged.
TEST_F(SpecialFeatureTest, FactoryMakesEachClass) {
    struct Row {
        const char* className;
        const char* name;
        const std::type_info& type;
    };
    const Row rows[] = {
        {"CFeature_PaperSize_Uni", "PaperSize", typeid(Kwpf::CFeature_PaperSize_Uni)},
        {"CFeature_PaperSize_PS", "PaperSize", typeid(Kwpf::CFeature_PaperSize_PS)},
        {"CFeature_PaperSize_Common", "SPPaperSize", typeid(Kwpf::CFeature_PaperSize_Common)},
        {"CFeature_OutputPaperSize", "OutputPaperSize", typeid(Kwpf::CFeature_OutputPaperSize)},
        {"CFeature_CustomSize", "CustomPageWidth", typeid(Kwpf::CFeature_CustomSize)},
        {"CFeature_wmPreviewPaperSize", "wmPreviewPaperSize", typeid(Kwpf::CFeature_wmPreviewPaperSize)},
        {"CFeature_MarginsPaperSize", "MarginsEntry2_PaperSize", typeid(Kwpf::CFeature_MarginsPaperSize)},
        {"CFeature_DorvelPaperSize", "DorvelPaperSize", typeid(Kwpf::CFeature_DorvelPaperSize)},
        {"CFeature_AccountingSystem", "AccountingSystem", typeid(Kwpf::CFeature_AccountingSystem)},
        {"CFeature_LogFont", "wmLogfont", typeid(Kwpf::CFeature_LogFont)},
        {"CFeature_FormFolder", "FormFolder", typeid(Kwpf::CFeature_FormFolder)},
        {"CFeature_SpecialPageSummary", "SpecialPagesSummary", typeid(Kwpf::CFeature_SpecialPageSummary)},
        {"CFeature_InputBin", "InputBin", typeid(Kwpf::CFeature_InputBin)},
        {"CFeature_WarningDisplaying", "WarningDisplaying", typeid(Kwpf::CFeature_WarningDisplaying)},
        {"CFeature_DefaultSource", "DefaultSource", typeid(Kwpf::CFeature_DefaultSource)},
        {"CFeature_FunctionSettings", "FunctionSettings", typeid(Kwpf::CFeature_FunctionSettings)},
        {"CFeature_TrueTypeFont", "TTOption", typeid(Kwpf::CFeature_TrueTypeFont)},
        {"CFeature_SpecifyZoomValue", "SpecifyZoomValue", typeid(Kwpf::CFeature_SpecifyZoomValue)},
        {"CFeature_IndependentScaling", "IndependentScaling", typeid(Kwpf::CFeature_IndependentScaling)},
        {"CFeature_PreviewInColor", "wmPreviewInColor", typeid(Kwpf::CFeature_PreviewInColor)},
        {"CFeature_Units", "Units", typeid(Kwpf::CFeature_Units)},
        {"CFeature_RegionalPaperSetting", "RegionalPaperSetting", typeid(Kwpf::CFeature_RegionalPaperSetting)},
        {"CFeature_SwitchPaperSize", "SwitchPaperSize", typeid(Kwpf::CFeature_SwitchPaperSize)},
        {"CFeature_MarginShiftPosition", "MarginShiftPosition", typeid(Kwpf::CFeature_MarginShiftPosition)},
    };
    for (const auto& r : rows) {
        Kwpf::FeatureCreateArgs args{&w_.manager, &w_.container, r.name, w_.plugin->Node(r.name), r.className, 0};
        // The caller owns the created feature.
        std::unique_ptr<CFeature> f(Kwpf::CreateSpecialFeature(args));
        ASSERT_NE(f, nullptr) << r.className;
        EXPECT_EQ(typeid(*f), r.type) << r.className;
        EXPECT_STREQ(f->GetName(), r.name);
    }
    Kwpf::FeatureCreateArgs other{&w_.manager, &w_.container, "Duplex", w_.plugin->Node("Duplex"), "CFeature_Other", 0};
    // An unknown class name and a null class name both give nullptr.
    EXPECT_EQ(Kwpf::CreateSpecialFeature(other), nullptr);
    other.className = nullptr;
    EXPECT_EQ(Kwpf::CreateSpecialFeature(other), nullptr);
}

TEST_F(SpecialFeatureTest, PaperFeaturesNeedOptionUpdate) {
    auto* paper = w_.Make<Kwpf::CFeature_PaperSize_Common>("SPPaperSize");
    auto* units = w_.Make<Kwpf::CFeature_Units>("Units");
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    ASSERT_EQ(paper->GetAttribute("NeedOptionUpdate", &type, &value, &size), 0);
    // Paper-size features report 1 for `NeedOptionUpdate`, while `Units` reports 0.
    EXPECT_EQ(*value, 1);
    ASSERT_EQ(units->GetAttribute("NeedOptionUpdate", &type, &value, &size), 0);
    EXPECT_EQ(*value, 0);
}

}  // namespace
