/*
 * Checks how CPrinterDriverSettings assigns the features of a small model to stores and lays them
 * out. It covers the store chosen from each feature's *OEMDataType and related keywords, and
 * device-mode offsets that follow the textual order of *DMOrder. It also covers per-store tables
 * cached in printer data under a content hash, lazy loading driven by the context passed to
 * LoadSettings, and raw feature data. Models are written one feature to a line and expanded by
 * Expand before installation, and each test builds a router over the installed handle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "settings_fixture.h"
#include "util/printerdata.h"

using namespace Kwpf;

namespace {

// One feature a line in the tables below; entries go on lines of their own.
std::string Expand(const std::string& compact) {
    // A space is replaced by a line break when the next character opens a keyword or closes the
    // block; other spaces stay, so "{ *A: 1 }" becomes the three lines "{", "*A: 1" and "}".
    std::string out;
    for (size_t i = 0; i < compact.size(); ++i) {
        if (compact[i] == ' ' && i + 1 < compact.size() && (compact[i + 1] == '*' || compact[i + 1] == '}')) {
            out += '\n';
            continue;
        }
        out += compact[i];
    }
    return out;
}

class SettingsRouter : public settingstest::SettingsSandbox {
protected:
    HANDLE InstallCompact(const std::string& text) { return InstallText(Expand(text)); }
};

// Each feature tries one routing rule; the Ord features differ in *DMOrder and data type, so their
// offsets show the order.
const char* const kRoutingModel =
    "*Feature: ExtNoType { *OEMDataType: EXTERNAL *DefaultOption: 1 }\n"
    "*Feature: ExtPrn { *OEMDataType: EXTERNAL *Featuretype: PRINTER_PROPERTY *DefaultOption: 1 }\n"
    "*Feature: ExtPopup { *OEMDataType: EXTERNAL *Featuretype: POPUP *DefaultOption: 1 }\n"
    "*Feature: ExtOdd { *OEMDataType: EXTERNAL *Featuretype: ELSEWHERE *DefaultOption: 1 }\n"
    "*Feature: DevNoProp { *OEMDataType: EXTERNAL_PRINTERDATA *DefaultOption: 1 }\n"
    "*Feature: DevComm { *OEMDataType: EXTERNAL_PRINTERDATA *FeatureProperty: DEVICE_COMMUNICATION *DefaultOption: 1 }\n"
    "*Feature: PdMapped { *OEMDataType: PRINTERDATA *GPDKeywordMap: X *DefaultOption: 1 }\n"
    "*Feature: PdPsMapped { *OEMDataType: PRINTERDATA *PPDKeywordMap: X *DefaultOption: 1 }\n"
    "*Feature: TempMapped { *OEMDataType: TEMPORARY *GPDKeywordMap: X *DefaultOption: 1 }\n"
    "*Feature: NoDefault { *OEMDataType: OEMDM }\n"
    "*Feature: OptionOnly { *OEMDataType: OEMDM *Option: First *Option: Second }\n"
    "*Feature: Str64 { *OEMDataType: OEMDM *DataType: STR(64) *DefaultOption: \"\" }\n"
    "*Feature: ByteOne { *OEMDataType: OEMDM *DataType: BYTE *DefaultOption: 1 }\n"
    "*Feature: LowerType { *OEMDataType: OEMDM *DataType: dword(4) *DefaultOption: 1 }\n"
    "*Feature: Untyped { *Featuretype: DOC_PROPERTY *DefaultOption: 1 }\n"
    "*Feature: Ord2 { *OEMDataType: OEMDM_MUST *DMOrder: 2 *DataType: DWORD *DefaultOption: 2 }\n"
    "*Feature: Ord10 { *OEMDataType: OEMDM_MUST *DMOrder: 10 *DataType: WORD *DefaultOption: 10 }\n"
    "*Feature: Ord1 { *OEMDataType: OEMDM_MUST *DMOrder: 1 *DataType: BYTE *DefaultOption: 1 }\n";

TEST_F(SettingsRouter, RoutingByWords) {
    HANDLE h = InstallCompact(kRoutingModel);
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    const struct {
        const char* feature;
        DWORD store;
    } cases[] = {
        {"ExtNoType", kStoreUserInfoDocProp}, {"ExtPrn", kStoreUserInfoPrnProp}, {"ExtPopup", kStoreUserInfoPopUp},
        {"ExtOdd", kNoStore},  {"DevNoProp", kStoreDeviceOptions}, {"DevComm", kStoreDeviceCommunication},
        {"PdMapped", kNoStore}, {"PdPsMapped", kStorePrinterData}, {"TempMapped", kStoreTemp},
        {"NoDefault", kNoStore}, {"OptionOnly", kStoreNonDev},     {"Str64", kStoreNonDev},
        {"ByteOne", kStoreNonDev}, {"LowerType", kNoStore},        {"Untyped", kNoStore},
        {"Ord1", kStoreDevmode},
    };
    // The table shows the rules. EXTERNAL goes to a user-info store picked by *Featuretype: no
    // type means the document-property store, and an unknown type means no store.
    // EXTERNAL_PRINTERDATA splits on DEVICE_COMMUNICATION. By default a PRINTERDATA feature is
    // kept only with a PPD map. OEMDM needs a default or an option, and an upper-case type. A
    // feature with no *OEMDataType is not stored.
    for (const auto& c : cases) EXPECT_EQ(router.FindStoreOf(c.feature), c.store) << c.feature;

    CPreservation* nonDev = router.GetStore(kStoreNonDev);
    const StoreEntry& str = nonDev->FindValue("Str64")->GetEntry();
    // STR(64) keeps 64 as its count, and the value takes 128 bytes, two for each character.
    EXPECT_EQ(str.dataType, kTypeStr);
    EXPECT_EQ(str.count, 64u);
    EXPECT_EQ(nonDev->FindValue("Str64")->GetByteSize(), 128u);
    EXPECT_EQ(nonDev->FindValue("ByteOne")->GetCount(), 1u);
    // OptionOnly's default is its first option.
    const char* text = nullptr;
    std::u16string dflt;
    ASSERT_TRUE(nonDev->GetDefaultValue("OptionOnly", &dflt));
    EXPECT_EQ(dflt, u"First");
    EXPECT_EQ(nonDev->GetOriginMark(), 0);
    EXPECT_EQ(router.GetStoredValueState(9, "Ord1"), 3);
    EXPECT_EQ(router.GetStoredValueState(-1, "Ord1"), 3);
    // An unknown feature name fails both ways, even without a device mode.
    EXPECT_EQ(router.GetOption(nullptr, 0, "Nothing", &text), E_FAIL);
    EXPECT_EQ(router.SetOption(nullptr, 0, "Nothing", "1"), E_FAIL);
}

TEST_F(SettingsRouter, PostScriptCoreDropsItsOwnMap) {
    HANDLE h = InstallCompact(kRoutingModel);
    // The core kind is set before the router is built, and the GPD-mapped and PPD-mapped features
    // swap outcomes compared with RoutingByWords.
    SetProcessCoreKind(kCorePostScript);
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    EXPECT_EQ(router.FindStoreOf("PdMapped"), kStorePrinterData);
    EXPECT_EQ(router.FindStoreOf("PdPsMapped"), kNoStore);
}

TEST_F(SettingsRouter, DevmodeOrderIsTextual) {
    HANDLE h = InstallCompact(kRoutingModel);
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    CPreservation* dm = router.GetStore(kStoreDevmode);
    // "1" < "10" < "2": BYTE at 0, WORD at 1, DWORD at 3.
    EXPECT_EQ(dm->FindValue("Ord1")->GetOffset(), 0u);
    EXPECT_EQ(dm->FindValue("Ord10")->GetOffset(), 1u);
    EXPECT_EQ(dm->FindValue("Ord2")->GetOffset(), 3u);
    // The value size is 1 + 2 + 4 = 7 bytes, with no padding between fields.
    EXPECT_EQ(dm->GetValueSize(), 7u);
}

TEST_F(SettingsRouter, FeatureDataCacheWrittenAndTrusted) {
    HANDLE h = InstallCompact(kRoutingModel);
    CDeviceDescription_PlugIn_bin* d = Describe(h);
    { CPrinterDriverSettings router(d, h, nullptr); }
    // Constructing and destroying the router above was enough to leave the identity and tables in
    // printer data.
    DWORD size = 0;
    BYTE* id = GetPrinterDataAlloc(h, u"FeatureDataCache_ID", &size);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(size, 4u);
    // The identity is four little-endian bytes that must equal the description's content hash.
    uint32_t hash = id[0] | (id[1] << 8) | (id[2] << 16) | (uint32_t(id[3]) << 24);
    delete[] id;
    EXPECT_EQ(hash, d->GetContentHash());
    BYTE* cache = GetPrinterDataAlloc(h, u"FeatureDataCache_Devmode", &size);
    ASSERT_NE(cache, nullptr);
    // There are three entries, one for each OEMDM_MUST feature; entries 1 and 2 sit at offsets 1
    // and 3, so the table is in layout order Ord1, Ord10, Ord2.
    ASSERT_EQ(size, 3 * sizeof(StoreEntry));
    std::vector<StoreEntry> entries(3);
    std::memcpy(entries.data(), cache, size);
    delete[] cache;
    EXPECT_EQ(entries[1].offset, 1u);
    EXPECT_EQ(entries[2].offset, 3u);
    // Every store with features caches its table.
    BYTE* temp = GetPrinterDataAlloc(h, u"FeatureDataCache_Temp", &size);
    EXPECT_NE(temp, nullptr);
    delete[] temp;

    // A cached table that lies about its value is ignored and rebuilt from the description.
    const struct {
        const char* name;
        void (*spoil)(std::vector<StoreEntry>&);
    } spoilt[] = {
        {"offset past the value", [](std::vector<StoreEntry>& e) { e[2].offset = 0xFFFFFF00; }},
        {"huge count", [](std::vector<StoreEntry>& e) { e[2].count = 0x40000000; }},
        {"element size not the type's", [](std::vector<StoreEntry>& e) { e[1].elementSize = 64; }},
        {"unknown type", [](std::vector<StoreEntry>& e) { e[0].dataType = 99; }},
        {"overlapping fields", [](std::vector<StoreEntry>& e) { e[1].offset = 0; }},
        {"index outside the description", [](std::vector<StoreEntry>& e) { e[0].featureIndex = 0x7FFFFFFF; }},
        {"index of another keyword", [](std::vector<StoreEntry>& e) { e[0].featureIndex = e[0].defaultIndex; }},
    };
    // Each spoilt table keeps a matching identity, so only a check of its entries can reject it.
    // The router must still lay out 7 bytes with Ord2 at 3, and write the table back.
    for (const auto& s : spoilt) {
        std::vector<StoreEntry> bad = entries;
        s.spoil(bad);
        ASSERT_TRUE(SetPrinterDataBytes(h, u"FeatureDataCache_Devmode", reinterpret_cast<BYTE*>(bad.data()),
                                        static_cast<DWORD>(bad.size() * sizeof(StoreEntry))));
        CPrinterDriverSettings router(d, h, nullptr);
        CPreservation* dm = router.GetStore(kStoreDevmode);
        EXPECT_EQ(dm->GetValueSize(), 7u) << s.name;
        ASSERT_NE(dm->FindValue("Ord2"), nullptr) << s.name;
        EXPECT_EQ(dm->FindValue("Ord2")->GetOffset(), 3u) << s.name;
        // Rebuilding rewrote the cache.
        BYTE* again = GetPrinterDataAlloc(h, u"FeatureDataCache_Devmode", &size);
        ASSERT_NE(again, nullptr);
        // The rewritten table matches the first one byte for byte.
        EXPECT_EQ(std::memcmp(again, entries.data(), 3 * sizeof(StoreEntry)), 0) << s.name;
        delete[] again;
    }

    // A trusted cache is used as it stands: a table naming a smaller layout wins.
    std::vector<StoreEntry> one(entries.begin(), entries.begin() + 1);
    // The single entry checks out (Ord1 at 0, one byte), so with the identity unchanged the router
    // uses a 1-byte layout.
    ASSERT_TRUE(SetPrinterDataBytes(h, u"FeatureDataCache_Devmode", reinterpret_cast<BYTE*>(one.data()),
                                    sizeof(StoreEntry)));
    {
        CPrinterDriverSettings router(d, h, nullptr);
        EXPECT_EQ(router.GetStore(kStoreDevmode)->GetValueSize(), 1u);
    }
    // Another hash: the cache is stale and recomputed, then the identity renewed.
    BYTE other[4] = {1, 2, 3, 4};
    // A different identity marks the cached tables stale, whatever they hold.
    ASSERT_TRUE(SetPrinterDataBytes(h, u"FeatureDataCache_ID", other, 4));
    {
        CPrinterDriverSettings router(d, h, nullptr);
        EXPECT_EQ(router.GetStore(kStoreDevmode)->GetValueSize(), 7u);
    }
    // After the rebuild, the identity holds the description's hash again.
    EXPECT_TRUE(CFeatureDataCache::IsFeatureDataCacheCurrent(h, d->GetContentHash()));
}

// LoadSettings only prepares a store; the value is read from printer data on the first GetOption,
// which moves the reported state from 3 to 1. A later call with the same context does not read
// again.
TEST_F(SettingsRouter, LazyLoadingAndModes) {
    HANDLE h = InstallCompact(kRoutingModel);
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    CPreservation* nonDev = router.GetStore(kStoreNonDev);
    ASSERT_TRUE(SetPrinterDataString(h, u"NonDev", u"ByteOne", u"7"));
    router.LoadSettings(h, 1);  // store 5 in printer-data mode
    EXPECT_EQ(router.GetStoredValueState(kStoreNonDev, "ByteOne"), 3);
    const char* text = nullptr;
    ASSERT_EQ(router.GetOption(nullptr, 0, "ByteOne", &text), S_OK);
    EXPECT_STREQ(text, "7");
    EXPECT_EQ(router.GetStoredValueState(kStoreNonDev, "ByteOne"), 1);
    // The same context again keeps what was loaded.
    ASSERT_TRUE(SetPrinterDataString(h, u"NonDev", u"ByteOne", u"8"));
    router.LoadSettings(h, 1);
    ASSERT_EQ(router.GetOption(nullptr, 0, "ByteOne", &text), S_OK);
    EXPECT_STREQ(text, "7");
    // Context 7: memory only, values decoded from the area as it is.
    router.LoadSettings(h, 7);
    EXPECT_EQ(nonDev->GetStoreMode(), kStoreModeMemory);
    ASSERT_EQ(router.GetOption(nullptr, 0, "ByteOne", &text), S_OK);
    EXPECT_STREQ(text, "7");
    // A value set in memory mode reports state 2.
    EXPECT_EQ(router.SetOption(nullptr, 0, "ByteOne", "9"), S_OK);
    EXPECT_EQ(router.GetStoredValueState(kStoreNonDev, "ByteOne"), 2);
    // A stored text the field cannot take leaves the area's bytes as they are.
    ASSERT_TRUE(SetPrinterDataString(h, u"NonDev", u"ByteOne", u"-5"));
    // On reload the text "-5" does not fit the BYTE field, so GetOption still returns 9 and the
    // state stays 3 instead of the 1 that follows a successful read.
    router.LoadSettings(h, 1);
    ASSERT_EQ(router.GetOption(nullptr, 0, "ByteOne", &text), S_OK);
    EXPECT_STREQ(text, "9");
    EXPECT_EQ(router.GetStoredValueState(kStoreNonDev, "ByteOne"), 3);
}

// Blob is a BYTE(4) field. SetFeatureData copies three bytes and the fourth stays zero.
// GetFeatureData needs a buffer of at least four bytes and answers E_OUTOFMEMORY for two. Null
// data or an unknown feature gives E_FAIL.
TEST_F(SettingsRouter, FeatureDataAsHex) {
    HANDLE h = InstallCompact("*Feature: Blob { *OEMDataType: TEMPORARY *DataType: BYTE(4) *DefaultOption: \"\" }\n");
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    const BYTE in[3] = {0xDE, 0xAD, 0x01};
    EXPECT_EQ(router.SetFeatureData("Blob", in, 3), S_OK);
    BYTE out[4] = {};
    DWORD size = sizeof out;
    EXPECT_EQ(router.GetFeatureData("Blob", out, &size), S_OK);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{0xDE, 0xAD, 0x01, 0}));
    DWORD small = 2;
    EXPECT_EQ(router.GetFeatureData("Blob", out, &small), E_OUTOFMEMORY);
    EXPECT_EQ(router.SetFeatureData("Blob", nullptr, 3), E_FAIL);
    EXPECT_EQ(router.GetFeatureData("None", out, &size), E_FAIL);
}

}  // namespace
