/*
 * Exercises the per-user registry layer: CCurrentUserRegAccess reads and writes values under one
 * key below HKEY_CURRENT_USER, and the printer helpers build on it to store data under a key
 * derived from each printer. The fixture supplies a printer, plus PutValue and KeyExists for
 * seeding and inspecting the registry directly. Beyond plain reads and writes, the tests cover
 * favorites kept under hex-encoded names and the attributes recorded in a printer key's default
 * value. They also cover the removal of keys left by vanished local printers and the clean-up when
 * a printer is deleted.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "settings/curuserreg.h"
#include "settings/favorite.h"
#include "userreg_fixture.h"
#include "util/kwfile.h"
#include "util/printerdata.h"

using namespace Kwpf;
using userregtest::kSettingsKey;

namespace {

class UserRegTest : public userregtest::PrinterTest {
protected:
    // Returns the printer's user key path, recording a test failure when it cannot be built.
    std::u16string PrinterKey(HANDLE printer) {
        std::u16string path;
        EXPECT_TRUE(GetPrinterUserKeyPath(printer, &path));
        return path;
    }
    // Reads a key's unnamed value and accepts it only as a four-byte REG_BINARY, the form in which
    // the printer attributes are checked below.
    static bool DefaultValue(const std::u16string& path, DWORD* out) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        DWORD type = 0, size = sizeof *out;
        LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS && type == REG_BINARY && size == 4;
    }
};

constexpr const char16_t* kKey = u"Software\\Test\\Access";

TEST_F(UserRegTest, GettersCheckTheStoredType) {
    const char16_t text[] = u"ab";
    const DWORD dword = 0x01020304;
    const BYTE bytes[] = {9, 8, 7};
    PutValue(kKey, u"sz", REG_SZ, text, sizeof text);
    PutValue(kKey, u"expand", REG_EXPAND_SZ, text, sizeof text);
    PutValue(kKey, u"dword", REG_DWORD, &dword, sizeof dword);
    PutValue(kKey, u"bin", REG_BINARY, bytes, sizeof bytes);
    PutValue(kKey, u"emptysz", REG_SZ, nullptr, 0);
    PutValue(kKey, u"long", REG_BINARY, "12345678", 8);
    // In this table GetDword accepts any value of at most four bytes, whatever its type. GetString
    // accepts only REG_SZ, and GetBinary only REG_BINARY that fits the 16-byte buffer.
    struct Row {
        const char16_t* name;
        bool dword, string, binary;
    } rows[] = {
        {u"sz", false, true, false},       // 6 bytes are more than a DWORD holds
        {u"expand", false, false, false},  // REG_EXPAND_SZ is not REG_SZ
        {u"dword", true, false, false},
        {u"bin", true, false, true},       // three bytes still read as a DWORD
        {u"emptysz", true, true, false},
        {u"long", false, false, true},
        {u"missing", false, false, false},
    };
    CCurrentUserRegAccess access(kKey);
    for (const auto& r : rows) {
        // size is reset on each pass because GetBinary overwrites it with the stored size.
        DWORD d = 0, size = 16;
        std::u16string s;
        BYTE buffer[16];
        SCOPED_TRACE(WideToUtf8(r.name));
        EXPECT_EQ(access.GetDword(r.name, &d), r.dword);
        EXPECT_EQ(access.GetString(r.name, &s), r.string);
        EXPECT_EQ(access.GetBinary(r.name, buffer, &size), r.binary);
    }
    DWORD d = 0;
    ASSERT_TRUE(access.GetDword(u"bin", &d));
    // The stored bytes 9, 8 and 7 fill the low bytes in little-endian order and the top byte stays
    // zero, giving 0x00070809.
    EXPECT_EQ(d, 0x00070809u);
    std::u16string s = u"x";
    ASSERT_TRUE(access.GetString(u"emptysz", &s));
    EXPECT_EQ(s, u"");
    // A key that does not exist makes the read fail.
    EXPECT_FALSE(CCurrentUserRegAccess(u"Software\\Test\\Missing").GetDword(u"dword", &d));
}

TEST_F(UserRegTest, BinarySizeProtocol) {
    CCurrentUserRegAccess access(kKey);
    const BYTE bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(access.SetBinary(u"b", bytes, 5));
    ASSERT_TRUE(access.SetBinary(u"empty", nullptr, 0));
    // A null buffer asks only for the size; the size is reported and the call succeeds.
    DWORD size = 0;
    ASSERT_TRUE(access.GetBinary(u"b", nullptr, &size));
    EXPECT_EQ(size, 5u);
    BYTE buffer[8] = {};
    size = 4;
    EXPECT_FALSE(access.GetBinary(u"b", buffer, &size));  // does not fit: nothing read
    // A buffer that is too small still gets the needed size back, so a caller can retry with a
    // larger one.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(buffer[0], 0);
    size = sizeof buffer;
    ASSERT_TRUE(access.GetBinary(u"b", buffer, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(buffer[4], 5);
    size = sizeof buffer;
    EXPECT_TRUE(access.GetBinary(u"empty", buffer, &size));
    EXPECT_EQ(size, 0u);
}

TEST_F(UserRegTest, EnumerationsAndDeletes) {
    CCurrentUserRegAccess access(kKey);
    std::vector<std::u16string> list{u"stale"};
    // On a missing key the enumeration fails and also clears the stale entry from the list.
    EXPECT_FALSE(access.EnumSubKeys(&list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(access.KeyExists());
    ASSERT_TRUE(access.SetString(u"name", u"text"));
    ASSERT_TRUE(access.SetDword(u"number", 0x00410042));  // reads as the text "BA"
    ASSERT_TRUE(access.SetString(u"", u"default"));
    ASSERT_TRUE(CCurrentUserRegAccess(std::u16string(kKey) + u"\\b").SetDword(u"x", 1));
    ASSERT_TRUE(CCurrentUserRegAccess(std::u16string(kKey) + u"\\a\\child").SetDword(u"x", 1));
    EXPECT_TRUE(access.KeyExists());
    ASSERT_TRUE(access.EnumSubKeys(&list));
    // The sub-keys come back as a then b, although b was created first.
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b"}));
    std::map<std::u16string, std::u16string> values;
    ASSERT_TRUE(access.ReadAllValues(&values));
    // ReadAllValues leaves out the unnamed default value and shows the DWORD's bytes 42 00 41 00
    // as the UTF-16 text BA. EnumValues below still lists the empty name.
    EXPECT_EQ(values, (std::map<std::u16string, std::u16string>{{u"name", u"text"}, {u"number", u"BA"}}));
    ASSERT_TRUE(access.EnumValues(&list));
    EXPECT_EQ(list, (std::vector<std::u16string>{u"name", u"number", u""}));
    EXPECT_FALSE(access.DeleteSubKey(u"a"));  // has a sub-key of its own
    EXPECT_TRUE(access.DeleteSubKey(u"b"));
    EXPECT_TRUE(access.DeleteValue(u"name"));
    // Deleting the value a second time fails because it is already gone.
    EXPECT_FALSE(access.DeleteValue(u"name"));
    ASSERT_TRUE(access.EnumSubKeys(&list));
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a"}));
}

TEST_F(UserRegTest, ReadAllValuesStopsAtTheFirstValueThatDoesNotFit) {
    CCurrentUserRegAccess access(kKey);
    ASSERT_TRUE(access.SetString(u"first", u"1"));
    // The large value sits between two small ones. Only the first lands in the map, so the walk
    // ends at the large value instead of skipping it, and it still reports success.
    std::vector<BYTE> big(33162, 'a');
    ASSERT_TRUE(access.SetBinary(u"big", big.data(), static_cast<DWORD>(big.size())));
    ASSERT_TRUE(access.SetString(u"after", u"2"));
    std::map<std::u16string, std::u16string> values;
    ASSERT_TRUE(access.ReadAllValues(&values));
    EXPECT_EQ(values, (std::map<std::u16string, std::u16string>{{u"first", u"1"}}));
}

TEST_F(UserRegTest, SavedSettingNamesAreHexKeys) {
    // Each UTF-16 unit becomes four lower-case hex digits: A is 0041, the slash 002f and B 0042,
    // so slashes and backslashes in a name cannot split the key path.
    EXPECT_EQ(BuildFavoriteSubKey(u"A/B"), u"Favorite\\0041002f0042");
    std::u16string base = PrinterKey(printer_);
    // The printer key sits below the settings key, and its name starts with the model name and a
    // colon.
    EXPECT_EQ(base.rfind(std::u16string(kSettingsKey) + u"\\Demo Color MFP:", 0), 0u);
    for (const char16_t* name : {u"A/B", u"x\\y", u"\u65e5\u672c"})
        ASSERT_TRUE(SetPrinterUserDword(printer_, BuildFavoriteSubKey(name), u"v", 1));
    EXPECT_TRUE(KeyExists(base + u"\\Favorite\\0041002f0042"));
    CFavoriteRegInfo favorites(printer_);
    EXPECT_EQ(favorites.GetKeyPath(), base + u"\\Favorite");
    ASSERT_EQ(favorites.GetCount(), 3u);
    // index starts at 9, so only a match that really sets it yields a valid index.
    size_t index = 9;
    ASSERT_TRUE(favorites.FindIndex(u"A/B", &index));
    EXPECT_EQ(favorites.GetName(index), u"A/B");
    // Names match case-sensitively, and GetName past the last index gives an empty name.
    EXPECT_FALSE(favorites.FindIndex(u"a/b", &index));
    EXPECT_EQ(favorites.GetName(3), u"");
    ASSERT_TRUE(favorites.Delete(u"x\\y"));
    EXPECT_EQ(favorites.GetCount(), 2u);
    EXPECT_FALSE(favorites.FindIndex(u"x\\y", &index));
    // Without a printer there is no key to delete from.
    EXPECT_FALSE(CFavoriteRegInfo(nullptr).Delete(u"A/B"));
}

TEST_F(UserRegTest, FirstWriteCreatesThePrinterKeyWithItsAttributes) {
    std::u16string key = PrinterKey(printer_);
    // The printer key does not exist until the first write creates it.
    EXPECT_FALSE(KeyExists(key));
    ASSERT_TRUE(SetPrinterUserString(printer_, u"UserInfo", u"name", u"value"));
    DWORD attributes = 0;
    ASSERT_TRUE(DefaultValue(key, &attributes));
    EXPECT_TRUE(attributes & PRINTER_ATTRIBUTE_LOCAL);
    // A later write leaves the default value alone.
    const DWORD marker = 0x12345678;
    PutValue(key, nullptr, REG_BINARY, &marker, 4);
    ASSERT_TRUE(SetPrinterUserDword(printer_, u"", u"n", 7));
    ASSERT_TRUE(DefaultValue(key, &attributes));
    EXPECT_EQ(attributes, marker);

    std::u16string text;
    DWORD n = 0;
    EXPECT_TRUE(GetPrinterUserString(printer_, u"UserInfo", u"name", &text));
    EXPECT_EQ(text, u"value");
    EXPECT_TRUE(GetPrinterUserDword(printer_, u"", u"n", &n));
    EXPECT_EQ(n, 7u);
    EXPECT_FALSE(GetPrinterUserDword(printer_, u"UserInfo", u"name", &n));  // REG_SZ of twelve bytes
    EXPECT_FALSE(GetPrinterUserString(nullptr, u"UserInfo", u"name", &text));
    EXPECT_FALSE(SetPrinterUserDword(nullptr, u"", u"n", 1));
}

TEST_F(UserRegTest, BinaryValuesNeedOneByte) {
    std::vector<BYTE> bytes{1, 2, 3};
    ASSERT_TRUE(SetPrinterUserBinary(printer_, u"SGQInfo", u"b", bytes));
    // An empty binary value can be written, but reading it fails because at least one byte is
    // required.
    ASSERT_TRUE(SetPrinterUserBinary(printer_, u"SGQInfo", u"empty", {}));
    std::vector<BYTE> out;
    ASSERT_TRUE(GetPrinterUserBinary(printer_, u"SGQInfo", u"b", &out));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(GetPrinterUserBinary(printer_, u"SGQInfo", u"empty", &out));
    EXPECT_FALSE(GetPrinterUserBinary(printer_, u"SGQInfo", u"missing", &out));
}

// The keys a clean-up may meet below the driver settings key.
struct StaleRow {
    const char16_t* name;
    // hasDefault seeds the unnamed REG_BINARY attributes value; otherwise the key gets only a
    // sub-key and has no attributes at all.
    bool hasDefault;
    DWORD attributes;
    // Whether the key is expected to remain after the clean-up.
    bool survives;
};

class StaleKeyTest : public UserRegTest {
protected:
    void MakeKeys(const std::vector<StaleRow>& rows) {
        for (const auto& r : rows) {
            std::u16string path = std::u16string(kSettingsKey) + u"\\" + r.name;
            if (r.hasDefault) PutValue(path, nullptr, REG_BINARY, &r.attributes, 4);
            else PutValue(path + u"\\sub", u"x", REG_DWORD, &r.attributes, 4);
        }
    }
    // Only the key whose recorded attributes say local is expected to go. The network printer's
    // key, the key without attributes and the unrelated key stay.
    const std::vector<StaleRow> rows_ = {
        {u"Demo Color MFP:gone-local", true, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED, false},
        {u"Demo Color MFP:gone-network", true, PRINTER_ATTRIBUTE_NETWORK, true},
        {u"Demo Color MFP:no-default", false, 0, true},
        {u"CustomForms", false, 0, true},
    };
};

TEST_F(StaleKeyTest, CreatingAKeyRemovesKeysOfVanishedLocalPrinters) {
    HANDLE second = AddAndOpen(u"Demo 2");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(SetPrinterUserDword(second, u"", u"v", 1));  // a live printer's key
    std::u16string liveKey = PrinterKey(second);
    MakeKeys(rows_);
    // printer_ has no key yet, so this write creates it and sets off the clean-up.
    ASSERT_TRUE(SetPrinterUserDword(printer_, u"DriverSettings", u"v", 1));
    for (const auto& r : rows_)
        EXPECT_EQ(KeyExists(std::u16string(kSettingsKey) + u"\\" + r.name), r.survives) << WideToUtf8(r.name);
    EXPECT_TRUE(KeyExists(liveKey));
    EXPECT_TRUE(KeyExists(PrinterKey(printer_)));
}

TEST_F(StaleKeyTest, UnreadablePrinterListKeepsEveryKey) {
    MakeKeys(rows_);
    // A lister that fails leaves the live printers unknown, so the clean-up reports failure and
    // removes nothing, while the write still succeeds.
    SetLocalPrinterLister([](std::vector<std::u16string>*) { return false; });
    EXPECT_FALSE(RemoveStalePrinterKeys(printer_));
    EXPECT_TRUE(SetPrinterUserDword(printer_, u"", u"v", 1));
    SetLocalPrinterLister(nullptr);
    for (const auto& r : rows_) EXPECT_TRUE(KeyExists(std::u16string(kSettingsKey) + u"\\" + r.name));
    // A listed printer that cannot be opened may own any of the keys.
    SetLocalPrinterLister([](std::vector<std::u16string>* names) {
        names->push_back(u"Demo");
        names->push_back(u"No Such Printer");
        return true;
    });
    // With a listed printer that cannot be opened, the clean-up fails and gone-local is kept.
    EXPECT_FALSE(RemoveStalePrinterKeys(printer_));
    SetLocalPrinterLister(nullptr);
    EXPECT_TRUE(KeyExists(std::u16string(kSettingsKey) + u"\\" + rows_[0].name));
    // With the real list back, the local key goes, yet the result is still false.
    EXPECT_FALSE(RemoveStalePrinterKeys(printer_));  // the network printer's key answers false
    EXPECT_FALSE(KeyExists(std::u16string(kSettingsKey) + u"\\" + rows_[0].name));
}

TEST_F(StaleKeyTest, DeletingAPrinterRemovesItsUserData) {
    EXPECT_FALSE(RemovePrinterUserData(printer_));  // no identity yet
    ASSERT_TRUE(SetPrinterUserDword(printer_, u"NonDev", u"v", 1));
    std::u16string key = PrinterKey(printer_), id;
    ASSERT_TRUE(GetPrinterId(printer_, &id));
    const std::u16string dontShow = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";
    const char16_t yes[] = u"yes";
    // Values named by the printer id, and by the id followed by IsInitialized, go with the key; an
    // unrelated value stays.
    PutValue(dontShow, id.c_str(), REG_SZ, yes, sizeof yes);
    PutValue(dontShow, (id + u"IsInitialized").c_str(), REG_SZ, yes, sizeof yes);
    PutValue(dontShow, u"other", REG_SZ, yes, sizeof yes);
    EXPECT_TRUE(RemovePrinterUserData(printer_));
    EXPECT_FALSE(KeyExists(key));
    std::u16string text;
    CCurrentUserRegAccess access(dontShow);
    EXPECT_FALSE(access.GetString(id, &text));
    EXPECT_FALSE(access.GetString(id + u"IsInitialized", &text));
    EXPECT_TRUE(access.GetString(u"other", &text));
}

}  // namespace
