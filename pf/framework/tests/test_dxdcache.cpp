/*
 * Integration tests for finding, loading and caching printer descriptions for printers installed
 * in a sandbox spooler. CDxdFileInfo reports a driver's description files in extension order,
 * along with the candidate cache file paths. CDXDSingleton hands out one description per driver,
 * either parsing the files or reading a binary .dxdc cache, and counts how many parses it has
 * done. LoadInChild runs a load in a fresh process, so only the on-disk cache carries over between
 * loads. The tests also cover the settings registry path and the feature data cache held in
 * printer data.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "description/dxddescription.h"
#include "description/dxdimage.h"
#include "dxdq_printer.h"

using namespace Kwpf;
using dxdq::InChild;
using dxdq::NativeOf;
using dxdq::ReadAll;

namespace {

class DxdCacheTest : public dxdq::PrinterSandbox {
protected:
    // Location 0 is the driver folder and location 1 is the temporary folder, as
    // FilesInExtensionOrder checks.
    std::u16string CachePathOf(HANDLE printer, DWORD location) {
        CDxdFileInfo info(printer);
        std::u16string path;
        info.GetCacheFilePath(&path, location);
        return path;
    }
    FILETIME WriteTime(const std::u16string& path) {
        WIN32_FIND_DATAW d{};
        EXPECT_TRUE(FindFileData(path, &d));
        return d.ftLastWriteTime;
    }
    // Loads the description of the printer in a new process; exit code: parses + 10 * found.
    int LoadInChild(const std::u16string& printer, const char* mustHave = "*RegSubKey:") {
        // Returning 50 when the printer cannot be opened keeps that failure distinct from the
        // normal results 0, 1, 10 and 11. So 11 means one parse plus the keyword found, and 10
        // means the cache was loaded without parsing.
        return InChild([&] {
            std::u16string name = printer;
            HANDLE h = nullptr;
            PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
            if (!OpenPrinterW(name.data(), &h, &defaults)) return 50;
            CDeviceDescription_PlugIn_bin* d = CDXDSingleton::GetInstance()->GetDescription(h);
            const char* text = nullptr;
            DWORD size = 0;
            bool found = d->GetKeywordValue(nullptr, &text, &size, mustHave, 0) == 0;
            return static_cast<int>(CDXDSingleton::GetParseCount()) + (found ? 10 : 0);
        });
    }
    // A FILETIME counts 100-nanosecond units, so each second adds 10,000,000; Touch(path, 5) moves
    // the write time forward by 50,000,000 units. Only the last-write time is changed, because the
    // creation and access arguments are null.
    void Touch(const std::u16string& path, DWORD addSeconds) {
        FILETIME t = WriteTime(path);
        uint64_t v = (uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) + uint64_t(addSeconds) * 10000000ull;
        t.dwLowDateTime = static_cast<DWORD>(v);
        t.dwHighDateTime = static_cast<DWORD>(v >> 32);
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(f, nullptr, nullptr, &t));
        CloseHandle(f);
    }
};

TEST_F(DxdCacheTest, FilesInExtensionOrder) {
    // The .cfg entry is not counted. The four description files come back as .dxd, .dxdb, .dxdt,
    // .dxds whatever order they were listed in, and the uppercase DXDB shows the extension match
    // ignores case.
    std::string model = WriteModel("order", "Order Model", "s.dxds,d.dxd,t.dxdt,b.DXDB,x.cfg",
                                   {{"s.dxds", "*S: 1\n"}, {"d.dxd", "*D: 1\n"}, {"t.dxdt", "*T: 1\n"},
                                    {"b.DXDB", "*B: 1\n"}, {"x.cfg", ""}});
    HANDLE h = Install(model, u"Order");
    CDxdFileInfo info(h);
    ASSERT_EQ(info.GetFileCount(), 4u);
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < 4; ++i) {
        std::u16string p;
        info.GetFilePath(&p, i);
        names.push_back(p.substr(p.rfind(u'\\') + 1));
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"d.dxd", u"b.DXDB", u"t.dxdt", u"s.dxds"}));
    std::u16string none = u"x";
    // An index past the file count clears the output string.
    info.GetFilePath(&none, 4);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(info.GetCacheLocationCount(), 2u);
    EXPECT_EQ(info.getCacheFileName(), u"Order Model.dxdc");
    EXPECT_EQ(info.GetFolder(), driverDir_);
    std::u16string path;
    info.GetCacheFilePath(&path, 0);
    EXPECT_EQ(path, driverDir_ + u"Order Model.dxdc");
    info.GetCacheFilePath(&path, 7);
    EXPECT_EQ(path, u"C:\\temp\\Order Model.dxdc");
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    info.GetCacheFilePath(&path, 1);
    EXPECT_EQ(path, std::u16string(temp) + u"Order Model.dxdc");
}

TEST_F(DxdCacheTest, CacheNamedByDependentFile) {
    // A .dxdc entry in the dependent files names the cache file, replacing the model-name default.
    std::string model = WriteModel("named", "Named", "a.dxdb,nopath.dxdc", {{"a.dxdb", "*A: 1\n"}});
    HANDLE h = Install(model, u"Named");
    CDxdFileInfo info(h);
    // Installed dependent files carry the driver folder, so the entry is used.
    EXPECT_EQ(info.getCacheFileName(), u"nopath.dxdc");
}

TEST_F(DxdCacheTest, SecondProcessLoadsCacheWithoutParsing) {
    Install(dxdq::kDemoModel, u"Demo");
    std::u16string cache = driverDir_ + u"Demo Color MFP.dxdc";
    ASSERT_FALSE(FileExists(cache));
    // The first load parses once and writes the cache into the driver folder.
    EXPECT_EQ(LoadInChild(u"Demo"), 11);
    ASSERT_TRUE(FileExists(cache));
    std::string bytes = ReadAll(NativeOf(cache));
    FILETIME time = WriteTime(cache);
    // The cache must be longer than its 44-byte header and carry "CDXD" at offset 4.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(4, 4), "CDXD");

    // The second process does not parse, and the cache bytes and write time are unchanged, so a
    // valid cache is not rewritten.
    EXPECT_EQ(LoadInChild(u"Demo"), 10);
    EXPECT_EQ(ReadAll(NativeOf(cache)), bytes);
    FILETIME again = WriteTime(cache);
    EXPECT_EQ(again.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(again.dwHighDateTime, time.dwHighDateTime);

    // Touching the cache itself changes nothing.
    Touch(cache, 100);
    EXPECT_EQ(LoadInChild(u"Demo"), 10);
}

TEST_F(DxdCacheTest, TouchedFilesForceRebuild) {
    Install(dxdq::kDemoModel, u"Demo");
    EXPECT_EQ(LoadInChild(u"Demo"), 11);
    // Touching any input, including the .cfg file, forces exactly one rebuild; the next load uses
    // the new cache.
    for (const char16_t* file : {u"DEMOMFP.dxdt", u"DEMOMFP.cfg", u"DEMOOPT.dxdt"}) {
        SCOPED_TRACE(Kwpf::WideToUtf8(file));
        Touch(driverDir_ + file, 5);
        EXPECT_EQ(LoadInChild(u"Demo"), 11);
        EXPECT_EQ(LoadInChild(u"Demo"), 10);
    }
}

TEST_F(DxdCacheTest, DamagedOrForeignCacheIsRebuilt) {
    Install(dxdq::kDemoModel, u"Demo");
    std::u16string cache = driverDir_ + u"Demo Color MFP.dxdc";
    EXPECT_EQ(LoadInChild(u"Demo"), 11);
    std::string good = ReadAll(NativeOf(cache));
    // Each damaged form must be rejected, reparsed and rewritten byte for byte as the good cache.
    // The next process must then read it without parsing.
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"truncated", [](std::string b) { return b.substr(0, b.size() / 2); }},
        {"bad magic", [](std::string b) { b[4] = 'X'; return b; }},
        {"node index out of range", [](std::string b) { b[44 + 12 + 8] = '\x7f'; b[44 + 12 + 9] = '\x7f'; return b; }},
        {"other file set", [](std::string b) { b[8] ^= 0x5a; return b; }},
        {"empty", [](std::string) { return std::string(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream truncates the cache and writes the damaged bytes, and it is closed
        // before the child runs.
        std::ofstream(NativeOf(cache), std::ios::binary | std::ios::trunc) << c.damage(good);
        EXPECT_EQ(LoadInChild(u"Demo"), 11);
        EXPECT_EQ(ReadAll(NativeOf(cache)), good);
        EXPECT_EQ(LoadInChild(u"Demo"), 10);
    }
}

TEST_F(DxdCacheTest, ReadOnlyDriverCacheGoesToTemporaryFolder) {
    HANDLE h = Install(dxdq::kDemoModel, u"Demo");
    // A stale read-only cache stands for a driver folder that cannot be written.
    std::u16string cache = driverDir_ + u"Demo Color MFP.dxdc";
    // The read-only file cannot be replaced, so the load must write its cache to the temporary
    // location and leave the stale file as it is.
    std::ofstream(NativeOf(cache), std::ios::binary) << "stale";
    ASSERT_TRUE(SetFileAttributesW(cache.c_str(), FILE_ATTRIBUTE_READONLY));
    std::u16string temp = CachePathOf(h, 1);
    ASSERT_FALSE(FileExists(temp));
    EXPECT_EQ(LoadInChild(u"Demo"), 11);
    EXPECT_TRUE(FileExists(temp));
    EXPECT_EQ(ReadAll(NativeOf(cache)), "stale");
    EXPECT_EQ(LoadInChild(u"Demo"), 10);

    // A temporary cache of an older file set is not trusted.
    Touch(driverDir_ + u"DEMOMFP.dxdb", 7);
    // The temporary cache is also checked against the current files, so one rebuild follows.
    EXPECT_EQ(LoadInChild(u"Demo"), 11);
    EXPECT_EQ(LoadInChild(u"Demo"), 10);
}

TEST_F(DxdCacheTest, TwoModelsSideBySide) {
    std::string other = WriteModel("other", "Other Model", "o.dxdb",
                                   {{"o.dxdb", "*RegSubKey: \"Other\\Model\"\n*Only: other\n"}});
    HANDLE demo = Install(dxdq::kDemoModel, u"Demo");
    HANDLE second = Install(other, u"Other");
    CDXDSingleton* s = CDXDSingleton::GetInstance();
    CDeviceDescription_PlugIn_bin* a = s->GetDescription(demo);
    CDeviceDescription_PlugIn_bin* b = s->GetDescription(second);
    ASSERT_NE(a, b);
    EXPECT_EQ(s->GetDescription(demo), a);
    EXPECT_EQ(GetSettingsRegistryPath(demo), u"Software\\Demo\\Demo Color MFP");
    EXPECT_EQ(GetSettingsRegistryPath(second), u"Software\\Other\\Model");
    const char* text = nullptr;
    DWORD size = 0;
    EXPECT_EQ(b->GetKeywordValue(nullptr, &text, &size, "*Only:", 0), 0);
    EXPECT_NE(a->GetKeywordValue(nullptr, &text, &size, "*Only:", 0), 0);
    // A second printer of the same driver shares its description.
    ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(u"Demo 2", u"Demo Color MFP"));
    EXPECT_EQ(s->GetDescription(Open(u"Demo 2")), a);
    // Two parses in total: one per driver, and none for the second printer that shares a driver.
    EXPECT_EQ(CDXDSingleton::GetParseCount(), 2u);
}

TEST_F(DxdCacheTest, SettingsPathWithoutRegSubKey) {
    HANDLE h = Install(WriteModel("nokey", "No Key", "a.dxdb", {{"a.dxdb", "*A: 1\n"}}), u"NoKey");
    // Without *RegSubKey: the settings path falls back to a fixed default.
    EXPECT_EQ(GetSettingsRegistryPath(h), u"Software\\Undefined\\Print Driver Data");
}

TEST_F(DxdCacheTest, LoadedDescriptionKnowsItsSource) {
    HANDLE h = Install(dxdq::kDemoModel, u"Demo");
    CDeviceDescription_PlugIn_bin* d = CDXDSingleton::GetInstance()->GetDescription(h);
    std::u16string folder;
    d->GetSourceFolder(&folder);
    EXPECT_EQ(folder, driverDir_);
    CDxdFileInfo info(h);
    // The description's hash equals the hash of the file set together with the .cfg dependent
    // file. A change in either one makes a stored cache stale.
    EXPECT_EQ(d->GetContentHash(), CDXDSingleton::GetInstance()->ComputeFileSetHash(info, FindDependentFile(h, u".cfg")));
    // The pre-configuration text was parsed as the last file.
    DxdNodeRef memory{};
    ASSERT_EQ(d->FindEntry(nullptr, &memory, "*Feature:", "InstalledMemory"), 0);
    const char* text = nullptr;
    DWORD size = 0;
    ASSERT_EQ(d->GetKeywordValue(&memory, &text, &size, "*DefaultOption:", 0), 0);
    EXPECT_STREQ(text, "512MB");
    DxdNodeRef array{};
    EXPECT_EQ(d->FindEntry(nullptr, &array, "*ForcedConstraintsArray:", "PreConfig_HardDisk_display_SHOW"), 0);
    // No temporary description text is left behind.
    WIN32_FIND_DATAW data{};
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // No file matching DXD* may remain in the temporary folder after loading.
    HANDLE find = FindFirstFileW((std::u16string(temp) + u"DXD*").c_str(), &data);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(DxdCacheTest, ParseErrorsPassOutAndLeaveNothingCached) {
    HANDLE h = Install(WriteModel("bad", "Bad", "a.dxdb", {{"a.dxdb", "*A: x {\n"}}), u"Bad");
    // An unclosed block makes the load throw std::invalid_argument, and no cache file is written.
    EXPECT_THROW(CDXDSingleton::GetInstance()->GetDescription(h), std::invalid_argument);
    EXPECT_FALSE(FileExists(driverDir_ + u"Bad.dxdc"));
    // A model whose only file is a .cfg file has no description files, and loading it also throws.
    HANDLE none = Install(WriteModel("none", "None", "x.cfg", {{"x.cfg", ""}}), u"None");
    EXPECT_THROW(CDXDSingleton::GetInstance()->GetDescription(none), std::invalid_argument);
}

TEST_F(DxdCacheTest, ConcurrentFirstRequestsLoadOnce) {
    HANDLE h = Install(dxdq::kDemoModel, u"Demo");
    std::vector<CDeviceDescription_PlugIn_bin*> got(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = CDXDSingleton::GetInstance()->GetDescription(h); });
    for (auto& t : threads) t.join();
    for (auto* d : got) EXPECT_EQ(d, got[0]);
    EXPECT_EQ(CDXDSingleton::GetParseCount(), 1u);
}

TEST_F(DxdCacheTest, FeatureDataCacheIdentifier) {
    HANDLE h = Install(dxdq::kDemoModel, u"Demo");
    // Before any identifier is stored, only 0 counts as current.
    EXPECT_TRUE(CFeatureDataCache::IsFeatureDataCacheCurrent(h, 0));
    EXPECT_FALSE(CFeatureDataCache::IsFeatureDataCacheCurrent(h, 0x1234));
    const BYTE data[] = {1, 2, 3};
    // Writing is refused for a zero size or a null value name.
    EXPECT_FALSE(CFeatureDataCache::WriteFeatureDataCache(h, u"FeatureDataCache_X", data, 0));
    EXPECT_FALSE(CFeatureDataCache::WriteFeatureDataCache(h, nullptr, data, 3));
    ASSERT_TRUE(CFeatureDataCache::WriteFeatureDataCache(h, u"FeatureDataCache_X", data, 3));
    DWORD size = 0;
    // A read with an identifier other than the stored one returns nullptr.
    EXPECT_EQ(CFeatureDataCache::ReadFeatureDataCache(h, u"FeatureDataCache_X", &size, 0x1234), nullptr);
    ASSERT_TRUE(CFeatureDataCache::UpdateFeatureDataCacheId(h, 0x1234));
    EXPECT_TRUE(CFeatureDataCache::IsFeatureDataCacheCurrent(h, 0x1234));
    EXPECT_FALSE(CFeatureDataCache::IsFeatureDataCacheCurrent(h, 0));
    // A successful read returns a new buffer that the caller releases with delete[].
    BYTE* got = CFeatureDataCache::ReadFeatureDataCache(h, u"FeatureDataCache_X", &size, 0x1234);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(got[2], 3);
    delete[] got;
    // A value too short to hold the identifier is never current.
    BYTE shortId[2] = {0x34, 0x12};
    ASSERT_TRUE(SetPrinterDataBytes(h, u"FeatureDataCache_ID", shortId, 2));
    EXPECT_FALSE(CFeatureDataCache::IsFeatureDataCacheCurrent(h, 0x1234));
}

}  // namespace
