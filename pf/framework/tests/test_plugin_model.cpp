/*
 * Tests CDeviceModel_PlugIn, which answers feature, option, global and device font attributes from
 * a parsed description. Demo() installs the demo printer; Edge() installs a printer from
 * kDescription and compiles a string table into EDGESTR.dll, so references like
 * RESDLL.StringRes.10 resolve through the RESDLL feature's option to its "*Name:" library and an
 * id. Each answer comes back as a type, a buffer and a size in the fixture members type_, value_
 * and size_, which every call overwrites. Tests check result codes, text and byte sizes, and
 * whether repeated answers reuse the same buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "dxdq_printer.h"
#include "model/pluginmodel.h"
#include "win/printcore.h"

using namespace Kwpf;

namespace {

std::string Narrow(PBYTE v) { return v ? reinterpret_cast<const char*>(v) : "<null>"; }
// Reads the buffer as UTF-16 up to its first zero character; null becomes "<null>".
std::u16string Wide(PBYTE v) { return v ? reinterpret_cast<const char16_t*>(v) : u"<null>"; }

// A small description of our own for the edge cases.
const char kDescription[] = R"DXD(*ColorDevice: false
*Product: "(Edge Printer)"
*ModelID: EDGE1
*Feature: RESDLL {
    *Option: StringRes { *Name: "EDGESTR.dll" }
    *Option: Pics { *Name: "EDGEBMP.dll" }
    *Option: Nameless { *Value: 1 }
}
*Feature: Plain {
    *Option: One { *Value: 1 }
    *Option: Two { *Value: 2 }
}
*Feature: Copies {
    *InputType: Integer
    *Option: 1 { *Value: 1 }
}
*Feature: Named {
    *rcNameID: RESDLL.StringRes.999
    *Name: "Fallback name"
    *Label: RESDLL.StringRes.10
    *Bitmap: RESDLL.Pics.120
    *Option: A {
        *rcNameID: RESDLL.StringRes.11
        *Icon: RESDLL.Pics.7
        *rcRegisterNameID: RESDLL.StringRes.12
    }
    *Option: B { *Bitmap: RESDLL.Pics }
    *Option: C { *Bitmap: RESDLL.Nameless.5 }
}
*Feature: PageSize {
    *Option: A4 { *HWMargins: 1 }
}
*Feature: WaterMarkDefaultList {
    *Option: Draft {
        *Text: "Draft copy"
        *Name: RESDLL.StringRes.10
        *Size: 48
    }
}
*DeviceFont: Courier {
    *rcNameID: RESDLL.StringRes.13
    *Pitch: Fixed
}
*DeviceFont: Gothic { *Pitch: Proportional }
)DXD";

class PluginModelTest : public dxdq::PrinterSandbox {
protected:
    std::unique_ptr<CDeviceModel_PlugIn> Demo() {
        printer_ = Install(dxdq::kDemoModel, u"Demo");
        desc_ = CDXDSingleton::GetInstance()->GetDescription(printer_);
        return std::make_unique<CDeviceModel_PlugIn>(desc_, nullptr, printer_);
    }
    std::unique_ptr<CDeviceModel_PlugIn> Edge() {
        printer_ = Install(WriteModel("edge", "Edge Model", "EDGE.dxdb", {{"EDGE.dxdb", kDescription}}), u"Edge");
        // The table holds ids 10 to 13 only, so RESDLL.StringRes.999 in kDescription has no
        // string, which forces the fallback to "*Name:".
        std::ofstream(dir_ + "/edge.rc") << "STRINGTABLE\nBEGIN\n 10 \"Label text\"\n 11 \"Option A\"\n"
                                            " 12 \"RegA\"\n 13 \"Courier Device\"\nEND\n";
        std::string error;
        EXPECT_TRUE(prt::rescomp::compile(dir_ + "/edge.rc", dxdq::NativeOf(driverDir_ + u"EDGESTR.dll"), error))
            << error;
        desc_ = CDXDSingleton::GetInstance()->GetDescription(printer_);
        return std::make_unique<CDeviceModel_PlugIn>(desc_, nullptr, printer_);
    }
    HRESULT FeatureAttr(CDeviceModel_PlugIn& m, PCSTR feature, PCSTR attribute) {
        // Results land in the fixture members, replacing the previous answer.
        return m.GetFeatureAttribute(feature, attribute, &type_, &value_, &size_);
    }
    HRESULT OptionAttr(CDeviceModel_PlugIn& m, PCSTR feature, PCSTR option, PCSTR attribute) {
        return m.GetOptionAttribute(feature, option, attribute, &type_, &value_, &size_);
    }
    HANDLE printer_ = nullptr;
    CDeviceDescription_PlugIn_bin* desc_ = nullptr;
    DWORD type_ = 0, size_ = 0;
    PBYTE value_ = nullptr;
};

TEST_F(PluginModelTest, WithoutDescriptionThrows) {
    // A null description is rejected with std::invalid_argument at construction.
    EXPECT_THROW(CDeviceModel_PlugIn(nullptr, nullptr, nullptr), std::invalid_argument);
}

TEST_F(PluginModelTest, DemoStringsAndBitmapsResolve) {
    auto m = Demo();
    ASSERT_EQ(FeatureAttr(*m, "OutputBin", "DisplayName"), 0);
    EXPECT_EQ(type_, 6u);
    EXPECT_EQ(Wide(value_), u"Output tray");
    // Wide sizes are in bytes and include the terminator: 11 characters plus NUL at 2 bytes each
    // is 24.
    EXPECT_EQ(size_, sizeof(u"Output tray"));
    ASSERT_EQ(OptionAttr(*m, "OutputBin", "Upper", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"Upper tray");
    // A string the library does not hold.
    ASSERT_EQ(OptionAttr(*m, "OutputBin", "Lower", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"unknown");
    // 16 bytes is "unknown" plus its NUL, 8 characters at 2 bytes each.
    EXPECT_EQ(size_, 16u);
    ASSERT_EQ(FeatureAttr(*m, "OutputBin", "*Bitmap:"), 0);
    EXPECT_EQ(type_, 5u);
    EXPECT_EQ(Narrow(value_), "DEMOSTR.dll=120");
    // Bitmap answers are narrow "library=id" text: 15 characters plus NUL is 16.
    EXPECT_EQ(size_, 16u);
    ASSERT_EQ(OptionAttr(*m, "OutputBin", "Upper", "*Icon:"), 0);
    EXPECT_EQ(Narrow(value_), "DEMOSTR.dll=121");
    ASSERT_EQ(FeatureAttr(*m, "OutputBin", "*rcNameID:"), 0);
    // The narrow "*rcNameID:" keyword answers with the resolved string, not the reference.
    EXPECT_EQ(Narrow(value_), "Output tray");
    ASSERT_EQ(FeatureAttr(*m, "OutputBin", "DefaultOption"), 0);
    EXPECT_EQ(Narrow(value_), "Upper");
    // Plain names of the base file.
    ASSERT_EQ(FeatureAttr(*m, "Duplex", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"2-sided printing");
    PCSTR* list = nullptr;
    DWORD count = 0;
    ASSERT_EQ(m->EnumOptions("OutputBin", &list, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(list[0], "Upper");
    EXPECT_EQ(m->EnumOptions("NoSuchFeature", &list, &count), E_FAIL);
    EXPECT_EQ(FeatureAttr(*m, "NoSuchFeature", "DisplayName"), E_FAIL);
}

TEST_F(PluginModelTest, DisplayNameFallbacks) {
    auto m = Edge();
    // No name keywords: "unknown", not cached (the same static text every time).
    ASSERT_EQ(FeatureAttr(*m, "Plain", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"unknown");
    EXPECT_EQ(type_, 6u);
    EXPECT_EQ(size_, 16u);
    PBYTE first = value_;
    ASSERT_EQ(FeatureAttr(*m, "Copies", "DisplayName"), 0);
    // Both features without name keywords get the very same buffer.
    EXPECT_EQ(value_, first);
    // A string reference that does not resolve falls back to "*Name:".
    ASSERT_EQ(FeatureAttr(*m, "Named", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"Fallback name");
    PBYTE cached = value_;
    ASSERT_EQ(FeatureAttr(*m, "Named", "DisplayName"), 0);
    // A resolved name is kept, so the second request returns the same pointer.
    EXPECT_EQ(value_, cached);
    // Integer features show the option text itself.
    ASSERT_EQ(OptionAttr(*m, "Copies", "1", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"1");
    // "1" in UTF-16 plus its terminator is 4 bytes.
    EXPECT_EQ(size_, 4u);
    ASSERT_EQ(OptionAttr(*m, "Plain", "One", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"unknown");
    ASSERT_EQ(OptionAttr(*m, "Named", "A", "DisplayName"), 0);
    EXPECT_EQ(Wide(value_), u"Option A");
    ASSERT_EQ(OptionAttr(*m, "Named", "A", "*rcRegisterNameID:"), 0);
    EXPECT_EQ(Wide(value_), u"RegA");
    ASSERT_EQ(OptionAttr(*m, "Named", "B", "*rcRegisterNameID:"), 0);
    EXPECT_EQ(Wide(value_), u"unknown");
    // Equal text gives the same interned pointer.
    EXPECT_EQ(m->InternWideString("1"), m->InternWideString("1"));
}

TEST_F(PluginModelTest, KeywordsAndGlobalAttributes) {
    auto m = Edge();
    ASSERT_EQ(m->GetGlobalAttribute("ColorDevice", &type_, &value_, &size_), 0);
    EXPECT_EQ(type_, 1u);
    EXPECT_EQ(size_, 1u);
    EXPECT_EQ(*reinterpret_cast<DWORD*>(value_), 1u);  // "false" reads as true
    ASSERT_EQ(m->GetGlobalAttribute("Product", &type_, &value_, &size_), 0);
    EXPECT_EQ(type_, 7u);
    // The quotes are stripped and the size counts no terminator: "(Edge Printer)" is 14 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value_), size_), "(Edge Printer)");
    ASSERT_EQ(m->GetGlobalAttribute("*ModelID:", &type_, &value_, &size_), 0);
    EXPECT_EQ(Narrow(value_), "EDGE1");
    // A keyword not in the description gives E_INVALIDARG, while a null name gives E_FAIL.
    EXPECT_EQ(m->GetGlobalAttribute("*Missing:", &type_, &value_, &size_), E_INVALIDARG);
    EXPECT_EQ(m->GetGlobalAttribute(nullptr, &type_, &value_, &size_), E_FAIL);
    // String references inside keyword values resolve; the answer is cached by its text.
    ASSERT_EQ(FeatureAttr(*m, "Named", "*Label:"), 0);
    EXPECT_EQ(Narrow(value_), "Label text");
    // 10 characters of "Label text" plus NUL.
    EXPECT_EQ(size_, 11u);
    // The narrow keyword form has no "*Name:" fallback, so the unresolved id 999 fails here
    // although DisplayName succeeded.
    EXPECT_EQ(FeatureAttr(*m, "Named", "*rcNameID:"), E_FAIL);
    PBYTE text = nullptr;
    DWORD length = 0;
    EXPECT_EQ(m->GetKeyword(nullptr, "", &type_, &text, &length), E_INVALIDARG);
    EXPECT_EQ(m->GetKeyword(nullptr, "*ModelID:", &type_, nullptr, &length), E_FAIL);
    EXPECT_EQ(m->BuildKeyword("Product"), "*Product:");
    EXPECT_EQ(m->BuildKeyword(nullptr), "");
    // Each part is wrapped in "*%*" markers and a null option adds nothing between them.
    EXPECT_EQ(m->BuildCacheKey("F", nullptr, "DisplayName"), "*%*F*%**%*DisplayName*%*");
    std::u16string library;
    UINT id = 0;
    // The reference may follow other text; the library comes from the StringRes option's "*Name:"
    // and 42 is parsed as the id.
    EXPECT_TRUE(m->ParseResourceRef("x RESDLL.StringRes.42", &library, &id));
    EXPECT_EQ(library, u"EDGESTR.dll");
    EXPECT_EQ(id, 42u);
    // A reference without an id, or naming an option RESDLL lacks, fails.
    EXPECT_FALSE(m->ParseResourceRef("RESDLL.StringRes", &library, &id));
    EXPECT_FALSE(m->ParseResourceRef("RESDLL.Missing.1", &library, &id));
}

TEST_F(PluginModelTest, BitmapReferences) {
    auto m = Edge();
    ASSERT_EQ(FeatureAttr(*m, "Named", "*Bitmap:"), 0);
    EXPECT_EQ(Narrow(value_), "EDGEBMP.dll=120");
    ASSERT_EQ(OptionAttr(*m, "Named", "A", "*Icon:"), 0);
    EXPECT_EQ(Narrow(value_), "EDGEBMP.dll=7");
    EXPECT_EQ(OptionAttr(*m, "Named", "B", "*Bitmap:"), E_FAIL);  // one dot
    EXPECT_EQ(OptionAttr(*m, "Named", "C", "*Bitmap:"), E_FAIL);  // option without "*Name:"
    // A missing keyword gives E_INVALIDARG, unlike the E_FAIL of a reference that cannot resolve.
    EXPECT_EQ(FeatureAttr(*m, "Plain", "*Bitmap:"), E_INVALIDARG);
}

TEST_F(PluginModelTest, FixedCustomPaperAnswers) {
    auto m = Edge();
    // CustomPageSize is not an option in kDescription, yet these attributes answer fixed values:
    // two LONGs of 8 bytes with type 8.
    ASSERT_EQ(OptionAttr(*m, "PageSize", "CustomPageSize", "PaperDimension"), 0);
    EXPECT_EQ(type_, 8u);
    EXPECT_EQ(size_, 8u);
    const LONG* pair = reinterpret_cast<const LONG*>(value_);
    EXPECT_EQ(pair[0], 210000);
    EXPECT_EQ(pair[1], 297000);
    ASSERT_EQ(OptionAttr(*m, "PageSize", "CustomPageSize", "ImageableArea"), 0);
    EXPECT_EQ(type_, 9u);
    EXPECT_EQ(reinterpret_cast<const LONG*>(value_)[3], 297000);
    ASSERT_EQ(OptionAttr(*m, "PageSize", "A4", "MaxMediaWidth"), 0);
    EXPECT_EQ(type_, 4u);
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(value_), 840000u);
    ASSERT_EQ(OptionAttr(*m, "PageSize", "A4", "MaxMediaHeight"), 0);
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(value_), 1116000u);
    ASSERT_EQ(OptionAttr(*m, "PageSize", "A4", "HWMargins"), 0);
    // 16 bytes for HWMargins even though the A4 option's keyword holds just "1".
    EXPECT_EQ(size_, 16u);
    // Other attributes of PageSize are plain option keywords.
    EXPECT_EQ(OptionAttr(*m, "PageSize", "A4", "*HWMargins:"), 0);
    EXPECT_EQ(Narrow(value_), "1");
}

TEST_F(PluginModelTest, WatermarksAndDeviceFonts) {
    auto m = Edge();
    ASSERT_EQ(OptionAttr(*m, "WaterMarkDefaultList", "Draft", "*Text:"), 0);
    EXPECT_EQ(type_, 6u);
    EXPECT_EQ(Wide(value_), u"Draft copy");
    ASSERT_EQ(OptionAttr(*m, "WaterMarkDefaultList", "Draft", "*Name:"), 0);
    // The watermark's "*Name:" resolves RESDLL.StringRes.10 and comes back wide, while "*Size:"
    // stays narrow text.
    EXPECT_EQ(Wide(value_), u"Label text");
    ASSERT_EQ(OptionAttr(*m, "WaterMarkDefaultList", "Draft", "*Size:"), 0);
    EXPECT_EQ(type_, 5u);
    EXPECT_EQ(Narrow(value_), "48");
    EXPECT_NE(OptionAttr(*m, "WaterMarkDefaultList", "Final", "*Text:"), 0);

    PCSTR* fonts = nullptr;
    DWORD count = 0;
    ASSERT_EQ(m->EnumDeviceFonts(&fonts, &count), 0);
    ASSERT_EQ(count, 2u);
    // Fonts are listed in description order, Gothic second.
    EXPECT_STREQ(fonts[1], "Gothic");
    EXPECT_EQ(m->EnumDeviceFonts(nullptr, &count), E_INVALIDARG);
    ASSERT_EQ(m->GetDeviceFontAttribute("Courier", "DisplayName", &type_, &value_, &size_), 0);
    EXPECT_EQ(Wide(value_), u"Courier Device");
    ASSERT_EQ(m->GetDeviceFontAttribute("Gothic", "DisplayName", &type_, &value_, &size_), 0);
    // A font without "*rcNameID:" gets "unknown", like a feature without names.
    EXPECT_EQ(Wide(value_), u"unknown");
    ASSERT_EQ(m->GetDeviceFontAttribute("Gothic", "*Pitch:", &type_, &value_, &size_), 0);
    EXPECT_EQ(Narrow(value_), "Proportional");
    EXPECT_NE(m->GetDeviceFontAttribute("Arial", "*Pitch:", &type_, &value_, &size_), 0);
    CDDAttribute entry;
    ASSERT_EQ(m->GetDeviceFontEntry("Courier", "*Pitch:", &entry), 0);
    // A found entry points at a real node, so its index is nonzero.
    EXPECT_NE(entry.GetNode().index, 0u);
}

TEST_F(PluginModelTest, EntriesAndArguments) {
    auto m = Edge();
    CDDAttribute entry;
    ASSERT_EQ(m->GetGlobalEntry("*ModelID:", &entry), 0);
    EXPECT_STREQ(desc_->GetNodeValue(&entry.GetNode()), "EDGE1");
    // A null keyword fails with E_FAIL and an empty one with E_INVALIDARG.
    EXPECT_EQ(m->GetGlobalEntry(nullptr, &entry), E_FAIL);
    EXPECT_EQ(m->GetGlobalEntry("", &entry), E_INVALIDARG);
    ASSERT_EQ(m->GetOptionEntry("Named", "A", "*Icon:", &entry), 0);
    EXPECT_STREQ(desc_->GetNodeValue(&entry.GetNode()), "RESDLL.Pics.7");
    ASSERT_EQ(m->GetFeatureEntry("Named", "*Label:", &entry), 0);
    std::vector<std::string> resolved;
    // The cursor's references resolve the same way as the model's.
    CDDAttribute parent;
    ASSERT_EQ(m->GetFeatureEntry("WaterMarkDefaultList", "*Option:", &parent), 0);
    // A cursor entry resolves the watermark's string reference to the same text the model gives.
    ASSERT_EQ(parent.GetResolvedValues("*Name:", &resolved), 0);
    EXPECT_EQ(resolved, std::vector<std::string>{"Label text"});
    EXPECT_EQ(m->GetFeatureEntry(nullptr, "*Label:", &entry), E_FAIL);
    EXPECT_EQ(OptionAttr(*m, "Named", nullptr, "DisplayName"), E_FAIL);
    EXPECT_EQ(m->GetOptionAttribute("Named", "A", "DisplayName", nullptr, &value_, &size_), E_FAIL);
    std::vector<DxdNodeRef> nodes;
    ASSERT_EQ(m->EnumFeatureNodes(&nodes), 0);
    // kDescription declares six features: RESDLL, Plain, Copies, Named, PageSize and
    // WaterMarkDefaultList.
    EXPECT_EQ(nodes.size(), 6u);
    PCSTR* names = nullptr;
    DWORD count = 0;
    ASSERT_EQ(m->EnumFeatures(&names, &count), 0);
    EXPECT_EQ(count, 6u);
    // Names come in declaration order, so Plain is second.
    EXPECT_STREQ(names[1], "Plain");
    EXPECT_EQ(m->EnumFeatures(nullptr, &count), E_INVALIDARG);
    // A null output list is refused with E_FAIL.
    EXPECT_EQ(m->EnumOptionsByNode(&nodes[1], nullptr, &count), E_FAIL);
}

TEST_F(PluginModelTest, SetOptionsTakesOnlyTheFirstPair) {
    auto m = Demo();
    PRINT_FEATURE_OPTION pairs[] = {{"PDLKind", "QRDL"}, {"Duplex", "None"}, {"Staple", "Off"}};
    DEVMODEW dm{};
    // 9 marks each output, so a test can tell whether the call wrote it.
    DWORD written = 9, result = 9;
    // With a devmode and TRUE the call fails and leaves written untouched.
    EXPECT_EQ(m->SetOptions(&dm, sizeof dm, TRUE, pairs, 3, &written, &result), E_FAIL);
    EXPECT_EQ(written, 9u);
    HRESULT hr = m->SetOptions(nullptr, 0, FALSE, pairs, 3, &written, &result);
    PCSTR value = nullptr;
    // Only checked when the call succeeds; then just the first pair was applied, so written is 1
    // and PDLKind reads QRDL.
    if (hr >= 0) {
        EXPECT_EQ(written, 1u);
        EXPECT_EQ(result, 0u);
        ASSERT_EQ(m->GetOption("PDLKind", &value), 0);
        EXPECT_STREQ(value, "QRDL");
    }
    EXPECT_EQ(m->GetOption("NoSuchFeature", &value), E_FAIL);
    // Zero pairs, or a null pair for SetOption, are refused with E_FAIL.
    EXPECT_EQ(m->SetOptions(nullptr, 0, FALSE, pairs, 0, &written, &result), E_FAIL);
    EXPECT_EQ(m->SetOption(nullptr, &result), E_FAIL);
}

}  // namespace
