/*
 * Checks CSgqInfo, which keeps one byte block in a place chosen by a kind number: kind 1 in
 * printer data, kind 2 in per-user printer data and kind 3 in a settings file whose path comes
 * from the DocPropFileName feature through FileNameLink. Saved and Loaded build a new CSgqInfo for
 * each call, so every load reads back what an earlier save stored rather than anything held in
 * memory. Loads fall back from the file to the user copy to printer data when a place is empty or
 * damaged. A file path refused by IsAllowedSettingsFilePath makes kind 3 saves fail and loads use
 * printer data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/curuserreg.h"
#include "settings/sgqinfo.h"
#include "userreg_fixture.h"
#include "util/hostenv.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/files.h"
#include "win/profile.h"

using namespace Kwpf;

namespace {

class FileNameLink : public ISgqManagerLink {
public:
    // Only DocPropFileName is answered, and only while known is true, so clearing known models a
    // link that cannot name a file.
    HRESULT GetFeatureValueW(const std::string& feature, std::u16string* value) override {
        if (feature != "DocPropFileName" || !known) return E_FAIL;
        *value = path;
        return S_OK;
    }
    std::u16string path;
    bool known = true;
};

// GetTempPathW returns the length without the terminator and a path ending in a backslash, so a
// file name can be appended directly.
std::u16string TempFolder() {
    WCHAR buffer[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return std::u16string(buffer, n);
}

// CSIDL_FLAG_CREATE creates the Documents folder if it is missing; the returned path has no
// trailing backslash, which is why rows append "\\a.ini".
std::u16string DocumentsFolder() {
    WCHAR buffer[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, buffer), S_OK);
    return buffer;
}

class SgqInfoTest : public userregtest::PrinterTest {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        // The settings file sits in the temp folder, one of the allowed places.
        file_ = TempFolder() + u"settings.ini";
        link_.path = file_;
    }
    // n bytes counting up from first and wrapping at 256; different start values tell saves apart.
    std::vector<BYTE> Bytes(size_t n, BYTE first) {
        std::vector<BYTE> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(first + i);
        return b;
    }
    bool Saved(int kind, const std::vector<BYTE>& bytes) {
        // A fresh object per save and per load keeps any state of one call out of the next.
        CSgqInfo info(&link_);
        info.SetData(bytes);
        return info.Save(printer_, kind);
    }
    std::vector<BYTE> Loaded(int kind, bool* ok = nullptr) {
        CSgqInfo info(&link_);
        bool result = info.Load(printer_, kind);
        // ok is optional so tests that check only the bytes can omit it.
        if (ok) *ok = result;
        return info.GetData();
    }
    FileNameLink link_;
    std::u16string file_;
};

TEST_F(SgqInfoTest, SaveWithoutDataWritesNothing) {
    CSgqInfo info(&link_);
    // With no data set, saving succeeds for every kind but writes nothing anywhere.
    for (int kind : {1, 2, 3, 4}) EXPECT_TRUE(info.Save(printer_, kind));
    DWORD size = 0;
    EXPECT_FALSE(GetPrinterDataDword(printer_, u"SGQInfo", u"SGQInfoSize", &size));
    EXPECT_FALSE(GetPrinterUserDword(printer_, u"SGQInfo", u"SGQInfoSize", &size));
    EXPECT_FALSE(FileExists(file_));
}

TEST_F(SgqInfoTest, PrinterDataHoldsSizeAndBytes) {
    ASSERT_TRUE(Saved(1, Bytes(10, 1)));
    DWORD size = 0;
    // Kind 1 stores the length as the DWORD SGQInfoSize and the bytes as the binary SGQInfo under
    // the SGQInfo key.
    ASSERT_TRUE(GetPrinterDataDword(printer_, u"SGQInfo", u"SGQInfoSize", &size));
    EXPECT_EQ(size, 10u);
    std::vector<BYTE> raw;
    ASSERT_TRUE(GetPrinterDataBinaryVector(printer_, u"SGQInfo", u"SGQInfo", &raw));
    EXPECT_EQ(raw, Bytes(10, 1));
    bool ok = false;
    EXPECT_EQ(Loaded(1, &ok), Bytes(10, 1));
    EXPECT_TRUE(ok);
    CSgqInfo info(&link_);
    ASSERT_TRUE(info.Load(printer_, 1));
    EXPECT_EQ(info.GetSize(), 10u);
}

TEST_F(SgqInfoTest, EachKindReadsItsPlaceAndFallsBack) {
    // Printer data is the only copy at first, so kinds 2 and 3 read it.
    ASSERT_TRUE(Saved(1, Bytes(3, 10)));
    bool ok = false;
    EXPECT_EQ(Loaded(2, &ok), Bytes(3, 10));  // no per-user copy yet
    EXPECT_TRUE(ok);
    EXPECT_EQ(Loaded(3, &ok), Bytes(3, 10));  // no file either
    ASSERT_TRUE(Saved(2, Bytes(4, 20)));
    EXPECT_EQ(Loaded(1), Bytes(3, 10));  // the user copy leaves printer data alone
    EXPECT_EQ(Loaded(2), Bytes(4, 20));
    ASSERT_TRUE(Saved(3, Bytes(5, 30)));
    EXPECT_TRUE(FileExists(file_));
    EXPECT_EQ(Loaded(3), Bytes(5, 30));
    // Kind 4 loads what the file holds.
    EXPECT_EQ(Loaded(4), Bytes(5, 30));
    EXPECT_EQ(Loaded(2), Bytes(4, 20));
    // Kind 4 saves nothing; unknown kinds neither read nor write.
    ASSERT_TRUE(Saved(4, Bytes(6, 40)));
    ASSERT_TRUE(Saved(9, Bytes(6, 40)));
    EXPECT_EQ(Loaded(3), Bytes(5, 30));
    // An unknown kind loads nothing yet reports success.
    EXPECT_EQ(Loaded(9, &ok), std::vector<BYTE>{});
    EXPECT_TRUE(ok);
}

TEST_F(SgqInfoTest, FileEntriesAreHexEncoded) {
    ASSERT_TRUE(Saved(3, Bytes(2, 0xAB)));
    WCHAR text[64] = {};
    // Both key names are the hex form of "SGQInfoSize" and "SGQInfo", and the size value is the
    // hex form of its decimal text.
    GetPrivateProfileStringW(u"SGQInfo", WideToHexString(u"SGQInfoSize").c_str(), u"", text, 64, file_.c_str());
    EXPECT_EQ(std::u16string(text), u"0032");  // "2"
    BYTE back[2] = {};
    // The data entry is in the form GetPrivateProfileStructW reads, so that API's own checksum
    // check applies to it.
    EXPECT_TRUE(GetPrivateProfileStructW(u"SGQInfo", WideToHexString(u"SGQInfo").c_str(), back, 2, file_.c_str()));
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 0xAC);
}

TEST_F(SgqInfoTest, DamagedFileFallsBackToUserThenPrinterData) {
    // No user copy exists yet, so a damaged file must fall back to these printer-data bytes.
    ASSERT_TRUE(Saved(1, Bytes(3, 1)));
    ASSERT_TRUE(Saved(3, Bytes(3, 50)));
    const std::u16string dataKey = WideToHexString(u"SGQInfo"), sizeKey = WideToHexString(u"SGQInfoSize");
    struct Row {
        const char16_t* key;
        const char16_t* value;
    } rows[] = {
        {dataKey.c_str(), u"3233343536"},              // checksum wrong
        {dataKey.c_str(), u"zz"},                      // not hex
        {sizeKey.c_str(), u"0039003900390039003900390039"},  // more bytes than the file holds
        {sizeKey.c_str(), u"0078"},                    // "x" is no number
    };
    for (const auto& r : rows) {
        // The file is rewritten whole before each damage, so only one entry is wrong at a time.
        ASSERT_TRUE(Saved(3, Bytes(3, 50)));
        ASSERT_TRUE(WritePrivateProfileStringW(u"SGQInfo", r.key, r.value, file_.c_str()));
        EXPECT_EQ(Loaded(3), Bytes(3, 1)) << WideToUtf8(r.value);
    }
    // Once a user copy exists, kind 4 with the file still damaged falls back to it before printer
    // data.
    ASSERT_TRUE(Saved(2, Bytes(3, 90)));
    EXPECT_EQ(Loaded(4), Bytes(3, 90));
}

TEST_F(SgqInfoTest, SettingsFileOutsideItsFoldersIsNeverTouched) {
    const std::u16string refused[] = {
        u"C:\\Windows\\settings.ini", u"\\\\server\\share\\settings.ini", TempFolder() + u"..\\settings.ini",
        u"D:\\settings.ini", u"",
    };
    // Printer data gives each Loaded(3) below something to fall back to.
    ASSERT_TRUE(Saved(1, Bytes(2, 7)));
    for (const auto& path : refused) {
        link_.path = path;
        EXPECT_FALSE(Saved(3, Bytes(2, 9))) << WideToUtf8(path);
        EXPECT_EQ(Loaded(3), Bytes(2, 7));
    }
    EXPECT_FALSE(FileExists(u"C:\\Windows\\settings.ini"));
    // A link that cannot name a file also makes a kind 3 save fail.
    link_.known = false;
    EXPECT_FALSE(Saved(3, Bytes(2, 9)));
}

TEST(SettingsFilePathTest, AllowedPlaces) {
    std::string dir = prt::sandbox::make_temp();
    std::u16string temp = TempFolder(), docs = DocumentsFolder();
    struct Row {
        std::u16string path;
        bool allowed;
    } rows[] = {
        {u"settings.ini", true},
        {temp + u"a.ini", true},
        {temp + u"sub\\a.ini", true},
        {docs + u"\\a.ini", true},
        {docs + u"/a.ini", true},
        {docs, false},
        {docs + u"x\\a.ini", false},  // a sibling folder that shares the name's start
        {temp + u"..\\a.ini", false},
        {temp + u"sub\\..\\..\\a.ini", false},
        {u"..", false},
        {u"C:\\Windows\\a.ini", false},
        {u"C:a.ini", false},
        {u"\\a.ini", false},
        {u"sub\\a.ini", false},
        {u"\\\\server\\share\\a.ini", false},
        {u"\\\\?\\" + temp + u"a.ini", false},
        {u"//server/share/a.ini", false},
        {temp + u"a.ini:stream", false},
        {u"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsAllowedSettingsFilePath(r.path), r.allowed) << WideToUtf8(r.path);
    prt::sandbox::remove_temp(dir);
}

}  // namespace
