/*
 * Checks how a settings value of each data type turns text into the bytes of its field and back,
 * and how pick-one features map option names to numbers. Each value is built from a store entry
 * that gives its type, element size, count and offset. WriteValue encodes text into an area at
 * that offset, and ReadValue decodes the area back into text. The pick-one test loads features
 * from description text through the sandbox fixture and goes through the settings router, so the
 * same field is seen both by name and as a raw byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "settings_fixture.h"

using namespace Kwpf;

namespace {

// Builds a store entry whose element size comes from GetDataTypeInfo for the type. The default
// offset 4 puts the field just after the four leading guard bytes of the test areas.
StoreEntry Entry(uint32_t type, uint32_t count, uint32_t offset = 4) {
    StoreEntry e{};
    e.dataType = type;
    GetDataTypeInfo(type, nullptr, &e.elementSize);
    e.count = count;
    e.offset = offset;
    return e;
}

struct EncodeCase {
    const char* name;
    uint32_t type;
    uint32_t count;
    const char* text;
    bool writes;
    std::vector<BYTE> field;  // the field's bytes after a successful write
    const char* readBack;     // null: reading fails
};

TEST(SettingsValues, EncodingsByType) {
    // Worked numbers: 300 is 0x12C, so one BYTE keeps 0x2C = 44, and 65537 is 0x10001, so a SHORT
    // keeps 1. STR stores UTF-16 units with the last unit as terminator. Several BYTE elements
    // take hex text, two digits per element, zero-padded and read back in lower case. For BOOL,
    // lower-case false stores 1 and False stores 0.
    const EncodeCase cases[] = {
        {"STR 8 keeps seven units", kTypeStr, 8, "ABCDEFGHIJ", true,
         {'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 0, 0}, "ABCDEFG"},
        {"STR non-ASCII", kTypeStr, 4, "\xC3\xA9t\xC3\xA9", true, {0xE9, 0, 't', 0, 0xE9, 0, 0, 0},
         "\xC3\xA9t\xC3\xA9"},
        {"CHAR 4 keeps three bytes", kTypeChar, 4, "ABCDEF", true, {'A', 'B', 'C', 0}, "ABC"},
        {"BYTE 1 keeps the low byte", kTypeByte, 1, "300", true, {44}, "44"},
        {"BYTE 1 refuses a sign", kTypeByte, 1, "-1", false, {}, nullptr},
        {"SHORT negative", kTypeShort, 1, "-2", true, {0xFE, 0xFF}, "-2"},
        {"SHORT keeps the low two bytes", kTypeShort, 1, "65537", true, {1, 0}, "1"},
        {"LONG", kTypeLong, 1, "-2147483648", true, {0, 0, 0, 0x80}, "-2147483648"},
        {"WORD refuses a negative", kTypeWord, 1, "-2", false, {}, nullptr},
        {"DWORD overflow fails", kTypeDword, 1, "4294967296", false, {}, nullptr},
        {"DWORD max", kTypeDword, 1, "4294967295", true, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"BOOL lower-case false is true", kTypeBool, 1, "false", true, {1}, "True"},
        {"BOOL False", kTypeBool, 1, "False", true, {0}, "False"},
        {"BYTE 4 hex", kTypeByte, 4, "0a0B", true, {0x0A, 0x0B, 0, 0}, "0a0b0000"},
        {"BYTE 4 too many digits", kTypeByte, 4, "0102030405", false, {}, nullptr},
        {"BYTE 4 bad digit", kTypeByte, 4, "zz", false, {}, nullptr},
        {"FLOAT 1.5", kTypeFloat, 1, "1.5", true, {0, 0, 0xC0, 0x3F}, "1.500000"},
        {"FLOAT nothing readable is 0", kTypeFloat, 1, "x", true, {0, 0, 0, 0}, "0.000000"},
        {"DOUBLE negative", kTypeDouble, 1, "-0.25", true, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}, "-0.250000"},
        {"BIT holds nothing", kTypeBit, 1, "1", false, {}, nullptr},
        {"DWORD count 2 is not a number", kTypeDword, 2, "1", false, {}, nullptr},
    };
    for (const EncodeCase& c : cases) {
        CFeatureOnDevmode_any value(Entry(c.type, c.count), nullptr);
        // Guard bytes around the field show writes outside it.
        std::vector<BYTE> area(4 + value.GetByteSize() + 4, 0xEE);
        EXPECT_EQ(value.WriteValue(area.data(), c.text), c.writes) << c.name;
        // A refused write must not touch even the field itself, so the whole area, guards
        // included, is checked.
        if (!c.writes) {
            for (BYTE b : area) EXPECT_EQ(b, 0xEE) << c.name << ": a refused write changed the area";
            continue;
        }
        EXPECT_EQ(std::vector<BYTE>(area.begin() + 4, area.end() - 4), c.field) << c.name;
        EXPECT_EQ(std::vector<BYTE>(area.begin(), area.begin() + 4), std::vector<BYTE>(4, 0xEE)) << c.name;
        EXPECT_EQ(std::vector<BYTE>(area.end() - 4, area.end()), std::vector<BYTE>(4, 0xEE)) << c.name;
        const char* text = nullptr;
        // ASSERT ends the test at the first case whose read result differs, before its text is
        // compared.
        ASSERT_EQ(value.ReadValue(area.data(), &text), c.readBack != nullptr) << c.name;
        if (c.readBack) {
            EXPECT_STREQ(text, c.readBack) << c.name;
        }
    }
}

TEST(SettingsValues, NoAreaFailsAndBoolReadsFalse) {
    CFeatureOnDevmode_any b(Entry(kTypeBool, 1), nullptr);
    const char* text = "unset";
    // Without an area the read fails, yet a BOOL value still sets its text to False.
    EXPECT_FALSE(b.ReadValue(nullptr, &text));
    EXPECT_STREQ(text, "False");
    EXPECT_FALSE(b.WriteValue(nullptr, "True"));
    CFeatureOnDevmode_any bit(Entry(kTypeBit, 4), nullptr);
    BYTE area[8] = {};
    // A BIT value reports a byte size of zero, and its read fails even with a real area.
    EXPECT_FALSE(bit.ReadValue(area, &text));
    EXPECT_EQ(bit.GetByteSize(), 0u);
}

TEST(SettingsValues, DecodedTextsStayValid) {
    CFeatureOnDevmode_any value(Entry(kTypeDword, 1, 0), nullptr);
    BYTE area[4] = {};
    ASSERT_TRUE(value.WriteValue(area, "7"));
    const char* first = nullptr;
    // The first text is compared only after a second write and read, so each read must hand out
    // text that a later read does not overwrite.
    ASSERT_TRUE(value.ReadValue(area, &first));
    ASSERT_TRUE(value.WriteValue(area, "8"));
    const char* second = nullptr;
    ASSERT_TRUE(value.ReadValue(area, &second));
    EXPECT_STREQ(first, "7");
    EXPECT_STREQ(second, "8");
    EXPECT_TRUE(value.IsRawText() == false);
    // Several BYTE elements read as hex digits, which counts as raw text; a single DWORD reads as
    // a decimal number and does not.
    EXPECT_TRUE(CFeatureOnDevmode_any(Entry(kTypeByte, 2), nullptr).IsRawText());
}

class SettingsPickOne : public settingstest::SettingsSandbox {};

TEST_F(SettingsPickOne, OptionNumbersAndFields) {
    HANDLE h = InstallText(
        "*Feature: Pick {\n *OEMDataType: TEMPORARY\n *InputType: PickOne\n *DataType: WORD\n"
        " *DefaultOption: B\n *Option: A\n *Option: B { *Value: 10 }\n *Option: C\n *Option: D { *Value: 10 }\n}\n"
        "*Feature: PickChar {\n *OEMDataType: TEMPORARY\n *InputType: PickOne\n *DataType: CHAR\n"
        " *DefaultOption: M\n *Option: M { *Value: -1 }\n *Option: Z { *Value: 0 }\n}\n"
        "*Feature: PickStr {\n *OEMDataType: TEMPORARY\n *InputType: PickOne\n *DataType: STR(4)\n"
        " *DefaultOption: A\n *Option: A\n}\n");
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    CPreservation* temp = router.GetStore(kStoreTemp);
    auto* pick = dynamic_cast<CFeatureOnDevmode_pickOne*>(temp->FindValue("Pick"));
    ASSERT_NE(pick, nullptr);
    EXPECT_FALSE(pick->IsProtected());
    // Option numbers: A has no value and gets 1, B is given 10, C follows B with 11, and D is also
    // given 10. Nothing holds 12.
    EXPECT_STREQ(pick->FindOptionName(1), "A");
    EXPECT_STREQ(pick->FindOptionName(10), "B");  // D's 10 is taken by B
    EXPECT_STREQ(pick->FindOptionName(11), "C");
    EXPECT_EQ(pick->FindOptionName(12), nullptr);

    const char* text = nullptr;
    ASSERT_EQ(router.GetOption(nullptr, 0, "Pick", &text), S_OK);
    EXPECT_STREQ(text, "B");  // the default, loaded in memory mode
    EXPECT_EQ(router.SetOption(nullptr, 0, "Pick", "C"), S_OK);
    BYTE* area = temp->GetArea();
    // Setting C stores its option number 11 in the field's byte.
    EXPECT_EQ(area[pick->GetOffset()], 11);
    EXPECT_EQ(router.SetOption(nullptr, 0, "Pick", "c"), E_FAIL);  // names are exact
    EXPECT_EQ(area[pick->GetOffset()], 11);
    // A field without an option number reads as no value.
    area[pick->GetOffset()] = 5;
    EXPECT_EQ(router.GetOption(nullptr, 0, "Pick", &text), E_FAIL);

    // A CHAR pick-one accepts an option whose value is negative.
    ASSERT_EQ(router.SetOption(nullptr, 0, "PickChar", "M"), S_OK);
    ASSERT_EQ(router.GetOption(nullptr, 0, "PickChar", &text), S_OK);
    EXPECT_STREQ(text, "M");
    // A STR(4) pick-one refuses to store even its own default option.
    EXPECT_EQ(router.SetOption(nullptr, 0, "PickStr", "A"), E_FAIL);
}

}  // namespace
