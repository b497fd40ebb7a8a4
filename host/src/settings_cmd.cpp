// prthost settings: lists, reads and changes a printer's settings through a device-model
// manager, bound as the printing preferences bind theirs: the user's device mode (or the
// printer's, or a default one), the printer's description and the stand-in core of its driver.
#include "settings_cmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corehelper/corehelper.h"
#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "model/devicemodelmgr.h"
#include "model/feature.h"
#include "model/pluginmodel.h"
#include "model/devicemodel.h"
#include "model/specialfeatures.h"
#include "sandbox.h"
#include "settings/driversettings.h"
#include "settings/privdevmode.h"
#include "util/kwfile.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace prthost {

namespace {

// Options may appear in any order; each --set is applied in the order given.
const char kUsage[] =
    "usage: prthost settings --printer NAME [--load CONTEXT] [--set FEATURE=OPTION]...\n"
    "                        [--save CONTEXT] [--list | --get FEATURE | --options FEATURE]\n"
    "\n"
    "Opens the printer's settings through a device-model manager bound to the user's\n"
    "device mode, loads them for the settings context (default 2), applies the changes\n"
    "in order, saves them for a context when --save is given (the device mode becomes\n"
    "the user's device mode of the printer), then prints:\n"
    "  --list             one 'feature=value' line per feature, in the manager's order\n"
    "  --get FEATURE      the feature's value\n"
    "  --options FEATURE  the feature's options, one per line\n"
    "Settings contexts: 0 device-mode defaults, 1 printer-wide, 2 per-user, 4 printing,\n"
    "5 named saved setting, 6 settings file, 7 memory only.\n"
    "An unknown feature or option, or a change the driver's customisation refuses,\n"
    "fails and nothing is saved.\n";

int Usage(const std::string& message) {
    std::fprintf(stderr, "prthost settings: %s (see 'prthost settings --help')\n", message.c_str());
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "prthost: %s\n", message.c_str());
    return 1;
}

// A single digit from 0 to 7 other than 3, matching the contexts listed in kUsage; "3" and "12"
// are refused.
bool ParseContext(const std::string& text, int* out) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '7' || text[0] == '3') return false;
    *out = text[0] - '0';
    return true;
}

// Core parts in front of the plug-ins' area: the raster core keeps its part's size at
// offset 8, the PostScript core at offset 114.
DWORD CorePartSize(DWORD coreKind) { return coreKind == Kwpf::kCorePostScript ? 120 : 16; }

// Owns the device mode's bytes. devmode() points into them, so any pointer taken from it is stale
// once bytes is reassigned.
struct DevmodeBuffer {
    std::vector<BYTE> bytes;
    DEVMODEW* devmode() { return reinterpret_cast<DEVMODEW*>(bytes.data()); }
    DWORD size() const { return static_cast<DWORD>(bytes.size()); }
};

// A device mode the spooler keeps for the printer at a level (9 the user's, 8 the printer's);
// empty when there is none or it does not hold together.
bool ReadSpoolerDevmode(HANDLE printer, DWORD level, DevmodeBuffer* out) {
    DWORD needed = 0;
    GetPrinterW(printer, level, nullptr, 0, &needed);
    // Anything smaller than one pointer cannot hold the info structure's device mode pointer.
    if (needed < sizeof(void*)) return false;
    std::vector<BYTE> info(needed);
    if (!GetPrinterW(printer, level, info.data(), needed, &needed)) return false;
    LPDEVMODEW dm = level == 9 ? reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode
                               : reinterpret_cast<PRINTER_INFO_8W*>(info.data())->pDevMode;
    if (!dm) return false;
    const BYTE* start = reinterpret_cast<const BYTE*>(dm);
    const BYTE* end = info.data() + info.size();
    // The device mode must start inside the returned buffer and its fields through dmFields must
    // fit, before dmSize is read.
    if (start < info.data() || start + offsetof(DEVMODEW, dmFields) > end) return false;
    // Summed in 64 bits so a large dmDriverExtra cannot wrap; the public part and driver extra are
    // copied together.
    uint64_t total = uint64_t(dm->dmSize) + dm->dmDriverExtra;
    // A public part shorter than DEVMODEW, or a total running past the buffer, makes the device
    // mode unusable.
    if (dm->dmSize < sizeof(DEVMODEW) || start + total > end) return false;
    out->bytes.assign(start, start + total);
    return true;
}

// A device mode with the public defaults, an empty core part and the plug-ins' area sized for
// the device-mode store, its values at their description defaults.
DevmodeBuffer DefaultDevmode(const std::u16string& printerName, DWORD coreKind, DWORD valueSize) {
    DevmodeBuffer b;
    // Layout: public part, then the core part, then the plug-ins' area of header and values.
    DWORD core = CorePartSize(coreKind);
    DWORD area = Kwpf::kPrivateDevmodeHeaderSize + valueSize;
    b.bytes.assign(sizeof(DEVMODEW) + core + area, 0);
    DEVMODEW* dm = b.devmode();
    // Copies at most 31 characters; the buffer was zero-filled, so the name stays terminated.
    for (size_t i = 0; i < printerName.size() && i + 1 < 32; ++i) dm->dmDeviceName[i] = printerName[i];
    dm->dmSpecVersion = 0x0401;
    dm->dmSize = sizeof(DEVMODEW);
    // Driver extra covers both the core part and the plug-ins' area.
    dm->dmDriverExtra = static_cast<WORD>(core + area);
    dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR | DM_DUPLEX | DM_COLLATE | DM_FORMNAME;
    dm->dmOrientation = 1;
    dm->dmPaperSize = 9;
    dm->dmCopies = 1;
    dm->dmPrintQuality = 600;
    dm->dmYResolution = 600;
    dm->dmColor = 2;
    dm->dmDuplex = 1;
    dm->dmCollate = 1;
    const char16_t a4[] = u"A4";
    // The copy includes the terminator of "A4".
    std::memcpy(dm->dmFormName, a4, sizeof a4);
    BYTE* corePart = b.bytes.data() + sizeof(DEVMODEW);
    DWORD wordOffset = coreKind == Kwpf::kCorePostScript ? Kwpf::kPostScriptCoreSizeWordOffset
                                                         : Kwpf::kRasterCoreSizeWordOffset;
    // Writes the core part's size low byte first at the core's offset: 120 gives 0x78 then 0x00.
    corePart[wordOffset] = static_cast<BYTE>(core & 0xFF);
    corePart[wordOffset + 1] = static_cast<BYTE>(core >> 8);
    // The plug-ins' area starts right after the core part.
    auto* priv = reinterpret_cast<Kwpf::PrivateDevmode*>(corePart + core);
    // Each header field and its copy are written with the same value.
    priv->size = priv->sizeCopy = area;
    priv->signature = priv->signatureCopy = Kwpf::kPrivateDevmodeSignature;
    priv->version = priv->versionCopy = Kwpf::GetDriverVersionNumber();
    return b;
}

// Writes the description defaults of the device-mode store into a fresh area.
void FillDevmodeDefaults(Kwpf::CPreservation* store) {
    if (!store) return;
    // Only values that have a description default are written; the others stay zero.
    for (const auto& entry : store->GetValues()) {
        std::u16string value;
        if (store->GetDefaultValue(entry.first.c_str(), &value))
            store->SetFeatureValue(nullptr, entry.first.c_str(), Kwpf::WideToUtf8(value).c_str());
    }
}

struct Change {
    std::string feature, option;
};

// Owns the printer handle, the core helper, the device mode buffer and the manager. Open must
// succeed before the other public methods are used.
class Session {
public:
    ~Session() {
        // The manager goes first because it holds the printer handle and pointers into devmode_.
        manager_.reset();
        if (printer_) ClosePrinter(printer_);
    }

    int Open(const std::string& name, int loadContext) {
        printerName_ = Kwpf::Utf8ToWide(name);
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
        // Falls back to use access when full access is refused, so reading still works.
        if (!OpenPrinterW(printerName_.data(), &printer_, &all) &&
            !OpenPrinterW(printerName_.data(), &printer_, &use)) {
            printer_ = nullptr;
            return Fail("no printer '" + name + "'");
        }
        Kwpf::CDeviceDescription_PlugIn_bin* description = nullptr;
        try {
            description = Kwpf::CDXDSingleton::GetInstance()->GetDescription(printer_);
        } catch (const std::invalid_argument& e) {
            return Fail(e.what());
        }
        if (!description) return Fail("cannot load the description of '" + name + "'");
        std::string error;
        core_ = CoreHelper::FromPrinter(printer_, &error);
        if (!core_) return Fail("cannot start the core of '" + name + "': " + error);
        // Puts back the core choices saved by an earlier run; a missing entry leaves the file
        // defaults.
        core_->RestoreOptions(ReadCoreOptions());
        DWORD coreKind = core_->IsPostScript() ? Kwpf::kCorePostScript : Kwpf::kCoreRaster;

        // The size of the device-mode store's values decides whether a stored area still fits.
        DWORD valueSize = 0;
        {
            // A temporary router, used only to learn the value size of the device-mode store.
            Kwpf::CPrinterDriverSettings router(description, printer_, nullptr);
            if (Kwpf::CPreservation* store = router.GetStore(Kwpf::kStoreDevmode)) valueSize = store->GetValueSize();
        }
        bool fresh = false;
        // Tries the user's device mode, then the printer's; Usable stores the first one that fits,
        // otherwise a default one is built.
        if (!Usable(9, coreKind, valueSize) && !Usable(8, coreKind, valueSize)) {
            devmode_ = DefaultDevmode(printerName_, coreKind, valueSize);
            fresh = true;
        }
        // priv points into devmode_'s bytes, so devmode_ must not be reassigned while the manager
        // lives.
        Kwpf::PrivateDevmode* priv = Kwpf::FindPrivateDevmode(devmode_.devmode(), devmode_.size(), coreKind);

        // Bound so that paper choices also show in the device mode the manager reads.
        core_->BindDevmode(devmode_.devmode());
        Kwpf::AddSpecialFeatureFactory();
        manager_ = std::make_unique<Kwpf::CDeviceModelMgr>();
        if (core_->IsPostScript())
            manager_->SetCoreHelperPS(core_->PS());
        else
            manager_->SetCoreHelperUni(core_->Uni());
        manager_->SetPrinterHandle(printer_);
        manager_->SetPublicDevmode(devmode_.devmode());
        manager_->SetPrivateDevmode(priv);
        manager_->SetDeviceDescription(description);
        try {
            if (manager_->Initialize(1) != S_OK) return Fail("cannot build the settings of '" + name + "'");
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
        // Filled only for a built device mode, after Initialize, because the store is reached
        // through the manager's model.
        if (fresh) FillDevmodeDefaults(DevmodeStore());
        manager_->LoadSettings(printer_, loadContext, true);
        return 0;
    }

    // Applies the changes in order; the first that fails stops with its message.
    int Apply(const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            if (!Known(c.feature)) return Fail("unknown feature '" + c.feature + "'");
            std::vector<std::string> options;
            // Only features of input type 6 with a non-empty option list are checked against their
            // options; other values go to the manager unchecked.
            if (manager_->GetFeatureInputType(c.feature) == 6 &&
                manager_->GetOptionNames(c.feature, &options, 0) == S_OK && !options.empty()) {
                bool found = false;
                for (const auto& o : options) found = found || o == c.option;
                if (!found) return Fail("unknown option '" + c.option + "' of feature '" + c.feature + "'");
            }
            HRESULT hr = manager_->SetFeatureValuePtr(c.feature.c_str(), c.option.c_str(), nullptr);
            // A result of 1 is reported as the customisation refusing the change, not as a general
            // failure.
            if (hr == 1) return Fail("the driver's customisation does not allow changing '" + c.feature + "'");
            if (hr != S_OK) return Fail("cannot set '" + c.feature + "' to '" + c.option + "'");
        }
        return 0;
    }

    int Save(int context) {
        // Settings, then the user's device mode, then the core choices. A later failure leaves the
        // earlier steps stored.
        if (manager_->SaveSettings(printer_, context) != S_OK) return Fail("cannot save the settings");
        PRINTER_INFO_9W info{devmode_.devmode()};
        if (!SetPrinterW(printer_, 9, reinterpret_cast<LPBYTE>(&info), 0))
            return Fail("cannot store the user's device mode");
        if (!WriteCoreOptions(core_->SavedOptions())) return Fail("cannot store the core's settings");
        return 0;
    }

    // The stand-in cores keep no device-mode part of their own: their choices are kept per
    // user and printer below this key.
    static constexpr char16_t kCoreOptionsKey[] = u"Software\\PrinterTools\\prthost\\CoreOptions";

    std::string ReadCoreOptions() {
        HKEY key = nullptr;
        // A missing key gives an empty string, which RestoreOptions takes as no lines.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kCoreOptionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
        DWORD type = 0, bytes = 0;
        std::u16string text;
        if (RegQueryValueExW(key, printerName_.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
            type == REG_SZ && bytes <= 64 * 1024) {
            // One unit more than the size query reported, so a value stored without a terminator
            // still fits.
            text.assign(bytes / sizeof(char16_t) + 1, u'\0');
            if (RegQueryValueExW(key, printerName_.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(text.data()),
                                 &bytes) != ERROR_SUCCESS)
                text.clear();
            // Cut to the units actually read, then trailing nulls are dropped: "A=B\n" stored as
            // 10 bytes gives 5 units, then 4.
            text.resize(std::min<size_t>(text.size(), bytes / sizeof(char16_t)));
            while (!text.empty() && text.back() == u'\0') text.pop_back();
        }
        RegCloseKey(key);
        return Kwpf::WideToUtf8(text);
    }

    bool WriteCoreOptions(const std::string& lines) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kCoreOptionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        std::u16string text = Kwpf::Utf8ToWide(lines);
        // One value per printer, named after it, with the terminator included in the stored size.
        LONG rc = RegSetValueExW(key, printerName_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }

    int List() {
        std::vector<std::string> names;
        if (manager_->GetFeatureNames(&names) != S_OK) return Fail("cannot list the features");
        std::string out;
        for (const auto& n : names) {
            std::string value;
            // A feature whose value cannot be read is still listed, with an empty value.
            manager_->GetFeatureValue(n, &value);
            out += n + "=" + value + "\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }

    int Get(const std::string& feature) {
        std::string value;
        if (manager_->GetFeatureValue(feature, &value) != S_OK) {
            // Known is consulted only after a failure, to choose between the two messages.
            if (!Known(feature)) return Fail("unknown feature '" + feature + "'");
            return Fail("cannot read '" + feature + "'");
        }
        std::printf("%s\n", value.c_str());
        return 0;
    }

    int Options(const std::string& feature) {
        if (!Known(feature)) return Fail("unknown feature '" + feature + "'");
        std::vector<std::string> options;
        if (manager_->GetOptionNames(feature, &options, 0) != S_OK)
            return Fail("cannot list the options of '" + feature + "'");
        for (const auto& o : options) std::printf("%s\n", o.c_str());
        return 0;
    }

private:
    bool Usable(DWORD level, DWORD coreKind, DWORD valueSize) {
        // devmode_ is replaced only when the candidate is accepted.
        DevmodeBuffer candidate;
        if (!ReadSpoolerDevmode(printer_, level, &candidate)) return false;
        Kwpf::PrivateDevmode* priv = Kwpf::FindPrivateDevmode(candidate.devmode(), candidate.size(), coreKind);
        // The area must hold its header plus all current store values, otherwise the device mode
        // is not used.
        if (!priv || priv->size < Kwpf::kPrivateDevmodeHeaderSize + valueSize) return false;
        devmode_ = std::move(candidate);
        return true;
    }

    // A listed feature, or one the manager answers by name.
    bool Known(const std::string& feature) {
        // A feature not in the manager's list still counts if reading its value succeeds.
        if (manager_->FindFeature(feature)) return true;
        std::string value;
        return manager_->GetFeatureValue(feature, &value) == S_OK;
    }

    Kwpf::CPreservation* DevmodeStore() {
        // The store comes from model 0's settings router; null when any link in that chain is
        // missing.
        auto* model = dynamic_cast<Kwpf::CDeviceModel_PlugIn*>(manager_->GetContainer()->GetModel(0));
        Kwpf::CPrinterDriverSettings* router = model ? model->GetSettings() : nullptr;
        return router ? router->GetStore(Kwpf::kStoreDevmode) : nullptr;
    }

    std::u16string printerName_;
    HANDLE printer_ = nullptr;
    std::unique_ptr<CoreHelper> core_;
    DevmodeBuffer devmode_;
    std::unique_ptr<Kwpf::CDeviceModelMgr> manager_;
};

}  // namespace

int cmd_settings(int argc, char** argv) {
    std::string printer, get, options;
    bool list = false;
    // -1 means no --save; the load context defaults to 2, per-user.
    int loadContext = 2, saveContext = -1;
    std::vector<Change> changes;
    int outputs = 0;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--list") {
            list = true;
            ++outputs;
            continue;
        }
        // Every option except --list and --help takes a value.
        if (a != "--printer" && a != "--get" && a != "--options" && a != "--set" && a != "--save" && a != "--load")
            return Usage("unknown option '" + a + "'");
        if (i + 1 >= argc) return Usage(a + " needs a value");
        std::string v = argv[++i];
        if (a == "--printer") {
            printer = v;
        } else if (a == "--get") {
            get = v;
            ++outputs;
        } else if (a == "--options") {
            options = v;
            ++outputs;
        } else if (a == "--set") {
            size_t eq = v.find('=');
            // The feature must not be empty, but the option may be: "Duplex=" passes an empty
            // option.
            if (eq == std::string::npos || eq == 0) return Usage("--set needs FEATURE=OPTION");
            changes.push_back({v.substr(0, eq), v.substr(eq + 1)});
        } else if (!ParseContext(v, a == "--save" ? &saveContext : &loadContext)) {
            return Usage("unknown settings context '" + v + "'");
        }
    }
    if (printer.empty()) return Usage("--printer is required");
    if (outputs > 1) return Usage("give at most one of --list, --get and --options");

    prt::sandbox::use(prt::sandbox::root());
    Session session;
    // Open, apply, save, then print; the first failure returns at once, so a refused change means
    // nothing is saved.
    if (int rc = session.Open(printer, loadContext)) return rc;
    if (int rc = session.Apply(changes)) return rc;
    if (saveContext >= 0) {
        if (int rc = session.Save(saveContext)) return rc;
    }
    if (list) return session.List();
    if (!get.empty()) return session.Get(get);
    if (!options.empty()) return session.Options(options);
    return 0;
}

}  // namespace prthost
