/*
 * Tests the feature objects that answer value, option and attribute queries over a container of
 * three fake models: index 0 is the plugin, 1 the core and 2 the public model. SetUp builds the
 * models, gives node indices 7 and 9 the names PaperSize and Finish, and Customize seeds a
 * customise flag, a customised default, a description default and a stored value. The tests then
 * drive CFeature, CFeature_PlugIn, CFeature_GpdPpd and the system feature classes. They check
 * result codes, the values handed back, and which fake model recorded writes. The option macro
 * evaluator installed by a test is cleared in TearDown so it does not carry into the next test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/feature.h"
#include "plugin_fake_model.h"
#include "sandbox.h"
#include "util/hostenv.h"
#include "util/protect.h"
#include "win/printcore.h"

using namespace Kwpf;
using plugintest::FakeModel;

namespace {

// The buffer is read as a NUL-terminated string; a null buffer becomes "<null>" so a missing
// answer fails the comparison with a readable value instead of dereferencing null.
std::string Text(PBYTE value) { return value ? reinterpret_cast<const char*>(value) : "<null>"; }

std::vector<std::string> Options(CFeature& f) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    std::vector<std::string> out;
    // A nonzero result from GetOptions yields the single entry "<failed>", so a failure shows up
    // as a list mismatch rather than as an empty list.
    if (f.GetOptions(&list, &count, 0) != 0) return {"<failed>"};
    for (DWORD i = 0; i < count; ++i) out.push_back(list[i]);
    return out;
}

// Allows the listed options of one macro.
class TableEvaluator : public IOptionMacroEvaluator {
public:
    // Only this name is answered; any other macro returns false, which leaves the feature's list
    // as it is.
    std::string macro;
    std::vector<std::string> allowed;
    // Counts every evaluation, refused names included, so a test can see whether an answer was
    // reused or asked for again.
    int calls = 0;
    bool EvaluateMacroForManager(CDeviceModelMgr*, const std::string& name, const std::string& argument,
                                 std::vector<std::string>* out) override {
        ++calls;
        // Every call must carry an empty argument; a non-empty one fails the running test but the
        // evaluation still goes on.
        EXPECT_EQ(argument, "");
        if (name != macro) return false;
        *out = allowed;
        return true;
    }
};

class FeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        for (int i = 0; i < 3; ++i) {
            // The loop index is the model slot, which is what plugin(), core() and pub() read
            // back: 0, 1 and 2.
            models_[i] = new FakeModel;
            container_.AddModel(i, models_[i]);
        }
        // The second field of DxdNodeRef{0, 7} and DxdNodeRef{0, 9} selects these entries, so the
        // plugin model can name the node a feature is built on.
        plugin()->nodes[7] = "PaperSize";
        plugin()->nodes[9] = "Finish";
    }
    void TearDown() override {
        // The evaluator is process-wide, so it is reset before the temporary directory goes.
        SetOptionMacroEvaluator(nullptr);
        prt::sandbox::remove_temp(dir_);
    }
    FakeModel* plugin() { return models_[0]; }
    FakeModel* core() { return models_[1]; }
    FakeModel* pub() { return models_[2]; }
    std::unique_ptr<CFeature_PlugIn> PaperSize() {
        // A new feature is built on each call; tests seed the fake models first and then call
        // this.
        return std::make_unique<CFeature_PlugIn>(&manager_, &container_, "PaperSize", DxdNodeRef{0, 7});
    }
    // A description feature with a customise flag and default.
    void Customize(const std::string& flag, const std::string* def) {
        // The three seeded values differ (the customised default, Letter and A3), so each check
        // shows which source answered; a null def leaves "*CustomizedDefault:" unset.
        manager_.customized = true;
        plugin()->attributes[{"PaperSize", "*CustomizeFlag:"}] = flag;
        if (def) plugin()->attributes[{"PaperSize", "*CustomizedDefault:"}] = *def;
        plugin()->attributes[{"PaperSize", "DefaultOption"}] = "Letter";
        plugin()->values["PaperSize"] = "A3";
    }

    std::string dir_;
    plugintest::FakeManager manager_;
    plugintest::FakeContainer container_;
    // Zero-initialised so the slots hold null until SetUp fills them.
    FakeModel* models_[3] = {};
};

TEST_F(FeatureTest, NotChangeLocksTheCustomisedDefault) {
    std::string a4 = "A4";
    Customize("NotChange", &a4);
    auto f = PaperSize();
    PCSTR value = nullptr;
    // With the NotChange flag the customised default A4 answers, although the plugin store holds
    // A3.
    ASSERT_EQ(f->GetValue(&value), 0);
    EXPECT_STREQ(value, "A4");
    DEVMODEW dm{};
    ASSERT_EQ(f->GetDevmodeValue(&dm, sizeof dm, &value), 0);
    EXPECT_STREQ(value, "A4");
    // Choosing any other option is refused with 1 and nothing reaches the store.
    EXPECT_EQ(f->SetValue("Letter", nullptr), 1);
    EXPECT_TRUE(plugin()->writes.empty());
    PRINT_FEATURE_OPTION letter{"PaperSize", "Letter"};
    EXPECT_EQ(f->SetDevmodeValues(&dm, sizeof dm, FALSE, &letter, 1, nullptr, nullptr), 1);
    EXPECT_EQ(f->SetData("x", 1), E_FAIL);
    // Setting the locked value itself is accepted and written through as "PaperSize=A4".
    EXPECT_EQ(f->SetValue("A4", nullptr), 0);
    EXPECT_EQ(plugin()->writes, std::vector<std::string>{"PaperSize=A4"});
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    ASSERT_EQ(f->GetAttribute("DefaultOption", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "A4");
    EXPECT_EQ(type, 5u);
    // The size counts the two characters of "A4" plus the terminating NUL.
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(f->GetAttribute("*CustomizeFlag:", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "NotChange");
    // The factory default is the description's default.
    ASSERT_EQ(f->GetAttribute("*FactoryDefault:", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "Letter");
}

TEST_F(FeatureTest, DefaultOptionFlagWithoutCustomisedDefaultTakesThePlainDefault) {
    Customize("DefaultOption", nullptr);
    auto f = PaperSize();
    // With the DefaultOption flag and no "*CustomizedDefault:", the customised default falls back
    // to the description's DefaultOption, Letter.
    EXPECT_EQ(f->GetCustomizeInfo().customizedDefault, "Letter");
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    ASSERT_EQ(f->GetAttribute("DefaultOption", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "Letter");
    ASSERT_EQ(f->GetAttribute("*FactoryDefault:", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "Letter");
    // Not locked: the stores answer and take values.
    PCSTR value = nullptr;
    ASSERT_EQ(f->GetValue(&value), 0);
    EXPECT_STREQ(value, "A3");
    EXPECT_EQ(f->SetValue("A4", nullptr), 0);
}

TEST_F(FeatureTest, UncustomisedDriverAnswersNone) {
    std::string a4 = "A4";
    Customize("NotChange", &a4);
    // Clearing the manager's customised state after seeding overrides the NotChange flag, so the
    // flag reads "None" and nothing is locked.
    manager_.customized = false;
    auto f = PaperSize();
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    ASSERT_EQ(f->GetAttribute("*CustomizeFlag:", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "None");
    // Five bytes: the four characters of "None" and the NUL.
    EXPECT_EQ(size, 5u);
    PCSTR value = nullptr;
    ASSERT_EQ(f->GetValue(&value), 0);
    EXPECT_STREQ(value, "A3");
    EXPECT_EQ(f->SetValue("Letter", nullptr), 0);
    ASSERT_EQ(f->GetAttribute("DefaultOption", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "Letter");
}

TEST_F(FeatureTest, CustomisedDriverWithoutFlagAnswersNone) {
    manager_.customized = true;
    auto f = PaperSize();
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    ASSERT_EQ(f->GetAttribute("*CustomizeFlag:", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "None");
    // No "*CustomizeFlag:" attribute is seeded here, yet the flag still answers "None" and the
    // state flags read 1.
    EXPECT_EQ(f->GetCustomizeInfo().state.GetFlags(), 1);
}

TEST_F(FeatureTest, ProtectedCustomisedDefaultIsDecoded) {
    std::string encoded = EncodeProtectedString("alice");
    Customize("NotChange", &encoded);
    // With "*Security:" set to Encrypt the stored customised default is decoded before it is
    // returned, both as the value and as DefaultOption.
    plugin()->attributes[{"PaperSize", "*Security:"}] = "Encrypt";
    auto f = PaperSize();
    PCSTR value = nullptr;
    ASSERT_EQ(f->GetValue(&value), 0);
    EXPECT_STREQ(value, "alice");
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    ASSERT_EQ(f->GetAttribute("DefaultOption", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "alice");
    // Six bytes: the five decoded characters plus the NUL.
    EXPECT_EQ(size, 6u);
}

TEST_F(FeatureTest, ValuesComeFromTheFirstModelThatKnowsTheFeature) {
    pub()->values["Copies"] = "3";
    core()->values["Copies"] = "2";
    // Model 0 holds no Copies value, so the lookup reaches model 1 before model 2; the write then
    // goes to that same model only.
    CFeature f(&manager_, &container_, "Copies", 2, false);
    PCSTR value = nullptr;
    ASSERT_EQ(f.GetValue(&value), 0);
    EXPECT_STREQ(value, "2");
    EXPECT_EQ(f.SetValue("5", nullptr), 0);
    EXPECT_EQ(core()->writes, std::vector<std::string>{"Copies=5"});
    EXPECT_TRUE(pub()->writes.empty());
    // A feature no model knows fails reads, writes and entry lookups with E_FAIL, and answers
    // scope 0 and input type 11.
    CFeature unknown(&manager_, &container_, "Nothing", 2, false);
    EXPECT_EQ(unknown.GetValue(&value), E_FAIL);
    EXPECT_EQ(unknown.SetValue("1", nullptr), E_FAIL);
    EXPECT_EQ(unknown.GetScope(), 0);
    EXPECT_EQ(unknown.GetInputType(), 11);
    CDDAttribute entry;
    EXPECT_EQ(unknown.GetEntry("*Name:", &entry), E_FAIL);
}

TEST_F(FeatureTest, OptionListsAreFilteredByTheFeatureMacro) {
    plugin()->options["PaperSize"] = {"A4", "Letter", "A3"};
    plugin()->options["Finish"] = {"Off", "On"};
    TableEvaluator evaluator;
    evaluator.macro = "@CM_PaperSize";
    evaluator.allowed = {"A3", "A4", "B5"};
    SetOptionMacroEvaluator(&evaluator);
    auto f = PaperSize();
    // The allowed list A3, A4, B5 filters the own list A4, Letter, A3: Letter is dropped, B5 is
    // not added because the feature has no such option, and the own order stays.
    EXPECT_EQ(Options(*f), (std::vector<std::string>{"A4", "A3"}));
    CFeature_PlugIn finish(&manager_, &container_, "Finish", DxdNodeRef{0, 9});
    // The evaluator refuses Finish's macro, so its list comes back whole.
    EXPECT_EQ(Options(finish), (std::vector<std::string>{"Off", "On"}));
    std::vector<std::string> list = {"Letter", "A3", "A4"};
    // A caller's list is filtered in place in its own order: Letter, A3, A4 becomes A3, A4.
    EXPECT_EQ(f->RemoveOptionsByMacro("PaperSize", &list), 0);
    EXPECT_EQ(list, (std::vector<std::string>{"A3", "A4"}));
    list = {"x"};
    // A refused macro still returns 0 and leaves the list untouched.
    EXPECT_EQ(f->RemoveOptionsByMacro("Other", &list), 0);
    EXPECT_EQ(list, std::vector<std::string>{"x"});
    // A macro that allows nothing leaves an empty list, asked again next time.
    evaluator.allowed = {};
    CFeature_PlugIn none(&manager_, &container_, "PaperSize", DxdNodeRef{0, 7});
    int before = evaluator.calls;
    EXPECT_TRUE(Options(none).empty());
    EXPECT_TRUE(Options(none).empty());
    // Two option requests cost two evaluations, so an empty answer is not kept for reuse.
    EXPECT_EQ(evaluator.calls, before + 2);
    // The stand-in filters nothing.
    SetOptionMacroEvaluator(nullptr);
    CFeature_PlugIn plain(&manager_, &container_, "PaperSize", DxdNodeRef{0, 7});
    // With no evaluator installed the full own list comes back.
    EXPECT_EQ(Options(plain), (std::vector<std::string>{"A4", "Letter", "A3"}));
}

class MappedFeatureTest : public FeatureTest {
protected:
    void SetUp() override {
        FeatureTest::SetUp();
        // Both map keywords carry the same values, so the mapping is the same whichever core kind
        // is asked; Booklet gets no mapping.
        plugin()->attributes[{"Finish", "*GPDKeywordMap:"}] = "Stapling";
        plugin()->attributes[{"Finish", "*PPDKeywordMap:"}] = "Stapling";
        plugin()->options["Finish"] = {"Off", "TopLeft", "Booklet"};
        for (const char* kw : {"*GPDKeywordMap:", "*PPDKeywordMap:"}) {
            plugin()->optionAttributes[{"Finish", "Off", kw}] = "None";
            plugin()->optionAttributes[{"Finish", "TopLeft", kw}] = "Staple1";
        }
        plugin()->values["Finish"] = "Off";
        core()->options["Stapling"] = {"None", "Staple1", "Staple2"};
        // The plugin stores Off while the core holds Staple1, so a read shows which side answered.
        core()->values["Stapling"] = "Staple1";
    }
    std::unique_ptr<CFeature_PlugIn> Finish() {
        return std::make_unique<CFeature_PlugIn>(&manager_, &container_, "Finish", DxdNodeRef{0, 9});
    }
};

TEST_F(MappedFeatureTest, ValuesTravelThroughTheKeywordMap) {
    auto f = Finish();
    EXPECT_EQ(f->GetCoreKeyword(), "Stapling");
    std::string mapped;
    EXPECT_TRUE(f->MapCoreKeyword("TopLeft", &mapped));
    EXPECT_EQ(mapped, "Staple1");
    EXPECT_FALSE(f->MapCoreKeyword("Booklet", &mapped));
    // An unmapped option is passed through unchanged and the call returns false.
    EXPECT_EQ(mapped, "Booklet");
    PCSTR value = nullptr;
    ASSERT_EQ(f->GetValue(&value), 0);
    // The core value Staple1 is mapped back to the own option TopLeft; the plugin's own Off is not
    // used.
    EXPECT_STREQ(value, "TopLeft");
    // A core option no own option maps to passes unchanged.
    core()->values["Stapling"] = "Staple2";
    ASSERT_EQ(f->GetValue(&value), 0);
    EXPECT_STREQ(value, "Staple2");
    EXPECT_EQ(f->SetValue("Off", nullptr), 0);
    // The own option Off is mapped to None and written to the core only.
    EXPECT_EQ(core()->writes, std::vector<std::string>{"Stapling=None"});
    EXPECT_TRUE(plugin()->writes.empty());
    // Booklet and Staple1 are listed when their core options exist; Booklet maps to itself.
    EXPECT_EQ(Options(*f), (std::vector<std::string>{"Off", "TopLeft"}));
}

TEST_F(MappedFeatureTest, RefusedCoreSetFallsBackOnlyWithTheGpdCore) {
    struct Case {
        bool unidrv;
        bool pluginWritten;
        HRESULT result;
    } cases[] = {{true, true, 0}, {false, false, E_FAIL}};
    for (const auto& c : cases) {
        container_.unidrv = c.unidrv;
        // The core refuses every set in both cases.
        core()->setResult = E_FAIL;
        plugin()->writes.clear();
        auto f = Finish();
        EXPECT_EQ(f->SetValue("TopLeft", nullptr), c.result) << c.unidrv;
        EXPECT_EQ(!plugin()->writes.empty(), c.pluginWritten) << c.unidrv;
        DEVMODEW dm{};
        // The unrelated "Other" pair shows the split: the core receives just the mapped pair of
        // this feature (count 1), while the fallback write to the plugin passes both pairs on
        // (count 2).
        PRINT_FEATURE_OPTION pairs[] = {{"Finish", "Off"}, {"Other", "x"}};
        plugin()->writes.clear();
        EXPECT_EQ(f->SetDevmodeValues(&dm, sizeof dm, FALSE, pairs, 2, nullptr, nullptr), c.result);
        EXPECT_EQ(core()->lastPairCount, 1u);
        EXPECT_EQ(!plugin()->writes.empty(), c.pluginWritten);
        if (c.pluginWritten) {
            EXPECT_EQ(plugin()->lastPairCount, 2u);
        }
    }
}

TEST_F(MappedFeatureTest, WithoutOwnOptionsTheCoreListStands) {
    // An empty own list means the core's options are returned unmapped.
    plugin()->options["Finish"] = {};
    auto f = Finish();
    EXPECT_EQ(Options(*f), (std::vector<std::string>{"None", "Staple1", "Staple2"}));
}

TEST_F(MappedFeatureTest, OptionAttributesFallBackToTheCore) {
    core()->optionAttributes[{"Stapling", "Staple1", "DisplayName"}] = "One staple";
    auto f = Finish();
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    // TopLeft has no DisplayName of its own, so the lookup maps it to Staple1 and reads the core's
    // attribute.
    ASSERT_EQ(f->GetOptionAttribute("TopLeft", "DisplayName", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "One staple");
    // Booklet maps to nothing the core has an attribute for, so the lookup fails.
    EXPECT_EQ(f->GetOptionAttribute("Booklet", "DisplayName", &type, &v, &size), E_FAIL);
}

TEST_F(FeatureTest, ScopeAndInputTypeFromTheDescription) {
    struct Case {
        const char* featuretype;
        const char* inputType;
        const char* action;
        int scope;
        int input;
    } cases[] = {
        {nullptr, nullptr, nullptr, 1, 6},           {"PRINTER_PROPERTY", "Integer", nullptr, 2, 2},
        {"DOC_PROPERTY", "Text", nullptr, 1, 7},     {"POPUP", "PickOne", "OpenDialog", 1, 6},
        {nullptr, "Other", nullptr, 1, 6},           {nullptr, nullptr, "OpenMenu", 1, 8},
    };
    for (const auto& c : cases) {
        // Attributes are cleared each round so earlier rows leave nothing behind.
        plugin()->attributes.clear();
        if (c.featuretype) plugin()->attributes[{"PaperSize", "*Featuretype:"}] = c.featuretype;
        if (c.inputType) plugin()->attributes[{"PaperSize", "*InputType:"}] = c.inputType;
        if (c.action) plugin()->attributes[{"PaperSize", "*Action:"}] = c.action;
        auto f = PaperSize();
        EXPECT_EQ(f->GetScope(), c.scope);
        EXPECT_EQ(f->GetInputType(), c.input);
    }
}

TEST_F(FeatureTest, NeedOptionUpdateAndDmFields) {
    // The trailing true makes NeedOptionUpdate answer a one-byte value of 1 with type 1.
    CFeature_PlugIn f(&manager_, &container_, "PaperSize", DxdNodeRef{0, 7}, true);
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    ASSERT_EQ(f.GetAttribute("NeedOptionUpdate", &type, &v, &size), 0);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(*v, 1);
    // The public model holds the fields as signed decimal text, so bit 0x80000000 is set only if
    // the negative number is taken as a 32-bit pattern.
    pub()->values["DMFields"] = "-2147450880";  // 0x80008000
    DEVMODEW dm{};
    EXPECT_TRUE(f.IsDmFieldSet(&dm, sizeof dm, 0x8000));
    EXPECT_TRUE(f.IsDmFieldSet(&dm, sizeof dm, 0x80000000));
    EXPECT_FALSE(f.IsDmFieldSet(&dm, sizeof dm, 0x1));
    // The devmode handed to IsDmFieldSet is passed on to the public model.
    EXPECT_EQ(pub()->lastDevmode, &dm);
}

TEST_F(FeatureTest, CoreOnlyFeatureScope) {
    core()->attributes[{"Tray", "OpenGroupType"}] = "InstallableOptions";
    core()->options["Tray"] = {"Lower", "Upper"};
    CFeature_GpdPpd tray(&manager_, &container_, "Tray");
    // The core's OpenGroupType of InstallableOptions gives scope 2; a feature without it gets
    // scope 1.
    EXPECT_EQ(tray.GetScope(), 2);
    EXPECT_EQ(tray.GetInputType(), 6);
    EXPECT_EQ(Options(tray), (std::vector<std::string>{"Lower", "Upper"}));
    CFeature_GpdPpd other(&manager_, &container_, "Other");
    EXPECT_EQ(other.GetScope(), 1);
}

TEST_F(FeatureTest, SystemFeatures) {
    struct Os {
        const char* major;
        const char* minor;
        const char* answer;
    } versions[] = {{"5", "0", "Windows2000"}, {"5", "1", "WindowsXP"}, {"5", "2", "Windows2003"},
                    {"6", "2", "WindowsVista"}, {"10", "0", "Windows10OrLater"}, {"4", "0", nullptr}};
    for (const auto& c : versions) {
        prt::sandbox::profile_set("system", "OsMajor", c.major);
        prt::sandbox::profile_set("system", "OsMinor", c.minor);
        // Called before each case so the feature reads this case's profile values.
        ResetOsVersionCache();
        CFeature_OSType os(&manager_, &container_);
        PCSTR value = nullptr;
        if (!c.answer) {
            // A version not in the table, such as 4.0, makes GetValue fail with E_FAIL.
            EXPECT_EQ(os.GetValue(&value), E_FAIL);
            continue;
        }
        ASSERT_EQ(os.GetValue(&value), 0) << c.major << "." << c.minor;
        EXPECT_STREQ(value, c.answer);
    }
    struct Cpu {
        const char* arch;
        const char* answer;
    } cpus[] = {{"x86", "Intelx86"}, {"x64", "AMD64"}, {"arm64", nullptr}};
    for (const auto& c : cpus) {
        prt::sandbox::profile_set("system", "Architecture", c.arch);
        CFeature_CPUType cpu(&manager_, &container_);
        PCSTR value = nullptr;
        // An architecture outside x86 and x64 fails with E_FAIL and leaves value unchecked.
        EXPECT_EQ(cpu.GetValue(&value), c.answer ? 0 : E_FAIL) << c.arch;
        if (c.answer) {
            EXPECT_STREQ(value, c.answer);
        }
    }
    ResetOsVersionCache();
    CFeature_OSType os(&manager_, &container_);
    EXPECT_EQ(Options(os).size(), 5u);
    // The OS type takes no settings, reports flag "None" and has no DefaultOption.
    EXPECT_EQ(os.SetValue("WindowsXP", nullptr), E_FAIL);
    DWORD type = 0, size = 0;
    PBYTE v = nullptr;
    ASSERT_EQ(os.GetAttribute("*CustomizeFlag:", &type, &v, &size), 0);
    EXPECT_EQ(Text(v), "None");
    EXPECT_EQ(os.GetAttribute("DefaultOption", &type, &v, &size), E_FAIL);
    CFeature_CPUType cpu(&manager_, &container_);
    EXPECT_EQ(Options(cpu), (std::vector<std::string>{"Intelx86", "AMD64"}));
    CFeature_PluginType plugin(&manager_, &container_);
    PCSTR value = nullptr;
    container_.unidrv = true;
    // The same object answers according to the container flag at the time of each call.
    ASSERT_EQ(plugin.GetValue(&value), 0);
    EXPECT_STREQ(value, "UniDrv");
    container_.unidrv = false;
    ASSERT_EQ(plugin.GetValue(&value), 0);
    EXPECT_STREQ(value, "PScript");
    EXPECT_EQ(Options(plugin), (std::vector<std::string>{"PScript", "UniDrv"}));
}

}  // namespace
