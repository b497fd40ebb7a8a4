/*
 * Implements driver features whose values are not simply stored. Each class derives from
 * CFeature_PlugIn and overrides selected hooks to compute a default option, derive a value from
 * other features read through the device model manager, or mirror a value into a second feature.
 * Several defaults are computed on the first "DefaultOption" request and kept in a per-object
 * cache. AnswerCachedText hands out a pointer into that cache, so the returned text lives only as
 * long as the feature object or static string. InputBin and LogFont adjust their own value before
 * or after the base-class hook, and the base-class behaviour still runs around the special
 * handling.
 */
#include "model/specialfeatures.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "description/preconfig.h"
#include "description/resource.h"
#include "model/devicemodel.h"
#include "paper_links.h"
#include "model/papersize.h"
#include "settings/curuserreg.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/printcore.h"
#include "win/system.h"
#include "win/text.h"

namespace Kwpf {

namespace {

// Resource string id passed, with the device description, to PublicFormsFolder when FormFolder
// builds its default.
constexpr UINT kFormsSubFolderId = 26105;
// Resource string ids loaded by LogFont::BuildDefault; the charset string is parsed as a number
// and the face name is copied into the LOGFONTW.
constexpr UINT kCharSetId = 21090;
constexpr UINT kFaceNameId = 50109;
constexpr SHORT kFormSourceBin = 15;  // DMBIN_FORMSOURCE
// Per-user registry key where WarningDisplaying keeps, for each printer id, a flag value and a
// companion "<id>IsInitialized" value.
const char16_t kDialogsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain";

// Null-tolerant keyword match: a null keyword equals no name, so callers fall through to their
// base-class path.
bool Is(PCSTR a, const char* b) { return a && std::strcmp(a, b) == 0; }

// False when there is no manager or the manager returns a nonzero status; callers then ignore out.
bool Read(CDeviceModelMgr* manager, const char* name, std::string* out) {
    return manager && manager->GetFeatureValue(name, out) == 0;
}

// True only when the feature is readable and equals value exactly; an unreadable feature counts as
// not matching.
bool Reads(CDeviceModelMgr* manager, const char* name, const char* value) {
    std::string v;
    return Read(manager, name, &v) && v == value;
}

// True when the feature can be read and holds something other than value.
bool ReadsOtherThan(CDeviceModelMgr* manager, const char* name, const char* value) {
    std::string v;
    // An unreadable feature also yields false, so a missing feature is never treated as set.
    return Read(manager, name, &v) && v != value;
}

// Reports text through the attribute out-parameters under type code 5, the code the
// SpecialPageSummary constructor requires for text. The pointer refers into text's buffer, so text
// must outlive the caller's use; each caller here passes a member or static string. Size counts
// the terminating NUL, so "Inches" gives 7.
HRESULT AnswerCachedText(const std::string& text, DWORD* type, PBYTE* value, DWORD* size) {
    if (type) *type = 5;
    if (value) *value = reinterpret_cast<PBYTE>(const_cast<char*>(text.c_str()));
    if (size) *size = static_cast<DWORD>(text.size() + 1);
    return 0;
}

// The pre-configured default of a feature, else its enforced value.
bool PreConfiguredValue(CDeviceModelMgr* manager, const std::string& feature, std::string* out) {
    // A fresh preconfig reader is built on each call; with no manager it gets a null printer
    // handle.
    CPreConfigInfo preconfig(manager ? manager->GetPrinterHandle() : nullptr, nullptr);
    // Short-circuit: the enforced value is consulted only when no default exists.
    return preconfig.GetDefaultValue(feature, out) || preconfig.GetEnforcedValue(feature, out);
}

// Empty when the manager or its device description is missing; the result seeds LogFont's resource
// handler.
std::u16string SourceFolderOf(CDeviceModelMgr* manager) {
    std::u16string folder;
    if (manager && manager->GetDeviceDescription()) manager->GetDeviceDescription()->GetSourceFolder(&folder);
    return folder;
}

// Byte-wise zero test used to spot an unset LOGFONTW buffer; a size of 0 counts as all zero.
bool AllZero(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// True for null, an empty string or a string made only of '0' characters such as "0000"; "0A" or
// "10" give false. LogFont treats such text as unset.
bool EmptyOrZeros(PCSTR text) {
    if (!text) return true;
    for (; *text; ++text)
        if (*text != '0') return false;
    return true;
}

}  // namespace

// Probes whether an in-process COM class can be created for the interface by creating an instance
// and releasing it at once. CoUninitialize runs only when this call's CoInitialize succeeded,
// which includes S_FALSE when COM was already initialised on the thread, keeping the calls
// balanced.
bool IsComClassRegistered(REFCLSID clsid, REFIID iid) {
    HRESULT init = CoInitialize(nullptr);
    void* object = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object);
    bool created = SUCCEEDED(hr) && object;
    if (object) static_cast<IUnknown*>(object)->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return created;
}

// ---- AccountingSystem ------------------------------------------------------------------------

CFeature_AccountingSystem::CFeature_AccountingSystem(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                     const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false), fallback_("Standard") {}

HRESULT CFeature_AccountingSystem::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    // The base attribute is fetched first so every out-parameter is filled; only the DefaultOption
    // value and size may then be overridden, and type and the base status are kept as they are.
    HRESULT hr = CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    if (!Is(keyword, "DefaultOption")) return hr;
    std::string featureSet;
    // Without a readable feature set the base default stands.
    if (!Read(manager_, "pfsst_FeatureSet", &featureSet)) return hr;
    // The base default is kept only for the "KW" feature set with the account prompt class
    // creatable; any other readable feature set gets the "Standard" fallback.
    if (featureSet == "KW" && IsComClassRegistered(CLSID_AccountPrompt, IID_IAccountPrompt)) return hr;
    if (value) *value = reinterpret_cast<PBYTE>(fallback_.data());
    if (size) *size = static_cast<DWORD>(fallback_.size() + 1);
    return hr;
}

// ---- WarningDisplaying -----------------------------------------------------------------------

CFeature_WarningDisplaying::CFeature_WarningDisplaying(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                       const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

namespace {

// A registry value counts as present when it reads either as a string or as a DWORD; its content
// is ignored.
bool ValueReadable(CCurrentUserRegAccess& key, const std::u16string& name) {
    std::u16string text;
    DWORD number = 0;
    return key.GetString(name, &text) || key.GetDword(name, &number);
}

}  // namespace

// Once "<printer id>IsInitialized" exists, the presence of the per-printer value decides: present
// means "NotShow", absent means "Show". The answer is stored through CFeature::DoSetValue,
// skipping this class's override so the registry is not written again. Before that value exists
// the DefaultOption attribute is returned.
HRESULT CFeature_WarningDisplaying::DoGetValue(PCSTR* value) {
    if (!value) return E_INVALIDARG;
    std::u16string prnid;
    // The printer id forms the registry value names; without it the feature fails with E_FAIL.
    if (!manager_ || !GetPrinterId(manager_->GetPrinterHandle(), &prnid)) return E_FAIL;
    CCurrentUserRegAccess key(kDialogsKey);
    if (ValueReadable(key, prnid + u"IsInitialized")) {
        PCSTR answer = ValueReadable(key, prnid) ? "NotShow" : "Show";
        CFeature::DoSetValue(answer, nullptr);
        *value = answer;
        return 0;
    }
    DWORD type = 0, size = 0;
    PBYTE def = nullptr;
    // If no default is available, *value is left untouched and 0 is still returned.
    if (GetAttribute("DefaultOption", &type, &def, &size) == 0 && def) *value = reinterpret_cast<PCSTR>(def);
    return 0;
}

// The device mode is ignored: the value always comes from the registry state, as in DoGetValue.
HRESULT CFeature_WarningDisplaying::DoGetDevmodeValue(const DEVMODEW*, DWORD, PCSTR* value) {
    return DoGetValue(value);
}

HRESULT CFeature_WarningDisplaying::DoSetDevmodeValues(DEVMODEW*, DWORD, BOOL, const PRINT_FEATURE_OPTION* pairs,
                                                       DWORD count, DWORD* written, DWORD* result) {
    // Only the first pair is used; written reports 1 on success.
    if (!pairs || count == 0) return E_INVALIDARG;
    HRESULT hr = DoSetValue(pairs[0].pszOption, result);
    if (hr == 0 && written) *written = 1;
    return hr;
}

HRESULT CFeature_WarningDisplaying::DoSetValue(PCSTR value, DWORD* result) {
    if (!value) return E_INVALIDARG;
    std::u16string prnid;
    if (!manager_ || !GetPrinterId(manager_->GetPrinterHandle(), &prnid)) return E_FAIL;
    std::u16string userKey;
    // Registry changes are made only when the printer's per-user key exists; otherwise only the
    // base value is stored. "Show" deletes the per-printer value and anything else writes "no",
    // matching how DoGetValue tests for presence.
    if (GetPrinterUserKeyPath(manager_->GetPrinterHandle(), &userKey) && CCurrentUserRegAccess(userKey).KeyExists()) {
        CCurrentUserRegAccess key(kDialogsKey);
        if (Is(value, "Show"))
            key.DeleteValue(prnid);
        else
            key.SetString(prnid, u"no");
        // IsInitialized is written as "On" unless it already reads "On", so after the first set
        // DoGetValue trusts the registry rather than the default.
        std::u16string initialized;
        if (!key.GetString(prnid + u"IsInitialized", &initialized) || initialized != u"On")
            key.SetString(prnid + u"IsInitialized", u"On");
    }
    // The base CFeature store is updated on every path that gets this far, even when the registry
    // was left alone.
    return CFeature::DoSetValue(value, result);
}

// ---- FunctionSettings ------------------------------------------------------------------------

CFeature_FunctionSettings::CFeature_FunctionSettings(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                     const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

// Collapses the finishing features into one summary option by priority, and the first matching
// test wins: a stacker outranks offset, punch, staple, folding and interposer. For example, any
// PunchHoleInMenu other than "None" with OffsetStacking "None" and Stacker "False" gives
// "FS_Punch"; the same with a readable OffsetStacking other than "None" gives "FS_Punch_Offset".
HRESULT CFeature_FunctionSettings::DoGetValue(PCSTR* value) {
    if (!value) return E_INVALIDARG;
    CDeviceModelMgr* m = manager_;
    // Matches FoldingType against a list of options compared exactly as spelt; an unreadable
    // FoldingType matches nothing.
    auto folding = [m](std::initializer_list<const char*> options) {
        std::string v;
        if (!Read(m, "FoldingType", &v)) return false;
        for (const char* o : options)
            if (v == o) return true;
        return false;
    };
    // Punch is read first because it picks the offset variant as well as its own branch.
    bool punch = ReadsOtherThan(m, "PunchHoleInMenu", "None");
    if (ReadsOtherThan(m, "Stacker", "False"))
        *value = "FS_HCStacker";
    else if (ReadsOtherThan(m, "OffsetStacking", "None"))
        *value = punch ? "FS_Punch_Offset" : "FS_Offset";
    else if (punch)
        *value = "FS_Punch";
    else if (ReadsOtherThan(m, "StapleInMenu", "Off"))
        *value = "FS_Staple";
    else if (folding({"BiFoldAndStapleMultiple"}))
        *value = "FS_SaddleStaple";
    else if (folding({"BiFoldSingleInside", "BiFoldSingleOutside", "BiFoldMutiple"}))
        *value = "FS_BiFold";
    else if (folding({"CTriFoldSingleInside", "CTriFoldSingleOutside"}))
        *value = "FS_CFold";
    else if (folding({"ZTriFoldSingleInside", "ZTriFoldSingleOutside"}))
        *value = "FS_ZFold";
    else if ((Reads(m, "AddFrontCover", "On") && Reads(m, "FrontCoverTray", "Interposer")) ||
             (Reads(m, "AddBackCover", "On") && Reads(m, "BackCoverTray", "Interposer")) ||
             (Reads(m, "InsertSeparators", "True") && Reads(m, "SeparatorTray", "Interposer")))
        *value = "FS_Interposer";
    else
        *value = "FS_Default";
    // Always succeeds; "FS_Default" covers the case where nothing is readable or set.
    return 0;
}

// ---- TrueTypeFont ----------------------------------------------------------------------------

CFeature_TrueTypeFont::CFeature_TrueTypeFont(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                             const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

// Picks the default by user country number: 7, 30 and 359 select the first pair, any other number
// or a failed lookup the second. A feature named "TTOption" gets "Bitmap" or "SubDev"; any other
// name gets the TrueType option names.
std::string CFeature_TrueTypeFont::GetLocaleDefault() {
    bool option = Is(name_, "TTOption");
    int country = 0;
    if (GetUserCountryNumber(&country) && (country == 7 || country == 30 || country == 359))
        return option ? "Bitmap" : "UseTrueTypeFont";
    return option ? "SubDev" : "UseTrueTypeFontReplacePrinterFont";
}

HRESULT CFeature_TrueTypeFont::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    // Only DefaultOption on a device whose PDLKind reads "PCL" is handled here; any other or
    // unreadable PDLKind takes the base attribute.
    if (!Is(keyword, "DefaultOption") || !Reads(manager_, "PDLKind", "PCL"))
        return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    // Computed once: a preconfigured value under the fixed name "TrueTypeFont" wins, otherwise the
    // locale default. Emptiness marks the cache as unset, so an empty preconfigured value is
    // looked up again on the next call.
    if (cachedDefault_.empty() && !PreConfiguredValue(manager_, "TrueTypeFont", &cachedDefault_))
        cachedDefault_ = GetLocaleDefault();
    return AnswerCachedText(cachedDefault_, type, value, size);
}

// ---- SpecifyZoomValue ------------------------------------------------------------------------

CFeature_SpecifyZoomValue::CFeature_SpecifyZoomValue(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                     const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

// Returns S_FALSE unless ApplicationZoom reads "Off", telling callers to use the stored value.
// Otherwise the zoom that fits PaperSize onto OutputPaperSize is clamped to 0..9999 and formatted
// into zoomText_, so 12345 becomes "9999" and -5 becomes "0".
HRESULT CFeature_SpecifyZoomValue::GetFitZoom(PCSTR* value) {
    if (!Reads(manager_, "ApplicationZoom", "Off")) return S_FALSE;
    std::string paper, output;
    // An unreadable paper size is a hard failure, not a fallback to the stored value.
    if (!Read(manager_, "PaperSize", &paper) || !Read(manager_, "OutputPaperSize", &output)) return E_FAIL;
    int zoom = paperlink::FitToPaperZoom(manager_, paper, output);
    if (zoom < 0) zoom = 0;
    if (zoom > 9999) zoom = 9999;
    std::snprintf(zoomText_, sizeof(zoomText_), "%d", zoom);
    // The pointer refers to the member buffer, which the next call overwrites.
    if (value) *value = zoomText_;
    return 0;
}

HRESULT CFeature_SpecifyZoomValue::DoGetValue(PCSTR* value) {
    // S_FALSE is the only result that defers to the base; success and failures from GetFitZoom are
    // returned as they are.
    HRESULT hr = GetFitZoom(value);
    return hr == S_FALSE ? CFeature_PlugIn::DoGetValue(value) : hr;
}

HRESULT CFeature_SpecifyZoomValue::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    // The device mode is used only on the fallback path; the fit zoom comes from the manager's
    // current feature values.
    HRESULT hr = GetFitZoom(value);
    return hr == S_FALSE ? CFeature_PlugIn::DoGetDevmodeValue(devmode, size, value) : hr;
}

// ---- IndependentScaling ----------------------------------------------------------------------

CFeature_IndependentScaling::CFeature_IndependentScaling(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                         const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

// Visibility comes from the preconfiguration, read afresh on each call.
bool CFeature_IndependentScaling::IsShown() {
    CPreConfigInfo preconfig(manager_ ? manager_->GetPrinterHandle() : nullptr, nullptr);
    return preconfig.IsDisplayShow("IndependentScaling");
}

HRESULT CFeature_IndependentScaling::DoGetValue(PCSTR* value) {
    // A hidden feature always reads "Off", whatever is stored.
    if (IsShown()) return CFeature_PlugIn::DoGetValue(value);
    if (value) *value = "Off";
    return 0;
}

HRESULT CFeature_IndependentScaling::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    // Same rule for device modes: when hidden, the device mode is not consulted.
    if (IsShown()) return CFeature_PlugIn::DoGetDevmodeValue(devmode, size, value);
    if (value) *value = "Off";
    return 0;
}

// ---- PreviewInColor --------------------------------------------------------------------------

CFeature_PreviewInColor::CFeature_PreviewInColor(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                 const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

HRESULT CFeature_PreviewInColor::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!Is(keyword, "DefaultOption")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    // The colour switch decides; a model without one tells monochrome by its output colour.
    std::string color;
    // ColorSwitch "Color" gives On even when OutputColor is "Gray"; with no ColorSwitch,
    // OutputColor "Gray" gives Off and an unreadable OutputColor gives On.
    bool mono = Read(manager_, "ColorSwitch", &color) ? color == "Mono" : Reads(manager_, "OutputColor", "Gray");
    // Static strings keep the handed-out pointer valid after return; the answer is recomputed on
    // each call, not cached.
    static const std::string kOff = "Off", kOn = "On";
    return AnswerCachedText(mono ? kOff : kOn, type, value, size);
}

// ---- Units -----------------------------------------------------------------------------------

CFeature_Units::CFeature_Units(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                               const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

HRESULT CFeature_Units::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!Is(keyword, "DefaultOption")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    // LOCALE_IMEASURE reads "0" for metric and "1" for the U.S. system, and a failed lookup falls
    // to inches. The result is cached, so a later locale change is not seen by this object.
    if (cachedDefault_.empty()) {
        WCHAR measure[4] = {};
        bool metric = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, 4) > 0 &&
                      std::u16string(measure) == u"0";
        cachedDefault_ = metric ? "Millimeter" : "Inches";
    }
    return AnswerCachedText(cachedDefault_, type, value, size);
}

// ---- RegionalPaperSetting, SwitchPaperSize ---------------------------------------------------

CFeature_RegionalPaperSetting::CFeature_RegionalPaperSetting(CDeviceModelMgr* manager,
                                                             CDeviceModelContainer* container, const char* name,
                                                             const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

HRESULT CFeature_RegionalPaperSetting::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!Is(keyword, "DefaultOption")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    // A preconfigured value stored under this feature's own name wins; otherwise the regional
    // default from paperlink is used, computed once.
    if (cachedDefault_.empty() && !PreConfiguredValue(manager_, name_, &cachedDefault_))
        cachedDefault_ = paperlink::RegionalPaperSettingDefault();
    return AnswerCachedText(cachedDefault_, type, value, size);
}

CFeature_SwitchPaperSize::CFeature_SwitchPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                   const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

HRESULT CFeature_SwitchPaperSize::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!Is(keyword, "DefaultOption")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    // Same scheme as RegionalPaperSetting, with its own paperlink default.
    if (cachedDefault_.empty() && !PreConfiguredValue(manager_, name_, &cachedDefault_))
        cachedDefault_ = paperlink::SwitchPaperSizeDefault();
    return AnswerCachedText(cachedDefault_, type, value, size);
}

// ---- MarginShiftPosition ---------------------------------------------------------------------

CFeature_MarginShiftPosition::CFeature_MarginShiftPosition(CDeviceModelMgr* manager,
                                                           CDeviceModelContainer* container, const char* name,
                                                           const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

// GetValue and SetValue forward directly to the Do hooks.
HRESULT CFeature_MarginShiftPosition::GetValue(PCSTR* value) { return DoGetValue(value); }

HRESULT CFeature_MarginShiftPosition::SetValue(PCSTR value, DWORD* result) { return DoSetValue(value, result); }

// ---- InputBin --------------------------------------------------------------------------------

CFeature_InputBin::CFeature_InputBin(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                     const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

// Input-slot mirroring applies only to non-Unidrv containers; without a container nothing is
// mirrored.
bool CFeature_InputBin::IsPostScript() { return container_ && !container_->IsUnidrv(); }

// Returns the first own bin in optionMap_ whose core keyword equals slot and which the HCF tray
// macro does not list as unselectable. The pointer refers into optionMap_; nullptr when every
// match is excluded or none exists. Map order decides the winner when several bins share a slot.
PCSTR CFeature_InputBin::FindBinForSlot(const std::string& slot) {
    std::vector<std::string> excluded;
    GetOptionMacroEvaluator()->EvaluateMacroForManager(manager_, "@CM_InputBin_CannotSelectWhen_HCFTray", "InputBin",
                                                       &excluded);
    for (const auto& [own, core] : optionMap_) {
        if (core != slot) continue;
        bool named = false;
        for (const auto& e : excluded) named = named || e == own;
        if (!named) return own.c_str();
    }
    return nullptr;
}

// Reconciles InputBin with InputSlot after reading: if the bin's core keyword differs from the
// current slot, an allowed bin for that slot is adopted and stored; if none exists, InputSlot is
// set to the bin's core keyword instead. A bin mapping to "Tray2" with InputSlot "Tray1" thus
// becomes the bin for "Tray1" when one is allowed.
HRESULT CFeature_InputBin::DoGetValue(PCSTR* value) {
    HRESULT hr = CFeature_PlugIn::DoGetValue(value);
    if (hr != 0 || !value || !*value || !IsPostScript()) return hr;
    std::string slot, core;
    // Nothing changes when the slot is unreadable, the bin has no core keyword, or the two already
    // agree.
    if (!Read(manager_, "InputSlot", &slot) || !MapCoreKeyword(*value, &core) || core == slot) return hr;
    if (PCSTR bin = FindBinForSlot(slot)) {
        // Stored through this class's DoSetValue, which writes the same slot back into InputSlot.
        DoSetValue(bin, nullptr);
        *value = bin;
    } else {
        manager_->SetFeatureValue("InputSlot", core);
    }
    return 0;
}

// Same reconciliation as DoGetValue, but against the slot stored in the given device mode, and
// changes are written into that device mode rather than the manager's state.
HRESULT CFeature_InputBin::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    HRESULT hr = CFeature_PlugIn::DoGetDevmodeValue(devmode, size, value);
    if (hr != 0 || !value || !*value || !IsPostScript() || !manager_) return hr;
    PCSTR slotText = nullptr;
    std::string core;
    if (manager_->GetDevmodeFeatureValue(devmode, size, "InputSlot", &slotText) != 0 || !slotText ||
        !MapCoreKeyword(*value, &core))
        return hr;
    std::string slot = slotText;
    if (core == slot) return hr;
    // The device mode is the caller's to change; the core's own tray follows the bin.
    auto* writable = const_cast<DEVMODEW*>(devmode);
    if (PCSTR bin = FindBinForSlot(slot)) {
        PRINT_FEATURE_OPTION pair{name_, bin};
        DWORD written = 0, result = 0;
        // Goes through this class's DoSetDevmodeValues so the device mode's InputSlot is mirrored
        // too; its status is not checked.
        DoSetDevmodeValues(writable, size, FALSE, &pair, 1, &written, &result);
        *value = bin;
    } else {
        // core outlives SetDevmodeFeatureValue, so its c_str() stays valid for the pair.
        PRINT_FEATURE_OPTION pair{"InputSlot", core.c_str()};
        manager_->SetDevmodeFeatureValue(writable, size, pair);
    }
    return 0;
}

HRESULT CFeature_InputBin::DoSetValue(PCSTR value, DWORD* result) {
    HRESULT hr = CFeature_PlugIn::DoSetValue(value, result);
    std::string core;
    // Mirrors a successfully set bin's core keyword into InputSlot; the base status is returned
    // whether or not mirroring happens.
    if (hr == 0 && value && IsPostScript() && manager_ && MapCoreKeyword(value, &core))
        manager_->SetFeatureValue("InputSlot", core);
    return hr;
}

HRESULT CFeature_InputBin::DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                              const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                                              DWORD* result) {
    HRESULT hr = CFeature_PlugIn::DoSetDevmodeValues(devmode, size, resolve, pairs, count, written, result);
    std::string core;
    // Only the first pair's option is mirrored into the device mode's InputSlot.
    if (hr == 0 && pairs && count > 0 && pairs[0].pszOption && IsPostScript() && manager_ &&
        MapCoreKeyword(pairs[0].pszOption, &core)) {
        PRINT_FEATURE_OPTION pair{"InputSlot", core.c_str()};
        manager_->SetDevmodeFeatureValue(devmode, size, pair);
    }
    return hr;
}

// ---- FormFolder ------------------------------------------------------------------------------

CFeature_FormFolder::CFeature_FormFolder(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                         const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

HRESULT CFeature_FormFolder::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!Is(keyword, "DefaultOption")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    // Computed once from the device description and the forms sub-folder id, converted to UTF-8;
    // an empty result is recomputed next time.
    if (cachedDefault_.empty())
        cachedDefault_ = WideToUtf8(paperlink::PublicFormsFolder(
            manager_ ? manager_->GetDeviceDescription() : nullptr, kFormsSubFolderId));
    return AnswerCachedText(cachedDefault_, type, value, size);
}

// ---- LogFont ---------------------------------------------------------------------------------

CFeature_LogFont::CFeature_LogFont(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                   const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false),
      resources_(std::make_unique<CResourceHandler>(SourceFolderOf(manager))) {}

// Defaulted out of line, in a file that includes the resource handler's header, so the unique_ptr
// member is destroyed where its type is complete.
CFeature_LogFont::~CFeature_LogFont() = default;

// Builds the default font once per object; defaultBuilt_ is set before any work, so a failed
// resource load still counts as built. The face name is truncated to LF_FACESIZE-1 characters so
// the zero-filled array keeps its terminator: a 40-character name keeps 31. The whole LOGFONTW is
// then encoded as hex text for the string-valued hooks.
void CFeature_LogFont::BuildDefault() {
    if (defaultBuilt_) return;
    defaultBuilt_ = 1;
    CDeviceDescription_PlugIn* description = manager_ ? manager_->GetDeviceDescription() : nullptr;
    std::u16string charset, face;
    resources_->LoadString(description, kCharSetId, &charset);
    resources_->LoadString(description, kFaceNameId, &face);
    LOGFONTW& f = defaultFont_;
    // Zeroing first leaves every unset field and the tail of the face name at zero.
    f = LOGFONTW{};
    f.lfHeight = 72;
    f.lfWeight = 400;
    f.lfCharSet = static_cast<BYTE>(ParseNumberString(WideToUtf8(charset)));
    f.lfQuality = 2;
    size_t n = face.size() < LF_FACESIZE - 1 ? face.size() : LF_FACESIZE - 1;
    for (size_t i = 0; i < n; ++i) f.lfFaceName[i] = face[i];
    defaultText_ = BytesToHexString(reinterpret_cast<const uint8_t*>(&f), sizeof(f));
}

const LOGFONTW& CFeature_LogFont::GetDefaultLogFont() {
    BuildDefault();
    return defaultFont_;
}

HRESULT CFeature_LogFont::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!Is(keyword, "DefaultOption")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    BuildDefault();
    // DefaultOption answers with the raw LOGFONTW under type 7 and logFontSize_ bytes, not with
    // the hex text.
    if (type) *type = 7;
    if (value) *value = reinterpret_cast<PBYTE>(&defaultFont_);
    if (size) *size = logFontSize_;
    return 0;
}

HRESULT CFeature_LogFont::DoGetData(void* buffer, DWORD* size) {
    // The caller's buffer size, not the size the base reports back, bounds the copy.
    DWORD capacity = size ? *size : 0;
    HRESULT hr = CFeature_PlugIn::DoGetData(buffer, size);
    // Only an all-zero result, meaning no font was stored, is replaced with the default font; both
    // sizes must cover logFontSize_ bytes.
    if (hr == 0 && buffer && capacity >= logFontSize_ && *size >= logFontSize_ && AllZero(buffer, logFontSize_)) {
        BuildDefault();
        std::memcpy(buffer, &defaultFont_, logFontSize_);
    }
    return hr;
}

HRESULT CFeature_LogFont::DoGetValue(PCSTR* value) {
    HRESULT hr = CFeature_PlugIn::DoGetValue(value);
    // An empty or all-'0' value reads as the default font's hex text; the pointer refers to
    // defaultText_.
    if (hr == 0 && value && EmptyOrZeros(*value)) {
        BuildDefault();
        *value = defaultText_.c_str();
    }
    return hr;
}

HRESULT CFeature_LogFont::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    HRESULT hr = CFeature_PlugIn::DoGetDevmodeValue(devmode, size, value);
    // Same substitution for device-mode reads.
    if (hr == 0 && value && EmptyOrZeros(*value)) {
        BuildDefault();
        *value = defaultText_.c_str();
    }
    return hr;
}

HRESULT CFeature_LogFont::DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                             const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                                             DWORD* result) {
    // A blank first option is swapped for the default's hex text in a copy of the pairs, leaving
    // the caller's array untouched; the other pairs pass through as given.
    if (!pairs || count == 0 || !EmptyOrZeros(pairs[0].pszOption))
        return CFeature_PlugIn::DoSetDevmodeValues(devmode, size, resolve, pairs, count, written, result);
    BuildDefault();
    std::vector<PRINT_FEATURE_OPTION> replaced(pairs, pairs + count);
    replaced[0].pszOption = defaultText_.c_str();
    return CFeature_PlugIn::DoSetDevmodeValues(devmode, size, resolve, replaced.data(), count, written, result);
}

HRESULT CFeature_LogFont::DoSetData(const void* data, DWORD size) {
    // All-zero data of exactly one font's size is stored as the default font; any other size
    // passes through unchanged.
    if (data && size == logFontSize_ && AllZero(data, size)) {
        BuildDefault();
        return CFeature_PlugIn::DoSetData(&defaultFont_, logFontSize_);
    }
    return CFeature_PlugIn::DoSetData(data, size);
}

HRESULT CFeature_LogFont::DoSetValue(PCSTR value, DWORD* result) {
    // A null, empty or all-'0' value stores the default font's hex text instead.
    if (EmptyOrZeros(value)) {
        BuildDefault();
        return CFeature_PlugIn::DoSetValue(defaultText_.c_str(), result);
    }
    return CFeature_PlugIn::DoSetValue(value, result);
}

// ---- SpecialPageSummary ----------------------------------------------------------------------

namespace {

// A larger count than any special-pages record is taken as a damaged entry.
constexpr uint32_t kMaxSpecialPagesSize = 16u * 1024 * 1024;

}  // namespace

// Sizes the default value from the "*DataType:" attribute, read through the base hook so no
// override runs; the second list item is the byte count. "BINARY(256)" splits into "BINARY" and
// "256", giving 256 bytes; a missing, zero, unparsable or over-limit count leaves valueSize_
// unchanged. defaultValue_ is then zero-filled to valueSize_ bytes.
CFeature_SpecialPageSummary::CFeature_SpecialPageSummary(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                         const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    std::vector<std::string> items;
    CDeviceDescription_PlugIn* description = manager ? manager->GetDeviceDescription() : nullptr;
    // Only text-typed attributes, type 5, are parsed.
    if (CFeature_PlugIn::DoGetAttribute("*DataType:", &type, &value, &size) == 0 && value && type == 5) {
        const char* text = reinterpret_cast<const char*>(value);
        if (description) {
            description->SplitValueList(text, &items);
        } else {
            // Without a description object: "TYPE(count)" or "TYPE, count".
            std::string item;
            // '(', ',', ')' and the terminator each end an item, so "TYPE, 8" gives "TYPE" and "
            // 8"; the closing ')' of "TYPE(8)" adds a trailing empty item, which the count
            // ignores.
            for (const char* p = text;; ++p) {
                if (!*p || *p == '(' || *p == ',' || *p == ')') {
                    size_t a = item.find_first_not_of(' '), e = item.find_last_not_of(' ');
                    // Surrounding spaces are trimmed and an all-space item becomes empty;
                    // find_last_not_of finds a character whenever find_first_not_of does.
                    items.push_back(a == std::string::npos ? std::string() : item.substr(a, e - a + 1));
                    item.clear();
                    if (!*p) break;
                } else {
                    item.push_back(*p);
                }
            }
        }
    }
    uint32_t count = 0;
    if (items.size() > 1 && ParseUnsignedDecimal(items[1].c_str(), &count) && count != 0 &&
        count <= kMaxSpecialPagesSize)
        valueSize_ = count;
    defaultValue_.assign(valueSize_, 0);
}

HRESULT CFeature_SpecialPageSummary::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    // DefaultOption is the zero-filled buffer of valueSize_ bytes under type 7.
    if (!Is(keyword, "DefaultOption")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    if (type) *type = 7;
    if (value) *value = defaultValue_.data();
    if (size) *size = valueSize_;
    return 0;
}

// ---- DefaultSource ---------------------------------------------------------------------------

CFeature_DefaultSource::CFeature_DefaultSource(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                               const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

namespace {

// True only when the device mode is large enough to hold dmDefaultSource, by its own dmSize and by
// a nonzero caller size, and that field selects the form source bin. A size of 0 skips the
// caller-size check, which DoGetValue uses for the manager's public device mode.
bool SelectsFormSource(const DEVMODEW* devmode, DWORD size) {
    constexpr size_t kEnd = offsetof(DEVMODEW, dmDefaultSource) + sizeof(SHORT);
    if (!devmode || devmode->dmSize < kEnd || (size != 0 && size < kEnd)) return false;
    return devmode->dmDefaultSource == kFormSourceBin;
}

}  // namespace

HRESULT CFeature_DefaultSource::DoGetValue(PCSTR* value) {
    // While the manager's public device mode selects the form source bin, the value is formSource_
    // whatever is stored.
    if (manager_ && SelectsFormSource(manager_->GetPublicDevmode(), 0)) {
        if (value) *value = formSource_;
        return 0;
    }
    return CFeature_PlugIn::DoGetValue(value);
}

HRESULT CFeature_DefaultSource::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    // The same test on the given device mode; otherwise the base reads the stored value.
    if (SelectsFormSource(devmode, size)) {
        if (value) *value = formSource_;
        return 0;
    }
    return CFeature_PlugIn::DoGetDevmodeValue(devmode, size, value);
}

}  // namespace Kwpf
