/*
 * Tests individual stores through printer data. CDevicePortal turns OEMJobAccountInfo lines into
 * _Admin values and back, per-user NonDev values are gated by PrinterPreference, and
 * device-communication settings choose between printer and per-user copies by UpdateTime. It also
 * covers MapTrayNumber and the temporary store never reaching printer data.
 */
#include <gtest/gtest.h>

#include <vector>

#include "settings/curuserreg.h"
#include "settings_fixture.h"
#include "util/hostenv.h"
#include "util/printerdata.h"

using namespace Kwpf;

namespace {

class SettingsStores : public settingstest::SettingsSandbox {};

TEST_F(SettingsStores, PortalFlagsAndLines) {
    HANDLE h = InstallDemo();
    CDevicePortal portal;
    // "Flags=5": bits 1 and 4 set.
    ASSERT_TRUE(SetPrinterDataMultiString(h, u"", u"OEMJobAccountInfo", {u"Flags=5", u"UserId=bob", u"junk", u"Other=1"}));
    ASSERT_TRUE(portal.Load(h));
    std::u16string v;
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        {u"SpecifyJobOwnerName_Admin", u"EnterName"}, {u"AccountPopup_Admin", u"Off"},
        {u"DisplayPreviousAccountSettings_Admin", u"True"}, {u"HideJobOwnerName_Admin", u"False"},
        {u"HideAccountID_Admin", u"False"}, {u"JobOwnerName_Admin", u"bob"}};
    for (const auto& [name, text] : expected) {
        ASSERT_TRUE(portal.GetValue(name, &v)) << WideToUtf8(name);
        EXPECT_EQ(v, text) << WideToUtf8(name);
    }
    // SetValue refuses a name the portal does not know.
    EXPECT_FALSE(portal.SetValue(u"Other", u"1"));
    // Without a "Flags=" line the flag settings stay.
    ASSERT_TRUE(SetPrinterDataMultiString(h, u"", u"OEMJobAccountInfo", {u"AccountId=7"}));
    ASSERT_TRUE(portal.Load(h));
    ASSERT_TRUE(portal.GetValue(u"SpecifyJobOwnerName_Admin", &v));
    EXPECT_EQ(v, u"EnterName");

    CDevicePortal admin;
    // In Administrator mode, Save writes OEMJobAccountMode as 0 and stores BillingID_Admin on a
    // ChargeUserId line after Flags=0.
    ASSERT_TRUE(admin.SetValue(u"AccountMode", u"Administrator"));
    ASSERT_TRUE(admin.SetValue(u"BillingID_Admin", u"b1"));
    ASSERT_TRUE(admin.Save(h));
    // Preset to 9, so reading 0 proves that Save wrote the mode.
    DWORD mode = 9;
    ASSERT_TRUE(GetPrinterDataDword(h, u"", u"OEMJobAccountMode", &mode));
    EXPECT_EQ(mode, 0u);
    std::vector<std::u16string> lines;
    ASSERT_TRUE(GetPrinterDataMultiString(h, u"", u"OEMJobAccountInfo", &lines));
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"Flags=0", u"ChargeUserId=b1"}));
}

// The private area is bound first because PrinterPreference lives in the device-mode store, and
// the preference is set before LoadSettings. The per-user NonDevNote shows only with True;
// otherwise the text is empty.
TEST_F(SettingsStores, NonDevPerUserOnlyWithPrinterPreference) {
    HANDLE h = InstallDemo();
    ASSERT_TRUE(SetPrinterUserString(h, u"NonDev", u"NonDevNote", u"user"));
    for (const char* preference : {"False", "True"}) {
        CPrinterDriverSettings router(Describe(h), h, nullptr);
        std::vector<BYTE> priv(kPrivateDevmodeHeaderSize + router.GetStore(kStoreDevmode)->GetValueSize(), 0);
        auto* p = reinterpret_cast<PrivateDevmode*>(priv.data());
        p->size = static_cast<DWORD>(priv.size());
        router.SetPrivateDevmode(p);
        ASSERT_EQ(router.SetOption(nullptr, 0, "PrinterPreference", preference), S_OK);
        router.LoadSettings(h, 2);  // store 5 in per-user mode
        const char* text = nullptr;
        ASSERT_EQ(router.GetOption(nullptr, 0, "NonDevNote", &text), S_OK);
        EXPECT_STREQ(text, std::string(preference) == "True" ? "user" : "") << preference;
    }
}

TEST_F(SettingsStores, DeviceSettingsPreferTheNewerCopy) {
    HANDLE h = InstallDemo();
    ASSERT_TRUE(SetPrinterDataString(h, u"DriverSettings\\DeviceCommunication", u"DeviceCommunity", u"printer"));
    ASSERT_TRUE(SetPrinterUserString(h, u"DriverSettings\\DeviceCommunication", u"DeviceCommunity", u"user"));
    const char* text = nullptr;
    {
        // No "UpdateTime" anywhere: the printer value.
        CPrinterDriverSettings router(Describe(h), h, nullptr);
        router.LoadSettings(h, 1);
        ASSERT_EQ(router.GetOption(nullptr, 0, "DeviceCommunity", &text), S_OK);
        EXPECT_STREQ(text, "printer");
    }
    // The time is stored as the raw bytes of the SYSTEMTIME.
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 1;
    t.wDay = 2;
    const BYTE* b = reinterpret_cast<const BYTE*>(&t);
    ASSERT_TRUE(SetPrinterUserBinary(h, u"DriverSettings\\DeviceCommunication", u"UpdateTime",
                                     std::vector<BYTE>(b, b + sizeof t)));
    {
        // Only a per-user "UpdateTime": the per-user copy.
        CPrinterDriverSettings router(Describe(h), h, nullptr);
        router.LoadSettings(h, 1);
        ASSERT_EQ(router.GetOption(nullptr, 0, "DeviceCommunity", &text), S_OK);
        EXPECT_STREQ(text, "user");
    }
}

TEST_F(SettingsStores, TrayNumbers) {
    // With true, 3 becomes 5 and 2 stays 2; with false, 5 and 6 each move up by one and 4 stays 4;
    // 0 becomes 1 either way.
    EXPECT_EQ(MapTrayNumber(true, 3), 5u);
    EXPECT_EQ(MapTrayNumber(true, 2), 2u);
    EXPECT_EQ(MapTrayNumber(true, 0), 1u);
    EXPECT_EQ(MapTrayNumber(false, 5), 6u);
    EXPECT_EQ(MapTrayNumber(false, 6), 7u);
    EXPECT_EQ(MapTrayNumber(false, 0), 1u);
    EXPECT_EQ(MapTrayNumber(false, 4), 4u);
}

TEST_F(SettingsStores, TemporaryValuesAreNeverWritten) {
    HANDLE h = InstallDemo();
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    ASSERT_EQ(router.SetOption(nullptr, 0, "SettingName", "kept"), S_OK);
    // Saving under every context from 0 to 7 must leave no key ending in SettingName, yet the
    // value survives in memory across LoadSettings.
    for (int c = 0; c <= 7; ++c) router.SaveSettings(h, c);
    for (const auto& [key, value] : ExportAll("Demo")) EXPECT_EQ(key.find("\\SettingName"), std::string::npos) << key;
    const char* text = nullptr;
    router.LoadSettings(h, 1);
    ASSERT_EQ(router.GetOption(nullptr, 0, "SettingName", &text), S_OK);
    EXPECT_STREQ(text, "kept");
}

}  // namespace
