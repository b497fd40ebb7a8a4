/*
 * Tests the customisation layer with hand-written doubles of the manager, light-access and
 * constraint links. Each double answers from maps and logs its calls, so the tests can see which
 * link CDataMgr and CCustomizeInfo forward to. CDriverCustomizeInfo and CPreConfigInfo are run
 * against printers installed in a sandbox, and their per-driver files are written just before the
 * object under test is built. CDevmodeEmulationCfg is fed a config file rewritten for each case,
 * then queried for item modes, defaults, devmode field bits and bin or media mappings.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "description/customize.h"
#include "description/preconfig.h"
#include "dxd_fixture.h"
#include "dxdq_printer.h"
#include "model/datamgr.h"
#include "win/profile.h"

using namespace Kwpf;

namespace {

// ---- doubles of the manager, the light access and the constraint handler -----------------

struct FakeManager : IDeviceModelMgrLink {
    // values answers GetFeatureValue and globals answers GetGlobalAttribute. Only the first is
    // logged in calls.
    std::map<std::string, std::string> values, globals;
    // A key joins feature and keyword with a bar, for example "Duplex|*CustomizeFlag:".
    std::map<std::string, std::vector<std::string>> attributes;  // "feature|keyword"
    HANDLE printer = nullptr;
    std::vector<std::string> calls;
    HRESULT GetFeatureValue(const std::string& f, std::string* v) override {
        calls.push_back("GetFeatureValue " + f);
        auto it = values.find(f);
        if (it == values.end()) {
            // On a miss the output is cleared as well as failed, which the data-manager test
            // relies on when it expects an empty string after "Missing".
            v->clear();
            return E_FAIL;
        }
        *v = it->second;
        return 0;
    }
    HANDLE GetPrinterHandle() override { return printer; }
    void SetPrinterHandle(HANDLE p) override { printer = p; }
    HRESULT SaveSettings(HANDLE, int context) override {
        calls.push_back("SaveSettings " + std::to_string(context));
        // Context 6 fails and any other succeeds, so a test can see both results passed through.
        return context == 6 ? E_FAIL : 0;
    }
    HRESULT GetGlobalAttribute(const std::string& k, std::string* v) override {
        auto it = globals.find(k);
        if (it == globals.end()) return E_FAIL;
        *v = it->second;
        return 0;
    }
    HRESULT GetFeatureAttributeList(const std::string& f, const std::string& k, std::vector<std::string>* v) override {
        calls.push_back("GetFeatureAttributeList " + f + " " + k);
        auto it = attributes.find(f + "|" + k);
        if (it == attributes.end()) return E_FAIL;
        *v = it->second;
        return 0;
    }
};

// Gives the same answers for any feature: "*DefaultOption:" yields Fixed, "*CustomizeFlag:" yields
// NotChange, and other keywords fail. Each question is logged as "feature keyword".
struct FakeLite : IDMLiteAccessLink {
    std::vector<std::string> asked;
    std::map<std::string, std::string> globals;
    HRESULT GetFeatureKeywordList(const std::string& f, const std::string& k, std::vector<std::string>* v) override {
        asked.push_back(f + " " + k);
        if (k == "*DefaultOption:") *v = {"Fixed"};
        else if (k == "*CustomizeFlag:") *v = {"NotChange"};
        else return E_FAIL;
        return 0;
    }
    HRESULT GetGlobalKeyword(const std::string& k, std::string* v) override {
        auto it = globals.find(k);
        if (it == globals.end()) return E_FAIL;
        *v = it->second;
        return 0;
    }
};

// CheckChangeDefault always returns 0x1234, so a caller can prove the code came back unchanged.
// CheckChange and ResolveSecondary return the two switches.
struct FakeConstraints : ICstHandlerLink {
    bool change = false, secondary = true;
    std::vector<std::string> calls;
    HRESULT CheckChangeDefault(int a, int b, const std::string& f, const std::string& o, CWhyInfo*) override {
        // The two ints are joined without a separator, so (1, 2) is logged as "12".
        calls.push_back("CheckChangeDefault " + std::to_string(a) + std::to_string(b) + " " + f + "." + o);
        return 0x1234;
    }
    bool CheckChange(int, int, const std::string& f, const std::string& o, CFinalSolutions*) override {
        calls.push_back("CheckChange " + f + "." + o);
        return change;
    }
    bool ResolveSecondary(int, int, const std::string& f, const std::string& o, CFinalSolutions*) override {
        calls.push_back("ResolveSecondary " + f + "." + o);
        return secondary;
    }
};

// ---- data manager -------------------------------------------------------------------------

TEST(DataMgr, ForwardsToItsManagerAndHandler) {
    FakeManager m;
    FakeConstraints c;
    m.values["Duplex"] = "LongEdge";
    m.globals["*ModelName:"] = "Demo";
    {
        // Built in an inner scope, so the doubles are inspected after the facade is gone.
        CDataMgr data(&m, &c);
        // Starts as "junk", so the asserts show that a hit overwrites the string and a miss
        // empties it.
        std::string v = "junk";
        EXPECT_EQ(data.GetValue("Duplex", &v), 0);
        EXPECT_EQ(v, "LongEdge");
        EXPECT_EQ(data.GetValue("Missing", &v), E_FAIL);
        EXPECT_TRUE(v.empty());
        data.SetPrinterHandle(reinterpret_cast<HANDLE>(0x42));
        EXPECT_EQ(data.GetPrinterHandle(), reinterpret_cast<HANDLE>(0x42));
        EXPECT_EQ(data.GetDeviceModelMgr(), &m);
        EXPECT_EQ(data.SaveSettings(nullptr, 6), E_FAIL);
        EXPECT_EQ(data.SaveSettings(nullptr, 4), 0);
        EXPECT_EQ(data.GetDeviceKeyword("*ModelName:", &v), 0);
        EXPECT_EQ(v, "Demo");
        EXPECT_EQ(data.IsConstrained(1, 2, "Duplex", "None", nullptr), 0x1234);
        // With change false, the expected log has no ResolveSecondary after the first CheckChange.
        // With change true, ResolveSecondary follows and its true answer makes the result true.
        EXPECT_FALSE(data.ApplyConstraintActions(0, 0, "Duplex", "None", nullptr));
        c.change = true;
        EXPECT_TRUE(data.ApplyConstraintActions(0, 0, "Duplex", "None", nullptr));
    }
    // The facade owned neither: both are still usable.
    EXPECT_EQ(c.calls, (std::vector<std::string>{"CheckChangeDefault 12 Duplex.None", "CheckChange Duplex.None",
                                                  "CheckChange Duplex.None", "ResolveSecondary Duplex.None"}));
    // GetDeviceKeyword is answered through globals, which the fake does not log, so the last
    // logged manager call is still the save.
    EXPECT_EQ(m.calls.back(), "SaveSettings 4");
    // With no constraint handler, IsConstrained reports E_FAIL and ApplyConstraintActions reports
    // false.
    CDataMgr bare(&m);
    EXPECT_EQ(bare.IsConstrained(0, 0, "a", "b", nullptr), E_FAIL);
    EXPECT_FALSE(bare.ApplyConstraintActions(0, 0, "a", "b", nullptr));
}

// ---- feature customisation ------------------------------------------------------------------

TEST(CustomizeState, ParsesFlags) {
    // NotChange gives 6, which is DefaultOption's 2 plus 4. Matching is case-sensitive, since
    // "notchange" gives 0. IsParsed is expected to be true exactly when the flags are nonzero.
    struct Case {
        const char* text;
        uint16_t flags;
    } cases[] = {{"DefaultOption", 2}, {"NotChange", 6}, {"None", 1}, {"Other", 0}, {"notchange", 0}};
    for (const auto& c : cases) {
        CCustomizeState s;
        s.Parse(c.text);
        EXPECT_EQ(s.GetFlags(), c.flags) << c.text;
        EXPECT_EQ(s.IsParsed(), c.flags != 0);
    }
    CCustomizeState s;
    s.Parse("NotChange");
    EXPECT_TRUE(s.HasCustomizedDefault());
    EXPECT_TRUE(s.IsNotChangeable());
}

TEST(CustomizeInfo, ThroughManagerOrLightAccess) {
    FakeManager m;
    // Through the manager, the flag is read under "*CustomizeFlag:" and the customised default
    // under "DefaultOption" without a colon.
    m.attributes["Duplex|*CustomizeFlag:"] = {"NotChange"};
    m.attributes["Duplex|DefaultOption"] = {"LongEdge"};
    m.attributes["Staple|*CustomizeFlag:"] = {"DefaultOption"};
    m.attributes["Staple|DefaultOption"] = {"Off"};
    m.values["Duplex"] = "LongEdge";
    m.values["Staple"] = "TopLeft";
    CCustomizeInfo info(&m, nullptr);
    EXPECT_TRUE(info.IsNotChangeable("Duplex"));
    // Duplex is fixed only to LongEdge, the value of its default attribute. Staple carries only
    // the DefaultOption flag, so it is fixed to nothing.
    EXPECT_TRUE(info.IsFixedToValue("Duplex", "LongEdge"));
    EXPECT_FALSE(info.IsFixedToValue("Duplex", "None"));
    // True here because the current value LongEdge equals the customised default.
    EXPECT_TRUE(info.IsCurrentCustomizedDefault("Duplex", "LongEdge"));
    EXPECT_TRUE(info.HasCustomizedDefault("Staple"));
    EXPECT_FALSE(info.IsNotChangeable("Staple"));
    EXPECT_FALSE(info.IsFixedToValue("Staple", "Off"));
    EXPECT_FALSE(info.IsCurrentCustomizedDefault("Staple", "Off"));  // current is TopLeft
    EXPECT_FALSE(info.HasCustomizedDefault("Color"));
    CCustomizeState state;
    // A feature with no flag attribute yields no state.
    EXPECT_FALSE(info.GetCustomizeState("Color", &state));

    FakeLite lite;
    // Light access asks with "*DefaultOption:" including the colon, as the first logged question
    // shows.
    CCustomizeInfo light(nullptr, &lite);
    std::string text;
    EXPECT_TRUE(light.GetCustomizedDefault("Duplex", &text));
    EXPECT_EQ(text, "Fixed");
    EXPECT_TRUE(light.IsFixedToValue("Duplex", "Fixed"));
    EXPECT_EQ(lite.asked.front(), "Duplex *DefaultOption:");

    // With neither link, attribute reads fail.
    CCustomizeInfo none(nullptr, nullptr);
    std::vector<std::string> values;
    EXPECT_EQ(none.GetAttribute("Duplex", "*CustomizeFlag:", &values), E_FAIL);
}

class DriverCustomizeTest : public dxdq::PrinterSandbox {};

TEST_F(DriverCustomizeTest, ValueFromDescriptionOrPrinterData) {
    HANDLE h = Install(dxdq::kDemoModel, u"Demo");
    // Traced results: a nonempty *PDCTID: gives 1. An empty one plus "True" gives 2. Lowercase
    // "true" and no globals both give 0. loaded is set in every case.
    struct Case {
        std::map<std::string, std::string> globals;
        DWORD value;
    } cases[] = {
        {{{"*PDCTID:", "X1"}}, 1},
        {{{"*PDCTID:", ""}, {"*CustomizedDriver:", "True"}}, 2},
        {{{"*CustomizedDriver:", "true"}}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        FakeManager m;
        m.globals = c.globals;
        // Each case uses a fresh manager on the same printer.
        CDriverCustomizeInfo info(&m, h, nullptr);
        bool loaded = false;
        EXPECT_EQ(info.IsCustomizedDriver(&loaded), c.value != 0);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(info.GetValue(), c.value);
    }
    FakeLite lite;
    lite.globals["*CustomizedDriver:"] = "True";
    CDriverCustomizeInfo viaLite(nullptr, h, &lite);
    // Stores 2 as the printer's "CustomizedDriver" data under the empty key.
    ASSERT_TRUE(viaLite.WriteCustomizedDriverFlag());
    DWORD stored = 0;
    ASSERT_TRUE(GetPrinterDataDword(h, u"", u"CustomizedDriver", &stored));
    EXPECT_EQ(stored, 2u);
    // Without description access the printer data answers.
    CDriverCustomizeInfo fromData(nullptr, h, nullptr);
    // This answer depends on the flag written just above, so the two steps must stay in this
    // order.
    bool loaded = false;
    EXPECT_TRUE(fromData.IsCustomizedDriver(&loaded));
    EXPECT_TRUE(loaded);
    // A second printer never got the flag, so with no links it is neither customised nor loaded,
    // and nothing is written.
    HANDLE other = Install(WriteModel("x", "X Model", "a.dxdb", {{"a.dxdb", "*A: 1\n"}}), u"X");
    CDriverCustomizeInfo nothing(nullptr, other, nullptr);
    EXPECT_FALSE(nothing.IsCustomizedDriver(&loaded));
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(nothing.WriteCustomizedDriverFlag());
}

// ---- device-mode emulation ------------------------------------------------------------------

class DmeTest : public dxdtest::SandboxTest {
protected:
    CDevmodeEmulationCfg& Load(const std::string& section) {
        // The [DME,1] section sits between a [Log] section and an [Other] section, so only lines
        // inside it should count. The bin.TRAY1=99 line in [Other] must not affect mapping.
        path_ = dxdtest::WriteSandboxFile("cfg\\m.cfg", "[Log]\nLog=0\n[DME,1]\n" + section + "[Other]\nbin.TRAY1=99\n");
        EXPECT_EQ(cfg_.Load(path_, 1), 1);
        return cfg_;
    }
    std::u16string path_;
    // Reused by every Load within one test, so each Load replaces the previous configuration.
    CDevmodeEmulationCfg cfg_;
};

TEST_F(DmeTest, MissingFileOrSection) {
    CDevmodeEmulationCfg cfg;
    // A missing file returns -1, and later queries keep returning -1 until a load succeeds.
    EXPECT_EQ(cfg.Load(u"C:\\nowhere.cfg", 1), -1);
    EXPECT_EQ(cfg.HasSection(), 0);
    uint16_t w = 0;
    EXPECT_EQ(cfg.GetItemMode(1, &w), -1);
    DWORD out = 0;
    EXPECT_EQ(cfg.ComputeDmFields(0, 0, &out), -1);
    // The section is named "[dme,2]". Loading index 1 finds no section yet still answers the
    // initial values. Loading index 2 matches the name case-insensitively and applies merge 0.
    std::u16string p = dxdtest::WriteSandboxFile("cfg\\n.cfg", "[dme,2]\ncollate.merge=0\n");
    EXPECT_EQ(cfg.Load(p, 1), 1);
    EXPECT_EQ(cfg.HasSection(), 0);
    ASSERT_EQ(cfg.GetItemMode(1, &w), 1);
    EXPECT_EQ(w, 1);  // initial merge of "collate"
    EXPECT_EQ(cfg.Load(p, 2), 1);
    EXPECT_EQ(cfg.HasSection(), 1);
    ASSERT_EQ(cfg.GetItemMode(1, &w), 1);
    EXPECT_EQ(w, 0);
}

TEST_F(DmeTest, ModeAnswersMergeAndDefaultAnswersMode) {
    // Item 2 reads 0 from resolution.merge, and its default is 5 from resolution.mode, not the
    // resolution.default of 9. Item 3 reads 3 from bin.merge written with an uppercase 0X. Item
    // 5's default is 2 from color.mode.
    auto& cfg = Load("resolution.merge=0\nresolution.mode=5\nresolution.default=9\ncolor.mode=0x2\nbin.merge=0X3\n");
    uint16_t w = 0;
    ASSERT_EQ(cfg.GetItemMode(2, &w), 1);
    EXPECT_EQ(w, 0);
    ASSERT_EQ(cfg.GetItemMode(3, &w), 1);
    EXPECT_EQ(w, 3);
    ASSERT_EQ(cfg.GetItemDefault(2, &w), 1);
    EXPECT_EQ(w, 5);
    ASSERT_EQ(cfg.GetItemDefault(5, &w), 1);
    EXPECT_EQ(w, 2);
    // Modes accept items 1 to 4 and defaults accept only items 2 and 5. An item outside that range
    // returns -2, and a null output returns -1.
    for (int bad : {0, 5, 6, -1}) EXPECT_EQ(cfg.GetItemMode(bad, &w), -2) << bad;
    for (int bad : {0, 1, 3, 4}) EXPECT_EQ(cfg.GetItemDefault(bad, &w), -2) << bad;
    EXPECT_EQ(cfg.GetItemMode(1, nullptr), -1);
}

TEST_F(DmeTest, FieldsOperationsAndMerges) {
    // Cases 3 and 4 show that collate.merge=2 clears 0x8000 when collate is 1 and sets it when
    // collate is 0. Media merge 1 adds 0x2000000, while an empty section drops it. Only the last
    // case loses 0x2400|0x200.
    struct Case {
        const char* section;
        DWORD in;
        int collate;
        DWORD out;
    } cases[] = {
        // "COLLATE" cleared by the fields line, set again by the collate merge of 1.
        {"fields.COLLATE=1\n", 0x8000, 1, 0x8000 | 0x2400 | 0x200},
        {"fields.COLLATE=1\ncollate.merge=0\n", 0x8000, 1, 0x2400 | 0x200},
        {"collate.merge=2\n", 0x8000, 1, 0x2400 | 0x200},
        {"collate.merge=2\n", 0, 0, 0x8000 | 0x2400 | 0x200},
        {"collate.merge=7\nfields.ORIENTATION=2\n", 0x8000, 0, 0x8000 | 0x2400 | 0x200 | 0x1},
        {"media.merge=1\n", 0, 0, 0x8000 | 0x2400 | 0x200 | 0x2000000},
        {"", 0x2000000, 0, 0x8000 | 0x2400 | 0x200},
        {"resolution.merge=0\nbin.merge=2\nfields.COPIES=2\nfields.SCALE=1\n", 0x10, 0, 0x8000 | 0x100},
    };
    for (const auto& c : cases) {
        // Rewrites the same file and reloads cfg_ on every iteration.
        CDevmodeEmulationCfg& cfg = Load(c.section);
        DWORD out = 0;
        ASSERT_EQ(cfg.ComputeDmFields(c.in, c.collate, &out), 1) << c.section;
        EXPECT_EQ(out, c.out) << c.section;
    }
}

TEST_F(DmeTest, BinAndMediaMapping) {
    // A value named on a bin line maps back to its item, so 15 gives 3. An unlisted 77 passes
    // through, unless bin.default supplies 7.
    auto& cfg = Load("bin.TRAY2=15\n");
    EXPECT_EQ(cfg.MapValue(3, 15), 3u);
    EXPECT_EQ(cfg.MapValue(3, 77), 77u);
    auto& withDefault = Load("bin.TRAY2=15\nbin.default=7\n");
    EXPECT_EQ(withDefault.MapValue(3, 77), 7u);
    auto& windows = Load("bin.WindowsValue=1\n");
    // With WindowsValue=1, bin 14 maps to 1 and 11 maps to 4.
    EXPECT_EQ(windows.MapValue(3, 14), 1u);
    EXPECT_EQ(windows.MapValue(3, 11), 4u);
    auto& media = Load("media.WindowsValue=1\nmedia.PAPER_OHP=40\n");
    EXPECT_EQ(media.MapValue(4, 1), 513u);
    EXPECT_EQ(media.MapValue(4, 40), 0x204u);
    DWORD count = 0;
    uint32_t* list = nullptr;
    // The caller owns the list and frees it with delete[]. With a count of 10 the test reads
    // indices 18 and 19, so the array holds two words per entry, the last pair being 0x204 then
    // 40.
    ASSERT_EQ(media.GetWindowsValueList(4, &count, &list), 1);
    ASSERT_EQ(count, 10u);
    EXPECT_EQ(list[18], 0x204u);
    EXPECT_EQ(list[19], 40u);
    delete[] list;
    EXPECT_EQ(media.GetWindowsValueList(0, &count, &list), -2);
    // An empty section yields a count of 0 and a null list rather than an empty allocation.
    ASSERT_EQ(Load("").GetWindowsValueList(3, &count, &list), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);

    // ApplyToDevmode rewrites the source, collate and media fields in place. Source 15 becomes 3
    // and media 3 becomes 0x202.
    auto& apply = Load("bin.TRAY2=15\ncollate.COLLATE_TRUE=0\nmedia.PAPER_THICK=3\n");
    DEVMODEW dm{};
    dm.dmDefaultSource = 15;
    dm.dmCollate = 0;
    dm.dmMediaType = 3;
    ASSERT_EQ(apply.ApplyToDevmode(&dm), 1);
    EXPECT_EQ(dm.dmDefaultSource, 3);
    EXPECT_EQ(dm.dmCollate, 1);  // the changed entry {1, 0} wins over {0, 0}
    EXPECT_EQ(dm.dmMediaType, 0x202u);
    EXPECT_EQ(apply.ApplyToDevmode(nullptr), -1);
}

TEST_F(DmeTest, MalformedAndRepeatedLines) {
    // Empty values, "12a", "0x" and "1x" are dropped, so collate keeps 1 and item 4 keeps 0.
    // Repeated keys let the last one win, and keys ignore case, so BIN.Merge=5 gives 5. The empty
    // bin.TRAY1 maps nothing, so 1 passes through.
    auto& cfg = Load(
        "collate.merge=\ncollate.merge=12a\nbin.merge=0x\nbin.merge=3\nbin.merge=4\nBIN.Merge=5\nmedia.merge=1x\n"
        "formdb.mode=0x101\nbin.TRAY1=\n");
    uint16_t w = 0;
    cfg.GetItemMode(1, &w);
    EXPECT_EQ(w, 1);
    cfg.GetItemMode(3, &w);
    EXPECT_EQ(w, 5);
    cfg.GetItemMode(4, &w);
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(cfg.IsFormDbModeOn());
    EXPECT_EQ(cfg.MapValue(3, 1), 1u);
    // 0x10001 does not fit the 16-bit output and is dropped, so the initial 1 remains.
    auto& big = Load("bin.merge=0x10001\n");
    big.GetItemMode(3, &w);
    EXPECT_EQ(w, 1);
}

TEST_F(DmeTest, DemoModelSection) {
    CDevmodeEmulationCfg cfg;
    // Reads the demo model's own config through a "Z:" path built from the model directory.
    ASSERT_EQ(cfg.Load(u"Z:" + Utf8ToWide(dxdq::kDemoModel) + u"/DEMOMFP.cfg", 1), 1);
    EXPECT_EQ(cfg.HasSection(), 1);
    EXPECT_TRUE(cfg.IsFormDbModeOn());
    EXPECT_EQ(cfg.MapValue(3, 15), 3u);
    EXPECT_EQ(cfg.MapValue(3, 99), 7u);
}

// ---- pre-configuration ----------------------------------------------------------------------

class PreConfigTest : public dxdq::PrinterSandbox {
protected:
    // Each call installs a new model and printer under a fresh serial, so the files never collide.
    // The description list names a base file and the config, whose text is the given section
    // header followed by the body. No manager is passed.
    std::unique_ptr<CPreConfigInfo> Read(const std::string& section, const std::string& body,
                                          const std::string& driver = "Demo Color-MFP/2") {
        std::string n = std::to_string(++serial_);
        std::string model = WriteModel("pc" + n, driver, "a.dxdb,p" + n + ".cfg",
                                       {{"a.dxdb", "*A: 1\n"}, {"p" + n + ".cfg", "[" + section + "]\n" + body}});
        HANDLE h = Install(model, u"P" + Utf8ToWide(n));
        return std::make_unique<CPreConfigInfo>(h, nullptr);
    }
    int serial_ = 0;
};

TEST_F(PreConfigTest, SecurePrintSwitch) {
    // The Demo_Color_MFP_2 section is the one that applies to the default driver name Demo
    // Color-MFP/2. SECURE_PRINT=on enforces JobType and HardDisk but gives no default.
    auto p = Read("Demo_Color_MFP_2", "SECURE_PRINT=on\n");
    std::string o;
    ASSERT_TRUE(p->GetEnforcedValue("JobType", &o));
    EXPECT_EQ(o, "SecurePrint");
    ASSERT_TRUE(p->GetEnforcedValue("HardDisk", &o));
    EXPECT_EQ(o, "True");
    EXPECT_FALSE(p->GetDefaultValue("JobType", &o));
    // The display DIMOUT arrays for both features come first. Each feature then gets its default
    // block, a forced array of three SILENTCHANGE constraints and a dimout array. HardDisk
    // precedes JobType here.
    EXPECT_EQ(p->BuildGeneratedText(),
              "*ForcedConstraintsArray: PreConfig_HardDisk_display_DIMOUT\n{\n"
              "*Constraint: LIST(HardDisk, DIMOUT, NONE)\n}\n"
              "*ForcedConstraintsArray: PreConfig_JobType_display_DIMOUT\n{\n"
              "*Constraint: LIST(JobType, DIMOUT, NONE)\n}\n"
              "*Feature: HardDisk\n{\n*DefaultOption: True\n}\n"
              "*ForcedConstraintsArray: PreConfig_HardDisk_enforced_True\n{\n"
              "*Constraint: LIST(HardDisk.!True, SILENTCHANGE, HardDisk.True)\n"
              "*Constraint: LIST(AllProp:OPEN, SILENTCHANGE, HardDisk.True)\n"
              "*Constraint: LIST(Printing:START, SILENTCHANGE, HardDisk.True)\n}\n"
              "*ConstraintsArray: PreConfig_HardDisk_dimout_True\n{\n"
              "*Constraint: LIST(HardDisk.!True, DIMOUT, NONE)\n}\n"
              "*Feature: JobType\n{\n*DefaultOption: SecurePrint\n}\n"
              "*ForcedConstraintsArray: PreConfig_JobType_enforced_SecurePrint\n{\n"
              "*Constraint: LIST(JobType.!SecurePrint, SILENTCHANGE, JobType.SecurePrint)\n"
              "*Constraint: LIST(AllProp:OPEN, SILENTCHANGE, JobType.SecurePrint)\n"
              "*Constraint: LIST(Printing:START, SILENTCHANGE, JobType.SecurePrint)\n}\n"
              "*ConstraintsArray: PreConfig_JobType_dimout_SecurePrint\n{\n"
              "*Constraint: LIST(JobType.!SecurePrint, DIMOUT, NONE)\n}\n");
}

// SECURE_PRINT=1 overrides an explicit JobType.enforced. Names and kinds ignore case. Values
// carrying a quote, brace, comment, "%" or "*" are rejected. The first ColorMode.default wins,
// unlike the emulation config where the last repeat wins. Malformed or unknown lines produce
// nothing.
TEST_F(PreConfigTest, LinesAndTheirResults) {
    struct Case {
        const char* body;
        const char* feature;
        const char* kind;  // "enforced", "default", "display"
        const char* want;  // null: no entry
    } cases[] = {
        {"SECURE_PRINT=1\nJobType.enforced=normal_print\n", "JobType", "enforced", "SecurePrint"},
        {"SECURE_PRINT=off\nJobType.enforced=normal_print\n", "JobType", "enforced", "NormalPrint"},
        {"JobType.enforced=bogus\n", "JobType", "enforced", nullptr},
        {"JobType.enforced=9\n", "JobType", "enforced", nullptr},
        {"Option_MemorySelect.default=512\n", "InstalledMemory", "default", "512MB"},
        {"option_memoryselect.DEFAULT=1024\n", "InstalledMemory", "default", "1024MB"},
        {"Option_MemorySelect.default=1\"}\n", "InstalledMemory", "default", nullptr},
        {"Option_MemorySelect.default=1 // x\n", "InstalledMemory", "default", nullptr},
        {"Option_MemorySelect.default=5{\n", "InstalledMemory", "default", nullptr},
        {"Option_MemorySelect.default=2*%c\n", "InstalledMemory", "default", nullptr},
        {"ColorMode.default=gray\nColorMode.default=color\n", "OutputColor", "default", "Gray"},
        {"Option_Finisher.enforced=FinisherA\n", "Finisher", "enforced", "AFinisher"},
        {"Duplex.display=show\n", "Duplex", "display", "SHOW"},
        {"Duplex.display=3\n", "Duplex", "display", nullptr},
        {"Unknown.default=1\nDuplex=1\nDuplex.default\n", "Duplex", "default", nullptr},
        {"Dup=lex.default=1\n", "Duplex", "default", nullptr},
        {"Duplex.other=1\n", "Duplex", "default", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The DEFAULT section with driver "Any" makes every case go through the fallback section.
        std::unique_ptr<CPreConfigInfo> loaded = Read("DEFAULT", c.body, "Any");
        std::string got;
        bool found = std::string(c.kind) == "enforced" ? loaded->GetEnforcedValue(c.feature, &got)
                     : std::string(c.kind) == "default" ? loaded->GetDefaultValue(c.feature, &got)
                                                        : loaded->IsDisplayShow(c.feature);
        if (std::string(c.kind) == "display") {
            EXPECT_EQ(found, c.want != nullptr);
        } else {
            // got is printed so a mismatch shows what was read.
            EXPECT_EQ(found, c.want != nullptr) << got;
            if (c.want && found) {
                EXPECT_EQ(got, c.want);
            }
        }
    }
}

TEST_F(PreConfigTest, DriverSectionBeforeDefaultAndDisplayOnlyText) {
    // The driver's own hide outweighs DEFAULT's show, and only a HIDE display array is generated.
    // For q the Other section does not apply, so DEFAULT's show is used.
    auto p = Read("Demo_Color_MFP_2", "Duplex.display=hide\n[DEFAULT]\nDuplex.display=show\n");
    EXPECT_FALSE(p->IsDisplayShow("Duplex"));
    EXPECT_EQ(p->BuildGeneratedText(),
              "*ForcedConstraintsArray: PreConfig_Duplex_display_HIDE\n{\n*Constraint: LIST(Duplex, HIDE, NONE)\n}\n");
    auto q = Read("Other", "Duplex.display=show\n[DEFAULT]\nDuplex.display=show\n");
    EXPECT_TRUE(q->IsDisplayShow("Duplex"));
    // No applicable section gives empty text. Writing then fails and leaves the path untouched.
    auto empty = Read("Other", "Duplex.display=show\n");
    EXPECT_EQ(empty->BuildGeneratedText(), "");
    std::u16string path = u"unchanged";
    EXPECT_FALSE(empty->WriteGeneratedText(&path));
    EXPECT_EQ(path, u"unchanged");
}

TEST_F(PreConfigTest, GeneratedTextFileAndMatches) {
    // Traced below, ColorMode.default=2 becomes OutputColor Color and Duplex.enforced=1 becomes
    // DuplexLongEdge.
    auto p = Read("Demo_Color_MFP_2", "ColorMode.default=2\nDuplex.enforced=1\n");
    std::u16string path;
    ASSERT_TRUE(p->WriteGeneratedText(&path));
    // The file lands under a path containing DXD and holds exactly the generated text.
    EXPECT_NE(path.find(u"DXD"), std::u16string::npos);
    std::string bytes = dxdq::ReadAll(dxdq::NativeOf(path));
    EXPECT_EQ(bytes, p->BuildGeneratedText());
    // Adding the generated file to a tree whose OutputColor default is Auto must turn that default
    // into Color.
    CDxdTree tree(dxdtest::WriteSandboxFile("g\\base.dxdb", "*Feature: OutputColor {\n*DefaultOption: Auto\n}\n"));
    tree.AddFile(path);
    EXPECT_NE(dxdtest::Dump(tree).find("*Feature: OutputColor\n  *DefaultOption: Color\n"), std::string::npos)
        << dxdtest::Dump(tree);
    // Removed so later tests do not see it.
    DeleteFileByName(path);

    FakeManager m;
    m.values["OutputColor"] = "Color";
    m.values["Duplex"] = "None";
    CDataMgr data(&m);
    EXPECT_TRUE(p->MatchesDefault("OutputColor", "Color", &data));
    EXPECT_FALSE(p->MatchesDefault("OutputColor", "Gray", &data));
    // MatchesEnforced also compares the manager's current value, so None fails until the value is
    // set to DuplexLongEdge.
    EXPECT_FALSE(p->MatchesEnforced("Duplex", "DuplexLongEdge", &data));  // current differs
    m.values["Duplex"] = "DuplexLongEdge";
    EXPECT_TRUE(p->MatchesEnforced("Duplex", "DuplexLongEdge", &data));
    EXPECT_FALSE(p->MatchesEnforced("Missing", "x", &data));
}

}  // namespace
