/*
 * Tests CForm, the process-wide form list that merges forms of the print spooler with local forms
 * kept as hex-named keys under the user's CustomForms key. FakeFormsManager stands in for the link
 * CForm queries, giving the printer handle and the limit keywords *MaxCommonForm: and
 * *MaxLocalForm:. Because CForm is a single instance, the fixture resets it before and after each
 * test. Tests reset it again whenever they change the limits or rights it reads. CForm probes the
 * spooler for add and set rights once, and names forms as KWC_ or KWL_ options.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "settings/curuserreg.h"
#include "settings/forms.h"
#include "userreg_fixture.h"
#include "util/kwfile.h"
#include "util/utilities.h"

using namespace Kwpf;
using userregtest::kSettingsKey;

namespace {

class FakeFormsManager : public IFormsManagerLink {
public:
    HRESULT GetFeatureValueW(const std::string& feature, std::u16string* value) override {
        // Only DecimalComma is known; any other feature fails.
        if (feature != "DecimalComma") return E_FAIL;
        *value = u"Off";
        return S_OK;
    }
    HANDLE GetPrinterHandle() override { return printer; }
    HRESULT GetGlobalAttribute(const std::string& keyword, std::string* value) override {
        auto it = globals.find(keyword);
        if (it == globals.end()) return E_FAIL;
        *value = it->second;
        return S_OK;
    }
    HANDLE printer = nullptr;
    // Both limits start at 2; tests change or erase them to set how many forms land in the first
    // lists.
    std::map<std::string, std::string> globals{{"*MaxCommonForm:", "2"}, {"*MaxLocalForm:", "2"}};
};

class FormsTest : public userregtest::PrinterTest {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        CForm::ResetInstance();
        manager_.printer = printer_;
    }
    void TearDown() override {
        CForm::ResetInstance();
        PrinterTest::TearDown();
    }
    void AddSpoolerForm(const std::u16string& name, LONG w = 100000, LONG h = 200000) {
        std::u16string copy = name;
        // The imageable area is inset by 1, 2, 3 and 4 from left, top, right and bottom, so its
        // fields can be told apart in the checks.
        FORM_INFO_1W info{FORM_USER, copy.data(), {w, h}, {1, 2, w - 3, h - 4}};
        ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<BYTE*>(&info))) << WideToUtf8(name);
    }
    bool SpoolerHasForm(const std::u16string& name) {
        std::u16string copy = name;
        DWORD needed = 0;
        // GetFormW with no buffer fails but reports the size it needs, so a non-zero size means
        // the form exists.
        GetFormW(printer_, copy.data(), 1, nullptr, 0, &needed);
        return needed != 0;
    }
    void AddLocal(const std::u16string& name, DWORD w, DWORD l) {
        // A local form lives under a key named by the hex form of its name, with its length and
        // width as DWORDs.
        std::u16string path = std::u16string(kSettingsKey) + u"\\CustomForms\\" + WideToHexString(name);
        ASSERT_TRUE(SetUserDword(path, u"FormLength", l));
        ASSERT_TRUE(SetUserDword(path, u"FormWidth", w));
    }
    std::vector<std::u16string> Names(int which, bool second) {
        std::vector<FormRecord> forms;
        CForm::GetInstance(&manager_)->EnumForms(&forms, which, second);
        std::vector<std::u16string> names;
        for (const auto& f : forms) names.push_back(f.formName);
        return names;
    }
    FakeFormsManager manager_;
};

TEST_F(FormsTest, ProbeAnswersByRights) {
    struct Row {
        const char* add;
        const char* set;
        int access;
    } rows[] = {{"0", "1", 1}, {"0", "0", 1}, {"1", "0", 2}, {"1", "1", 3}};
    for (const auto& r : rows) {
        prt::sandbox::profile_set("spooler", "AddFormRight", r.add);
        prt::sandbox::profile_set("spooler", "SetFormRight", r.set);
        CForm::ResetInstance();
        CForm* forms = CForm::GetInstance(&manager_);
        SCOPED_TRACE(std::string(r.add) + r.set);
        EXPECT_EQ(forms->GetDatabaseAccess(), r.access);
        EXPECT_EQ(forms->CountCommonForms(), 0u);
        // The probe removes its trial form again.
        EXPECT_FALSE(SpoolerHasForm(u"FormForTryDBAccess"));
        // Remembered for the process.
        prt::sandbox::profile_set("spooler", "AddFormRight", "1");
        prt::sandbox::profile_set("spooler", "SetFormRight", "1");
        // Rights granted later are not seen, since the first answer is kept.
        EXPECT_EQ(forms->GetDatabaseAccess(), r.access);
        DeleteFormW(printer_, const_cast<LPWSTR>(u"FormForTryDBAccess"));
    }
}

TEST_F(FormsTest, ProbeSkipsTakenTrialNames) {
    // Both trial names are already taken, the first in other case, so the probe must pick another
    // name. Afterwards no form of the next longer name remains, and both existing forms stay in
    // the common list.
    AddSpoolerForm(u"formfortrydbaccess");
    AddSpoolerForm(u"FormForTryDBAccess0");
    CForm* forms = CForm::GetInstance(&manager_);
    EXPECT_EQ(forms->GetDatabaseAccess(), 3);
    EXPECT_TRUE(SpoolerHasForm(u"FormForTryDBAccess"));
    EXPECT_TRUE(SpoolerHasForm(u"FormForTryDBAccess0"));
    EXPECT_FALSE(SpoolerHasForm(u"FormForTryDBAccess01"));
    EXPECT_EQ(Names(CForm::kCommonForms, false),
              (std::vector<std::u16string>{u"formfortrydbaccess", u"FormForTryDBAccess0"}));
}

TEST_F(FormsTest, SharedFormsBeyondTheLimitGoToTheSecondList) {
    // \Hidden, with its leading backslash, stays out of the first list and does not count against
    // the limit of 2. U1 and U2 fill that list, and U3 onwards move to the second one.
    for (const char16_t* name : {u"U1", u"\\Hidden", u"U2", u"U3", u"U4", u"U5"}) AddSpoolerForm(name);
    CForm* forms = CForm::GetInstance(&manager_);
    EXPECT_EQ(forms->CountCommonForms(), 2u);
    EXPECT_EQ(Names(CForm::kCommonForms, false), (std::vector<std::u16string>{u"U1", u"U2"}));
    std::vector<std::u16string> second = Names(CForm::kCommonForms, true);
    ASSERT_GT(second.size(), 100u);  // built-in forms never show
    EXPECT_EQ(second.front(), u"Letter");
    EXPECT_EQ(std::vector<std::u16string>(second.end() - 4, second.end()),
              (std::vector<std::u16string>{u"\\Hidden", u"U3", u"U4", u"U5"}));
    // Numbers count every form of the spooler, built-in ones first (116 of them).
    FormRecord r;
    EXPECT_FALSE(forms->FindByOptionName("KWC_118", &r));  // "\Hidden", in the second list only
    ASSERT_TRUE(forms->FindByFormName(u"U2", FormRecord::kCommon, &r));
    // With 116 built-in forms first, U1 is number 117, \Hidden 118 and U2 119.
    EXPECT_EQ(r.optionName, "KWC_119");
    EXPECT_EQ(r.imageable[0], 1);       // left
    EXPECT_EQ(r.imageable[1], 199996);  // bottom
    EXPECT_EQ(r.imageable[2], 99997);   // right
    EXPECT_EQ(r.imageable[3], 2);       // top
    DWORD flags = 9;
    // Common form names match without regard to case, and the flags tell user forms from built-in
    // ones.
    EXPECT_TRUE(forms->FindForm(u"u4", FormRecord::kCommon, &flags));
    EXPECT_EQ(flags, FORM_USER);
    EXPECT_TRUE(forms->FindForm(u"a4", FormRecord::kCommon, &flags));
    EXPECT_EQ(flags, FORM_BUILTIN);
    // A user form can be changed with access 3 but not with 1, and a built-in form not even with
    // 3.
    EXPECT_TRUE(forms->CanChange(r, 3));
    EXPECT_FALSE(forms->CanChange(r, 1));
    r.flags = FORM_BUILTIN;
    EXPECT_FALSE(forms->CanChange(r, 3));
}

TEST_F(FormsTest, LocalFormsAndTheirLimit) {
    AddLocal(u"a/b\\c", 100000, 150000);
    AddLocal(u"Second", 110000, 160000);
    AddLocal(u"Third", 120000, 170000);
    struct Row {
        const char* max;
        size_t count;
    } rows[] = {{"2", 2}, {"5", 3}, {nullptr, 0}};
    for (const auto& r : rows) {
        if (r.max) manager_.globals["*MaxLocalForm:"] = r.max;
        else manager_.globals.erase("*MaxLocalForm:");
        CForm::ResetInstance();
        EXPECT_EQ(CForm::GetInstance(&manager_)->CountLocalForms(), r.count) << (r.max ? r.max : "none");
    }
    manager_.globals["*MaxLocalForm:"] = "5";
    CForm::ResetInstance();
    CForm* forms = CForm::GetInstance(&manager_);
    FormRecord r;
    // Keys enumerate by their hex names: "Second", "Third", then "a/b\c".
    ASSERT_TRUE(forms->FindByOptionName("KWL_3", &r));
    EXPECT_EQ(r.formName, u"a/b\\c");
    EXPECT_EQ(r.formId, 256);
    EXPECT_EQ(r.width, 100000);
    EXPECT_EQ(r.imageable[1], 150000);
    EXPECT_TRUE(IsLocalFormName(r.optionName));
    DWORD flags = 9;
    EXPECT_TRUE(forms->FindForm(u"Second", FormRecord::kLocal, &flags));
    EXPECT_EQ(flags, 0u);
    // Local names, unlike common ones, match only in the same case.
    EXPECT_FALSE(forms->FindForm(u"second", FormRecord::kLocal, &flags));
    // Changes through the object reload the list.
    FormRecord added;
    added.kind = FormRecord::kLocal;
    // A name with a colon, a star and a question mark still round-trips through AddForm and
    // FindByFormName.
    added.formName = u"\u65e5\u672c:*?";
    added.width = 90000;
    added.length = 91000;
    ASSERT_TRUE(forms->AddForm(added));
    EXPECT_EQ(forms->CountLocalForms(), 4u);
    ASSERT_TRUE(forms->FindByFormName(added.formName, FormRecord::kLocal, &r));
    EXPECT_EQ(r.length, 91000);
    ASSERT_TRUE(forms->DeleteForm(added));
    EXPECT_EQ(forms->CountLocalForms(), 3u);
    // A key without its sizes ends the walk there.
    std::u16string broken = std::u16string(kSettingsKey) + u"\\CustomForms\\" + WideToHexString(u"Fourth");
    // Fourth has a width but no length, and its hex name starting 0046 sorts before the others, so
    // the walk stops at once.
    ASSERT_TRUE(SetUserDword(broken, u"FormWidth", 1));
    ASSERT_TRUE(forms->Reload());
    EXPECT_EQ(forms->CountLocalForms(), 0u);  // "Fourth" comes first
}

TEST_F(FormsTest, LaterInstancesOnlyRebindThePrinter) {
    AddSpoolerForm(u"U1");
    CForm* forms = CForm::GetInstance(&manager_);
    EXPECT_EQ(forms->CountCommonForms(), 1u);
    AddSpoolerForm(u"U2");
    HANDLE other = AddAndOpen(u"Other");
    manager_.printer = other;
    // A later GetInstance returns the same object and only takes the new printer; the list stays
    // as first loaded until Reload.
    EXPECT_EQ(CForm::GetInstance(&manager_), forms);
    EXPECT_EQ(forms->CountCommonForms(), 1u);
    EXPECT_TRUE(forms->Reload());
    EXPECT_EQ(forms->CountCommonForms(), 2u);
    FormRecord shared;
    shared.kind = FormRecord::kCommon;
    shared.formName = u"Added";
    shared.width = 1000;
    shared.length = 2000;
    shared.SetImageableArea(0, 2000, 1000, 0);
    // With the add right withdrawn, AddForm fails and the count stays at two.
    prt::sandbox::profile_set("spooler", "AddFormRight", "0");
    EXPECT_FALSE(forms->AddForm(shared));
    EXPECT_EQ(forms->CountCommonForms(), 2u);
}

}  // namespace

namespace {

class DemoFormLimitsTest : public userregtest::PrinterTest {};

TEST_F(DemoFormLimitsTest, DemoModelNamesBothLimits) {
    // The demo model's description gives 20 for both form limits.
    CDeviceDescription_PlugIn_bin* description = CDXDSingleton::GetInstance()->GetDescription(printer_);
    ASSERT_NE(description, nullptr);
    for (const char* keyword : {"*MaxLocalForm:", "*MaxCommonForm:"}) {
        const char* text = nullptr;
        DWORD size = 0;
        ASSERT_EQ(description->GetKeywordValue(nullptr, &text, &size, keyword, 0), 0) << keyword;
        EXPECT_STREQ(text, "20");
    }
}

}  // namespace
