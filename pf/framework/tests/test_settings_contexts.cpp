/*
 * Checks where CPrinterDriverSettings saves each stored feature for each save context, and that a
 * fresh router in another process loads the same context back. For every context, a new printer is
 * installed and all features in kFeatures are set and saved. The registry export and the settings
 * file are then turned into "<where>|<feature>" entries and compared with the expected set for
 * that case. Protected features are also checked to never appear in plain text. A second test
 * shows that a settings file path outside the allowed folders is neither created nor written.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "settings_fixture.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/files.h"
#include "win/profile.h"

using namespace Kwpf;


namespace {

// The demo model's stored features (outside the device mode) with the value each test sets
// and the text it reads back.
struct Feature {
    // This is the feature's option name as passed to SetOption and GetOption.
    const char* name;
    const char* set;
    // This differs from set only for NonDevPattern, where "0102" comes back padded to 16 hex
    // digits, which is 8 bytes.
    const char* readBack;
};
const Feature kFeatures[] = {
    {"AccountMode", "User", "User"},
    {"SpecifyJobOwnerName_Admin", "EnterName", "EnterName"},
    {"AccountPopup_Admin", "On", "On"},
    {"JobOwnerName_Admin", "owner", "owner"},
    {"JobOwnerNamePassword_Admin", "secret", "secret"},
    {"MailNotify", "mail", "mail"},
    {"DocUserName", "doc", "doc"},
    {"PrnPropUserNote", "note", "note"},
    {"PopupUserCode", "code", "code"},
    {"NonDevNote", "nondev", "nondev"},
    {"NonDevCounter", "42", "42"},
    {"NonDevPattern", "0102", "0102000000000000"},
    {"TrayComposition", "4TrayHC", "4TrayHC"},
    {"PaperSize_Tray3", "A3", "A3"},
    {"DeviceCommunity", "private", "private"},
    {"JobHold", "Secure", "Secure"},
    {"CopyCountLimit", "5", "5"},
};

// Where a save in each context puts values: "pd:<sub-key>" printer data, "cu:<sub-key>" the
// per-user key of the printer, "fav" the saved setting, "file" the settings file.
struct SaveCase {
    // The number passed to both SaveSettings and LoadSettings.
    int context;
    // Uses the same "<where>|<feature>" form that Written produces, so the two sets compare
    // directly.
    std::set<std::string> written;        // "<where>|<feature>"
    std::set<std::string> readBackInChild; // features a fresh router loads back in the same context
};

// Prefixes each feature name with a location. For example, With("fav", {"JobHold"}) gives
// {"fav|JobHold"}.
std::set<std::string> With(const std::string& where, std::initializer_list<const char*> names) {
    std::set<std::string> out;
    for (const char* n : names) out.insert(where + "|" + n);
    return out;
}

// Returns the union of the sets, so a case can list several locations.
std::set<std::string> Join(std::initializer_list<std::set<std::string>> parts) {
    std::set<std::string> out;
    for (const auto& p : parts) out.insert(p.begin(), p.end());
    return out;
}

// Five features under the DriverSettings sub-key of printer data; only context 0 writes them.
const std::set<std::string> kPrinterDataStore =
    With("pd:DriverSettings", {"AccountMode", "SpecifyJobOwnerName_Admin", "AccountPopup_Admin", "JobOwnerName_Admin",
                               "JobOwnerNamePassword_Admin"});
// Device features saved in the printer's per-user key, which contexts 0 to 4 and 7 all write.
const std::set<std::string> kDeviceUser = Join({With("cu:DriverSettings\\DeviceOptions", {"TrayComposition", "PaperSize_Tray3"}),
                                                With("cu:DriverSettings\\DeviceCommunication", {"DeviceCommunity"})});
// The same device features in printer data, written only by contexts 0 and 7.
const std::set<std::string> kDevicePrinter =
    Join({With("pd:DriverSettings\\DeviceOptions", {"TrayComposition", "PaperSize_Tray3"}),
          With("pd:DriverSettings\\DeviceCommunication", {"DeviceCommunity"})});
const std::set<std::string> kNonDev = {"NonDevNote", "NonDevCounter", "NonDevPattern"};

class SettingsContexts : public settingstest::SettingsSandbox {
protected:
    // The part of an export that names stored features: "<where>|<feature>".
    std::set<std::string> Written(const std::string& printer, HANDLE h) {
        // The printer's id is looked up so that per-user keys belonging to other printers can be
        // told apart and skipped.
        std::u16string id;
        GetPrinterId(h, &id);
        const std::string prnid = WideToUtf8(id);
        std::set<std::string> names;
        for (const Feature& f : kFeatures) names.insert(f.name);
        std::set<std::string> out;
        for (const auto& [key, value] : ExportAll(printer)) {
            // Export keys have the form "[<path>]\<name>". The last "]\" separates the name, and
            // the path lies between the leading '[' and that bracket.
            const size_t slash = key.rfind("]\\");
            const std::string name = key.substr(slash + 2);
            if (!names.count(name)) continue;
            std::string path = key.substr(1, slash - 1);
            // A per-user entry whose path lacks this printer's id belongs to another printer, so
            // it is skipped.
            if (path.rfind("HKCU", 0) == 0 && path.find(prnid) == std::string::npos) continue;
            std::string where;
            // "PrinterDriverData\" is 18 characters long. For example, the path
            // "PrinterDriverData\DriverSettings" becomes "pd:DriverSettings".
            if (path.rfind("PrinterDriverData\\", 0) == 0) {
                where = "pd:" + path.substr(18);
            } else if (path.find("\\Favorite\\") != std::string::npos) {
                where = "fav";
            } else {
                // HKCU\Software\<RegSubKey>\<PRNID>\<sub-key>
                const size_t id = path.find("Demo Color MFP:");
                // The id segment contains no backslash, so the next backslash after it starts the
                // sub-key. "...\Demo Color MFP:<uuid>\UserInfo" therefore becomes "cu:UserInfo".
                const size_t sub = id == std::string::npos ? std::string::npos : path.find('\\', id);
                where = "cu:" + (sub == std::string::npos ? std::string() : path.substr(sub + 1));
            }
            out.insert(where + "|" + name);
        }
        return out;
    }

    // A private device mode of the demo model's layout, its header written.
    std::vector<BYTE> MakePrivate(CPrinterDriverSettings& router) {
        // The area is the header plus the size of the device mode store. Each header field and its
        // copy are set to the same value, and the body stays zeroed.
        const DWORD size = kPrivateDevmodeHeaderSize + router.GetStore(kStoreDevmode)->GetValueSize();
        std::vector<BYTE> area(size, 0);
        auto* p = reinterpret_cast<PrivateDevmode*>(area.data());
        p->size = p->sizeCopy = size;
        p->signature = p->signatureCopy = kPrivateDevmodeSignature;
        p->version = p->versionCopy = GetDriverVersionNumber();
        return area;
    }

    // The file sits directly in the temporary folder, which the second test shows is a place the
    // router accepts.
    std::u16string SettingsFile() {
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        std::u16string path = temp;
        if (!path.empty() && path.back() != u'\\') path += u'\\';
        return path + u"demo-settings.ini";
    }
};

TEST_F(SettingsContexts, SaveMatrixAndReadBackInANewProcess) {
    InstallDemo(u"Demo");
    const std::u16string file = SettingsFile();
    const std::set<std::string> fav = Join({With("fav", {"JobHold", "CopyCountLimit"}),
                                            With("fav", {"NonDevNote", "NonDevCounter", "NonDevPattern"})});
    const std::set<std::string> file5 = With("file", {"NonDevNote", "NonDevCounter", "NonDevPattern"});
    // Context 9 writes nothing, and context 7 writes device features only. readBackInChild lists
    // only the features that the child checks for each context.
    const SaveCase cases[] = {
        {0, Join({kPrinterDataStore, With("cu:UserInfo", {"PrnPropUserNote"}), kDeviceUser, kDevicePrinter}),
         {"AccountMode", "JobOwnerName_Admin", "JobOwnerNamePassword_Admin", "PrnPropUserNote", "TrayComposition",
          "DeviceCommunity"}},
        {1, Join({With("pd:UserInfo", {"MailNotify", "DocUserName"}), With("pd:NonDev", {"NonDevNote", "NonDevCounter", "NonDevPattern"}), kDeviceUser}),
         {"MailNotify", "DocUserName", "NonDevNote", "NonDevPattern", "PaperSize_Tray3"}},
        {2, Join({With("cu:UserInfo", {"MailNotify", "DocUserName"}), With("cu:NonDev", {"NonDevNote", "NonDevCounter", "NonDevPattern"}), kDeviceUser}),
         {"MailNotify", "DocUserName", "DeviceCommunity"}},
        {3, Join({With("cu:UserInfo", {"MailNotify", "DocUserName"}), file5, kDeviceUser}),
         {"MailNotify", "NonDevNote", "NonDevCounter", "NonDevPattern"}},
        {4, Join({With("cu:UserInfo", {"PopupUserCode"}), kDeviceUser}), {"PopupUserCode"}},
        {5, fav, {"JobHold", "CopyCountLimit", "NonDevNote", "NonDevPattern"}},
        {6, file5, {"NonDevNote", "NonDevCounter"}},
        {7, Join({kDeviceUser, kDevicePrinter}), {}},
        {9, {}, {}},
    };
    // Each case uses a printer of its own (Ctx0, Ctx1, and so on), so no case sees values left by
    // an earlier one.
    int n = 0;
    for (const SaveCase& c : cases) {
        const std::u16string printer = u"Ctx" + Utf8ToWide(std::to_string(n++));
        std::u16string driver;
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(dxdq::kDemoModel, &driver));
        ASSERT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(printer, driver));
        HANDLE h = Open(printer);
        // The file is removed first, so any file found afterwards was written by this case's save.
        DeleteFileW(file.c_str());
        std::vector<BYTE> priv;
        {
            // The router exists only inside this block. The export and the child process therefore
            // see only what SaveSettings stored.
            CPrinterDriverSettings router(Describe(h), h, nullptr);
            priv = MakePrivate(router);
            router.SetPrivateDevmode(reinterpret_cast<PrivateDevmode*>(priv.data()));
            // The file name and the favorite name are set before the features and are needed by
            // the contexts that save to a file or a favorite.
            ASSERT_EQ(router.SetOption(nullptr, 0, "DocPropFileName", WideToUtf8(file).c_str()), S_OK);
            ASSERT_EQ(router.SetOption(nullptr, 0, "SettingName", "Fav One"), S_OK);
            for (const Feature& f : kFeatures)
                ASSERT_EQ(router.SetOption(nullptr, 0, f.name, f.set), S_OK) << f.name;
            router.SaveSettings(h, c.context);
        }
        const std::string name = WideToUtf8(printer);
        std::set<std::string> written = Written(name, h);
        // The settings file does not appear in the registry export, so it is read separately and
        // its entries are added as "file|<feature>".
        if (FileExists(file)) {
            // Keys and values hex-encoded, byte arrays as they are.
            for (const char* f : {"NonDevNote", "NonDevCounter", "NonDevPattern"}) {
                WCHAR buffer[512] = {};
                // Keys in the file are the hex text of the feature name. NonDevNote's value is
                // hex-encoded as well, while NonDevPattern is stored as its own hex digits.
                const std::u16string key = WideToHexString(Utf8ToWide(f));
                GetPrivateProfileStringW(u"NonDev", key.c_str(), u"", buffer, 512, file.c_str());
                if (buffer[0]) written.insert(std::string("file|") + f);
                if (std::string(f) == "NonDevNote") {
                    EXPECT_EQ(std::u16string(buffer), WideToHexString(u"nondev"));
                }
                if (std::string(f) == "NonDevPattern") {
                    EXPECT_EQ(std::u16string(buffer), u"0102000000000000");
                }
            }
        }
        EXPECT_EQ(written, c.written) << "context " << c.context;

        // A protected value reaches its location only encoded.
        for (const auto& [key, value] : ExportAll(name))
            if (key.find("JobOwnerNamePassword_Admin") != std::string::npos ||
                key.find("PopupUserCode") != std::string::npos) {
                EXPECT_EQ(value.find("secret"), std::string::npos) << key;
                EXPECT_EQ(value.find("\"code\""), std::string::npos) << key;
            }

        // A fresh router in a new process loads the same context back.
        const int mismatches = dxdq::InChild([&] {
            std::u16string p = printer;
            HANDLE child = nullptr;
            PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
            if (!OpenPrinterW(p.data(), &child, &defaults)) return 100;
            // The singleton is reset so that the description is built fresh in this process.
            CDXDSingleton::Reset();
            // Only the header is copied and the body stays zeroed. Every value read back must
            // therefore come from LoadSettings, not from the parent's device mode.
            std::vector<BYTE> childPriv(priv.size(), 0);
            std::copy(priv.begin(), priv.begin() + kPrivateDevmodeHeaderSize, childPriv.begin());
            CPrinterDriverSettings router(CDXDSingleton::GetInstance()->GetDescription(child), child,
                                          reinterpret_cast<PrivateDevmode*>(childPriv.data()));
            router.SetOption(nullptr, 0, "DocPropFileName", WideToUtf8(file).c_str());
            router.SetOption(nullptr, 0, "SettingName", "Fav One");
            router.LoadSettings(child, c.context);
            int bad = 0;
            for (const Feature& f : kFeatures) {
                if (!c.readBackInChild.count(f.name)) continue;
                const char* text = nullptr;
                // A feature counts as a mismatch if it cannot be read, or if its text differs from
                // readBack.
                if (router.GetOption(nullptr, 0, f.name, &text) != S_OK || std::string(text) != f.readBack) {
                    std::fprintf(stderr, "context %d: %s reads %s\n", c.context, f.name, text ? text : "(none)");
                    ++bad;
                }
            }
            // Store 5 in per-user mode without "PrinterPreference" ignores the per-user copy.
            if (c.context == 2) {
                const char* text = nullptr;
                // The note has to read back as an empty string, which shows that the per-user copy
                // saved in context 2 was not used.
                if (router.GetOption(nullptr, 0, "NonDevNote", &text) != S_OK || std::string(text) != "") ++bad;
            }
            ClosePrinter(child);
            return bad;
        });
        EXPECT_EQ(mismatches, 0) << "context " << c.context;
    }
}

TEST_F(SettingsContexts, SettingsFileOutsideItsFoldersIsNeverTouched) {
    HANDLE h = InstallDemo(u"Demo");
    // The refused paths are a system folder, a network share, a relative path and another drive.
    const char* refused[] = {"C:\\Windows\\evil.ini", "\\\\server\\share\\evil.ini", "..\\evil.ini",
                             "D:\\evil.ini"};
    for (const char* path : refused) {
        // A fresh router and device mode are made for each path, so an earlier refusal cannot
        // affect the next attempt.
        CPrinterDriverSettings router(Describe(h), h, nullptr);
        std::vector<BYTE> priv = MakePrivate(router);
        router.SetPrivateDevmode(reinterpret_cast<PrivateDevmode*>(priv.data()));
        ASSERT_EQ(router.SetOption(nullptr, 0, "DocPropFileName", path), S_OK);
        ASSERT_EQ(router.SetOption(nullptr, 0, "NonDevNote", "x"), S_OK);
        // The save must not create the file, and writing to the NonDev store directly with
        // SaveToFile must fail as well.
        router.SaveSettings(h, kContextFile);
        EXPECT_FALSE(FileExists(Utf8ToWide(path))) << path;
        std::u16string out;
        EXPECT_FALSE(router.GetStore(kStoreNonDev)->SaveToFile(u"NonDev", "NonDevNote", u"x")) << path;
    }
    // Inside the temporary folder the file is used.
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    std::vector<BYTE> priv = MakePrivate(router);
    router.SetPrivateDevmode(reinterpret_cast<PrivateDevmode*>(priv.data()));
    ASSERT_EQ(router.SetOption(nullptr, 0, "DocPropFileName", WideToUtf8(SettingsFile()).c_str()), S_OK);
    ASSERT_EQ(router.SetOption(nullptr, 0, "NonDevNote", "x"), S_OK);
    router.SaveSettings(h, kContextFile);
    EXPECT_TRUE(FileExists(SettingsFile()));
}

}  // namespace
