/*
 * Tests how string resources are found for a device description. It covers the default library
 * lists a description names, and CResourceHandler loading an id from a comma-separated list of
 * libraries in one folder. It also covers CDDAttribute resolving entry values through those
 * libraries. Each test runs in a printer sandbox with the demo model installed. Some compile extra
 * string libraries from resource scripts, or install a second model to check that descriptions
 * keep separate defaults.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "description/dxddescription.h"
#include "description/resource.h"
#include "dxdq_printer.h"
#include "win/module.h"

using namespace Kwpf;

namespace {

class ResourceTest : public dxdq::PrinterSandbox {
protected:
    // Each test starts with the demo model installed as printer "Demo", and desc_ is its
    // description taken from the shared CDXDSingleton.
    void SetUp() override {
        dxdq::PrinterSandbox::SetUp();
        printer_ = Install(dxdq::kDemoModel, u"Demo");
        desc_ = CDXDSingleton::GetInstance()->GetDescription(printer_);
    }
    // Compiles a script of strings into C:\<folder>\<name>.
    void Library(const std::u16string& windowsPath, const std::string& strings) {
        // The script goes into the sandbox folder and is compiled to the native path behind
        // windowsPath, whose parent folders are created first. A failed compile ends the test with
        // the compiler's message.
        std::string rc = dir_ + "/lib.rc";
        std::ofstream(rc) << "STRINGTABLE\nBEGIN\n" << strings << "END\n";
        std::string native = dxdq::NativeOf(windowsPath);
        std::filesystem::create_directories(std::filesystem::path(native).parent_path());
        std::string error;
        ASSERT_TRUE(prt::rescomp::compile(rc, native, error)) << error;
    }
    HANDLE printer_ = nullptr;
    CDeviceDescription_PlugIn_bin* desc_ = nullptr;
};

TEST_F(ResourceTest, DefaultLibrariesOfTheDescription) {
    std::u16string list;
    // "String" and "Layout" both name DEMOSTR.dll in the demo description. "Bitmap" has no default
    // and returns false.
    ASSERT_TRUE(GetDefaultResourceDll(desc_, u"String", &list));
    EXPECT_EQ(list, u"DEMOSTR.dll");
    ASSERT_TRUE(GetDefaultResourceDll(desc_, u"Layout", &list));
    EXPECT_EQ(list, u"DEMOSTR.dll");
    EXPECT_FALSE(GetDefaultResourceDll(desc_, u"Bitmap", &list));
    std::u16string folder;
    desc_->GetSourceFolder(&folder);
    CResourceHandler handler(folder);
    std::u16string text = u"unchanged";
    // LoadString finds id 1000 through the description's default string libraries in its source
    // folder.
    ASSERT_TRUE(handler.LoadString(desc_, 1000, &text));
    EXPECT_EQ(text, u"Demo Color MFP");
    // A missing id returns false and leaves the output text as it was.
    EXPECT_FALSE(handler.LoadString(desc_, 4242, &text));
    EXPECT_EQ(text, u"Demo Color MFP");
    // The sub-folder id is kept as given, and the handler still resolves id 20836 for the
    // description.
    CDescResourceHandler forms(desc_, 26105);
    EXPECT_EQ(forms.GetSubFolderId(), 26105u);
    ASSERT_TRUE(forms.LoadString(desc_, 20836, &text));
    EXPECT_EQ(text, u"Demo Printers");
}

TEST_F(ResourceTest, ListsInOrderWithBlanks) {
    // SECOND.dll holds 1001 with a text of its own, and also 5000, which the next call shows
    // DEMOSTR.dll lacks.
    Library(driverDir_ + u"SECOND.dll", "1001 \"Other paper\"\n5000 \"Only second\"\n");
    CResourceHandler handler(driverDir_);
    std::u16string text;
    // Names are trimmed of blanks, and a library that cannot be loaded is skipped. The rest are
    // tried in list order until one has the id.
    ASSERT_TRUE(handler.LoadStringFromDlls(u"  MISSING.dll ,  DEMOSTR.dll,SECOND.dll ", 5000, &text));
    EXPECT_EQ(text, u"Only second");
    // The first library holding 1001 wins, so list order decides between "Paper size" and "Other
    // paper".
    ASSERT_TRUE(handler.LoadStringFromDlls(u"DEMOSTR.dll, SECOND.dll", 1001, &text));
    EXPECT_EQ(text, u"Paper size");
    ASSERT_TRUE(handler.LoadStringFromDlls(u"SECOND.dll,DEMOSTR.dll", 1001, &text));
    EXPECT_EQ(text, u"Other paper");
    EXPECT_FALSE(handler.LoadStringFromDlls(u"", 1001, &text));
    // With id 0 and no type, FindResourceModule returns the first library in the list that loads.
    EXPECT_EQ(handler.FindResourceModule(u"DEMOSTR.dll, SECOND.dll", 0, nullptr, 0),
              handler.FindResourceModule(u"DEMOSTR.dll", 0, nullptr, 0));
    // 5000 lives in block 313 of the string type (id / 16 + 1).
    HMODULE second = handler.FindResourceModule(u"SECOND.dll", 0, nullptr, 0);
    ASSERT_NE(second, nullptr);
    // Given a block and RT_STRING, it returns the library that holds that block, here SECOND.dll.
    EXPECT_EQ(handler.FindResourceModule(u"DEMOSTR.dll,SECOND.dll", 5000 / 16 + 1, RT_STRING, 0), second);
}

TEST_F(ResourceTest, FailedLoadIsRememberedAndNamesStayInTheFolder) {
    CResourceHandler handler(driverDir_);
    std::u16string text;
    // LATE.dll does not exist yet, so this load fails.
    EXPECT_FALSE(handler.LoadStringFromDlls(u"LATE.dll", 1, &text));
    Library(driverDir_ + u"LATE.dll", "1 \"late\"\n");
    // The handler remembers the failure, so it does not try again the library compiled in between.
    EXPECT_FALSE(handler.LoadStringFromDlls(u"LATE.dll", 1, &text));
    Library(u"C:\\outside\\OUT.dll", "1 \"outside\"\n");
    // Names that climb out of the handler's folder, or absolute paths elsewhere, are not loaded
    // even though OUT.dll exists.
    EXPECT_FALSE(handler.LoadStringFromDlls(u"..\\..\\..\\..\\..\\..\\outside\\OUT.dll", 1, &text));
    EXPECT_FALSE(handler.LoadStringFromDlls(u"C:\\outside\\OUT.dll", 1, &text));
}

TEST_F(ResourceTest, SameNameInTwoFoldersGivesTwoLibraries) {
    Library(u"C:\\modelA\\S.dll", "1 \"from A\"\n");
    Library(u"C:\\modelB\\S.dll", "1 \"from B\"\n");
    // Each handler loads S.dll from its own folder, so two folders give two different texts for
    // the same id.
    CResourceHandler a(u"C:\\modelA\\");
    std::u16string text;
    ASSERT_TRUE(a.LoadStringFromDlls(u"S.dll", 1, &text));
    EXPECT_EQ(text, u"from A");
    CResourceHandler b(u"C:\\modelB\\");
    ASSERT_TRUE(b.LoadStringFromDlls(u"S.dll", 1, &text));
    EXPECT_EQ(text, u"from B");
}

TEST_F(ResourceTest, LongStringIsCutToTheBuffer) {
    Library(driverDir_ + u"LONG.dll", "7 \"" + std::string(9000, 'x') + "\"\n");
    CResourceHandler handler(driverDir_);
    std::u16string text;
    ASSERT_TRUE(handler.LoadStringFromDlls(u"LONG.dll", 7, &text));
    // The 9000-character string comes back cut to 8191 characters, and the load still reports
    // success.
    EXPECT_EQ(text.size(), 8191u);
}

TEST_F(ResourceTest, CursorResolvesReferences) {
    DxdNodeRef paper{};
    // FindEntry locates the *Feature: entry whose value is PaperSize and returns 0 on success.
    ASSERT_EQ(desc_->FindEntry(nullptr, &paper, "*Feature:", "PaperSize"), 0);
    CDDAttribute cursor(desc_, paper);
    std::vector<std::string> values;
    // The *Label: value resolves to "Paper size", the text DEMOSTR.dll holds for id 1001 in the
    // list test.
    ASSERT_EQ(cursor.GetResolvedValues("*Label:", &values), 0);
    EXPECT_EQ(values, std::vector<std::string>{"Paper size"});
    values.clear();
    // Plain texts and unknown options are skipped.
    ASSERT_EQ(cursor.GetResolvedValues("*Name:", &values), 0);
    EXPECT_TRUE(values.empty());
    // A null keyword gives E_FAIL.
    EXPECT_EQ(cursor.GetResolvedValues(nullptr, &values), E_FAIL);
}

TEST_F(ResourceTest, SecondModelGetsItsOwnDefaults) {
    // The second model names its default list through *DefaultStringDLL: S. That points to the
    // *Name: of option S in feature RESDLL, OTHER.dll.
    std::string other = WriteModel("o", "Other", "o.dxdb",
                                   {{"o.dxdb", "*DefaultStringDLL: S\n*Feature: RESDLL { *Option: S { *Name: \"OTHER.dll\" } }\n"},
                                    {"OTHER.rc", "STRINGTABLE\nBEGIN\n1000 \"Other model\"\nEND\n"}});
    CDeviceDescription_PlugIn_bin* second = CDXDSingleton::GetInstance()->GetDescription(Install(other, u"Other"));
    std::u16string list, text;
    // Installing a second model leaves the demo description's default at DEMOSTR.dll.
    ASSERT_TRUE(GetDefaultResourceDll(desc_, u"String", &list));
    EXPECT_EQ(list, u"DEMOSTR.dll");
    ASSERT_TRUE(GetDefaultResourceDll(second, u"String", &list));
    EXPECT_EQ(list, u"OTHER.dll");
    CResourceHandler handler(driverDir_);
    ASSERT_TRUE(handler.LoadString(second, 1000, &text));
    EXPECT_EQ(text, u"Other model");
    // A fresh handler for the demo description still finds the demo text for id 1000.
    CResourceHandler first(driverDir_);
    ASSERT_TRUE(first.LoadString(desc_, 1000, &text));
    EXPECT_EQ(text, u"Demo Color MFP");
}

TEST_F(ResourceTest, DescriptionWithoutLibraries) {
    // *DefaultStringDLL: names an option that no RESDLL feature provides, so no library is found
    // and LoadString fails.
    CDeviceDescription_PlugIn_bin* bare = CDXDSingleton::GetInstance()->GetDescription(
        Install(WriteModel("b", "Bare", "b.dxdb", {{"b.dxdb", "*DefaultStringDLL: Missing\n"}}), u"Bare"));
    CResourceHandler handler(driverDir_);
    std::u16string text;
    EXPECT_FALSE(handler.LoadString(bare, 1000, &text));
}

}  // namespace
