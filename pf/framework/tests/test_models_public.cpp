/*
 * Tests CDeviceModel_public, which exposes DEVMODEW fields as named features with text options,
 * one PublicFieldTable row per field. Get and Set wrap the device-mode calls. A null device mode
 * means the one the model was built with or rebound to, and Set also expects the result out-value
 * to be 0 on success. The tests cover per-field round trips, buffers whose dmSize ends before a
 * field, value parsing and formatting, enumeration, attribute queries, SetOptions and rebinding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/devicemodel.h"

namespace {

DEVMODEW FullDevmode() {
    DEVMODEW dm{};
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmSpecVersion = DM_SPECVERSION;
    return dm;
}

// Returns "<unset>" when no option text comes back, which can happen with S_OK, so callers that
// care pass hr.
std::string Get(CDeviceModel_public& model, const DEVMODEW* dm, const char* feature, HRESULT* hr = nullptr) {
    PCSTR option = nullptr;
    HRESULT r = model.GetDevmodeOption(dm, 0, feature, &option);
    if (hr) *hr = r;
    return option ? option : "<unset>";
}

HRESULT Set(CDeviceModel_public& model, DEVMODEW* dm, const char* feature, const char* option) {
    PRINT_FEATURE_OPTION pair{feature, option};
    // Seeding result with 99 catches a success that never clears it.
    DWORD result = 99;
    HRESULT hr = model.SetDevmodeOption(dm, 0, &pair, &result);
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(result, 0u);
    }
    return hr;
}

struct FieldCase {
    const char* feature;
    const char* value;
};

// One written value per field, in table order.
const FieldCase kFieldCases[] = {
    {"DMFields", "-5"},          {"dmPaperSize", "9"},     {"PaperLength", "2970"},      {"PaperWidth", "2100"},
    {"dmFormName", "Letter"},    {"InputBin", "15"},       {"AppZoomValue", "100"},      {"Copies", "3"},
    {"ColorMode", "Mono"},       {"TTOption", "Download"}, {"ICMMethod", "Driver"},      {"ICMIntent", "AbsColorIMetric"},
    {"Orientation", "Landscape"}, {"Duplex", "DuplexShortEdge"}, {"Collate", "Off"},     {"PaperType", "258"},
    {"PrintQuality", "-3"},      {"YResolution", "1200"},
};

TEST(ModelsPublic, FieldsRoundTripAndFailOnBuffersCutBeforeThem) {
    // Table rows and cases must match one for one in order, so adding a field needs a case at the
    // same position.
    ASSERT_EQ(std::size(kFieldCases), CDeviceModel_public::kFieldCount);
    for (DWORD i = 0; i < CDeviceModel_public::kFieldCount; ++i) {
        const auto& row = CDeviceModel_public::PublicFieldTable[i];
        const FieldCase& c = kFieldCases[i];
        SCOPED_TRACE(c.feature);
        ASSERT_STREQ(row.feature, c.feature);

        DEVMODEW full = FullDevmode();
        CDeviceModel_public model(&full);
        EXPECT_EQ(Set(model, nullptr, c.feature, c.value), S_OK);
        HRESULT hr = E_FAIL;
        EXPECT_EQ(Get(model, nullptr, c.feature, &hr), c.value);
        EXPECT_EQ(hr, S_OK);

        // Buffers that end where the field starts, or one byte into it: nothing beyond them is
        // touched (the sanitizer watches the heap buffer), reads fail, writes change nothing.
        size_t width = row.kind == CDeviceModel_public::kWideText ? CCHFORMNAME * 2
                       : row.width ? row.width
                       : row.kind == CDeviceModel_public::kNumber32 ? 4 : 2;
        // Width is the field's size: CCHFORMNAME wide characters for text, else the row's own
        // width, else 4 for 32-bit numbers and 2 for the rest. Cutting at offset holds none of the
        // field, and offset plus width minus one lacks its last byte; a 2-byte field is tried with
        // buffers ending 0 and 1 byte into it.
        for (size_t cut : {row.offset, row.offset + width - 1}) {
            SCOPED_TRACE(cut);
            std::vector<BYTE> buffer(cut, 0xA5);
            WORD size = static_cast<WORD>(cut);
            // The cut length is written into dmSize, so the model sees how many bytes the buffer
            // holds.
            std::memcpy(buffer.data() + offsetof(DEVMODEW, dmSize), &size, sizeof size);
            auto* dm = reinterpret_cast<DEVMODEW*>(buffer.data());
            // The copy shows the failed Set wrote nothing.
            std::vector<BYTE> before = buffer;
            PCSTR option = "untouched";
            EXPECT_EQ(model.GetDevmodeOption(dm, 0, c.feature, &option), E_FAIL);
            EXPECT_STREQ(option, "untouched");
            EXPECT_EQ(Set(model, dm, c.feature, c.value), E_FAIL);
            EXPECT_EQ(buffer, before);
        }
    }
}

TEST(ModelsPublic, EnumeratesTheEighteenFeaturesInTableOrder) {
    DEVMODEW dm = FullDevmode();
    CDeviceModel_public model(&dm);
    PCSTR* list = nullptr;
    DWORD count = 0;
    ASSERT_EQ(model.EnumFeatures(&list, &count), S_OK);
    // Eighteen is kFieldCount, the number of rows in kFieldCases.
    ASSERT_EQ(count, 18u);
    for (DWORD i = 0; i < count; ++i) EXPECT_STREQ(list[i], kFieldCases[i].feature);

    // TTOption has four options, SubDev second. Copies has no option list, and the failed call
    // resets both list and count.
    ASSERT_EQ(model.EnumOptions("TTOption", &list, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(list[1], "SubDev");
    EXPECT_EQ(model.EnumOptions("Copies", &list, &count), E_FAIL);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(ModelsPublic, ValueEdgeCases) {
    DEVMODEW dm = FullDevmode();
    CDeviceModel_public model(&dm);

    dm.dmCollate = 0;
    EXPECT_EQ(Get(model, nullptr, "Collate"), "Off");
    dm.dmCollate = 1;
    EXPECT_EQ(Set(model, nullptr, "Collate", "Off"), S_OK);
    EXPECT_EQ(dm.dmCollate, 0);

    dm.dmICMIntent = 7;
    HRESULT hr = E_FAIL;
    // An ICMIntent value with no name reads as no option, yet still returns S_OK.
    EXPECT_EQ(Get(model, nullptr, "ICMIntent", &hr), "<unset>");
    EXPECT_EQ(hr, S_OK);

    dm.dmOrientation = 2;
    // An unknown orientation name succeeds without changing the field.
    EXPECT_EQ(Set(model, nullptr, "Orientation", "Upside"), S_OK);
    EXPECT_EQ(dm.dmOrientation, 2);

    // Leading spaces and a sign are accepted, parsing stops at the first non-digit, and no digits
    // at all gives 0.
    EXPECT_EQ(Set(model, nullptr, "Copies", "12abc"), S_OK);
    EXPECT_EQ(dm.dmCopies, 12);
    EXPECT_EQ(Set(model, nullptr, "Copies", "abc"), S_OK);
    EXPECT_EQ(dm.dmCopies, 0);
    EXPECT_EQ(Set(model, nullptr, "Copies", "  -7x"), S_OK);
    EXPECT_EQ(dm.dmCopies, -7);

    dm.dmFields = 0x80000001u;
    // dmFields is shown as a signed 32-bit number, so the top bit makes 0x80000001 negative.
    EXPECT_EQ(Get(model, nullptr, "DMFields"), "-2147483647");

    EXPECT_EQ(Set(model, nullptr, "dmFormName", std::string(40, 'x').c_str()), E_FAIL);
    std::string name31(31, 'y');
    // Names of up to 31 characters fit, leaving room for the NUL in the CCHFORMNAME buffer; 32 or
    // more fail.
    EXPECT_EQ(Set(model, nullptr, "dmFormName", name31.c_str()), S_OK);
    EXPECT_EQ(Get(model, nullptr, "dmFormName"), name31);
    EXPECT_EQ(Set(model, nullptr, "dmFormName", std::string(32, 'z').c_str()), E_FAIL);

    // An empty form name is no answer.
    std::memset(dm.dmFormName, 0, sizeof dm.dmFormName);
    EXPECT_EQ(Get(model, nullptr, "dmFormName", &hr), "<unset>");
    EXPECT_EQ(hr, S_OK);

    EXPECT_EQ(Get(model, nullptr, "NoSuchField", &hr), "<unset>");
    EXPECT_EQ(hr, E_FAIL);
    // A model built without a device mode refuses GetOption with E_INVALIDARG.
    CDeviceModel_public unbound(nullptr);
    PCSTR option = nullptr;
    EXPECT_EQ(unbound.GetOption("Copies", &option), E_INVALIDARG);
}

TEST(ModelsPublic, Attributes) {
    DEVMODEW dm = FullDevmode();
    CDeviceModel_public model(&dm);
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;

    ASSERT_EQ(model.GetFeatureAttribute("Duplex", "DefaultOption", &type, &value, &size), S_OK);
    // Type 5 is narrow text whose size counts the NUL, so "None" is 5 bytes.
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "None");

    ASSERT_EQ(model.GetFeatureAttribute("Duplex", "DisplayName", &type, &value, &size), S_OK);
    EXPECT_EQ(type, 6u);
    // Type 6 is UTF-16 sized in bytes with the NUL: (6 + 1) * 2 = 14.
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value)), u"Duplex");

    ASSERT_EQ(model.GetFeatureAttribute("Copies", "OpenGroupType", &type, &value, &size), S_OK);
    EXPECT_EQ(type, 5u);
    // OpenGroupType answers with size 2 and a zero first byte.
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(value[0], 0);

    EXPECT_EQ(model.GetFeatureAttribute("Copies", "Invocation", &type, &value, &size), E_FAIL);
    EXPECT_EQ(model.GetFeatureAttribute("Nope", "DisplayName", &type, &value, &size), E_INVALIDARG);
    EXPECT_EQ(model.GetFeatureAttribute("Copies", "DisplayName", &type, nullptr, &size), E_INVALIDARG);

    // dmPaperSize has no option names, so this fails with E_INVALIDARG, as do Invocation and an
    // unknown option of Duplex.
    EXPECT_EQ(model.GetOptionAttribute("dmPaperSize", "A4", "DisplayName", &type, &value, &size), E_INVALIDARG);
    EXPECT_EQ(model.GetOptionAttribute("Duplex", "None", "Invocation", &type, &value, &size), E_INVALIDARG);
    EXPECT_EQ(model.GetOptionAttribute("Duplex", "Sideways", "DisplayName", &type, &value, &size), E_INVALIDARG);
    ASSERT_EQ(model.GetOptionAttribute("Duplex", "DuplexLongEdge", "DisplayName", &type, &value, &size), S_OK);
    EXPECT_EQ(type, 6u);
    // DuplexLongEdge has 14 characters, so (14 + 1) * 2 = 30 bytes.
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value)), u"DuplexLongEdge");
}

TEST(ModelsPublic, SetOptionsWritesOnlyTheFirstPair) {
    DEVMODEW dm = FullDevmode();
    CDeviceModel_public model(&dm);
    PRINT_FEATURE_OPTION pairs[2] = {{"Copies", "4"}, {"Duplex", "DuplexLongEdge"}};
    DWORD written = 0, result = 9;
    // With TRUE the call fails and writes nothing, not even Copies. With FALSE it writes only the
    // first pair, reports written 1 and leaves Duplex at 0.
    EXPECT_EQ(model.SetOptions(nullptr, 0, TRUE, pairs, 2, &written, &result), E_FAIL);
    EXPECT_EQ(dm.dmCopies, 0);
    EXPECT_EQ(model.SetOptions(nullptr, 0, FALSE, pairs, 2, &written, &result), S_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(dm.dmCopies, 4);
    EXPECT_EQ(dm.dmDuplex, 0);

    // A pair that does not go in is not reported written.
    PRINT_FEATURE_OPTION bad{"Unknown", "1"};
    written = 7;
    // written keeps its old value when the pair fails.
    EXPECT_EQ(model.SetOptions(nullptr, 0, TRUE, &bad, 1, &written, &result), E_FAIL);
    EXPECT_EQ(written, 7u);
}

TEST(ModelsPublic, RebindsToAnotherDevmode) {
    DEVMODEW a = FullDevmode(), b = FullDevmode();
    a.dmCopies = 2;
    b.dmCopies = 5;
    CDeviceModel_public model(&a);
    EXPECT_EQ(Get(model, nullptr, "Copies"), "2");
    // SetPublicDevmode changes which device mode a null argument means, while an explicit device
    // mode still takes precedence.
    model.SetPublicDevmode(&b);
    EXPECT_EQ(Get(model, nullptr, "Copies"), "5");
    EXPECT_EQ(Get(model, &a, "Copies"), "2");
}

}  // namespace
