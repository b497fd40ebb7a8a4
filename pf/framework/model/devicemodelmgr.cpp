/*
 * Builds and serves a driver's table of features. Initialize creates the container's public, core
 * and plug-in models from the helpers, devmodes and description bound beforehand. BuildFeatures
 * then makes one feature object for each description feature (a class of its own through the
 * registered factories, otherwise a plug-in feature), one for each core keyword the description
 * does not map, one for each public field, and three fixed ones. Value, option and attribute calls
 * look the name up in that table first and may fall back to the core model. Later Initialize calls
 * and RebindDevmodes only rebind helpers and devmodes, keeping the table.
 */
#include "model/devicemodelmgr.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "description/customize.h"
#include "model/devicemodel.h"
#include "model/feature.h"
#include "settings/privdevmode.h"
#include "settings/sgqinfo.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/printcore.h"

namespace Kwpf {

namespace {

constexpr int kModelPlugIn = 0;
constexpr int kModelCore = 1;
constexpr int kModelPublic = 2;

// A function-local static, so the registry exists on first use whatever the static initialisation
// order across files.
std::vector<FeatureFactory>& Factories() {
    static std::vector<FeatureFactory> factories;
    return factories;
}

struct OwnClassRow {
    const char* name;
    const char* className;
    BYTE needOptionUpdate;
};

// Description features with a class of their own. "PaperSize" and "TrueTypeFont" depend on
// the core and are decided in ClassOf.
const OwnClassRow kOwnClassRows[] = {
    {"OutputPaperSize", "CFeature_OutputPaperSize", 1},
    {"CustomPageWidth", "CFeature_CustomSize", 0},
    {"CustomPageLength", "CFeature_CustomSize", 0},
    {"BookletOutputPaperSize", "CFeature_PaperSize_Common", 1},
    {"SPPaperSize", "CFeature_PaperSize_Common", 1},
    {"SPPaperSize2nd", "CFeature_PaperSize_Common", 1},
    {"AccountingSystem", "CFeature_AccountingSystem", 0},
    {"wmPreviewPaperSize", "CFeature_wmPreviewPaperSize", 1},
    {"wmLogfont", "CFeature_LogFont", 0},
    {"FormFolder", "CFeature_FormFolder", 0},
    {"SpecialPagesSummary", "CFeature_SpecialPageSummary", 0},
    {"InputBin", "CFeature_InputBin", 0},
    {"WarningDisplaying", "CFeature_WarningDisplaying", 0},
    {"MarginsEntry1_PaperSize", "CFeature_MarginsPaperSize", 1},
    {"MarginsEntry2_PaperSize", "CFeature_MarginsPaperSize", 1},
    {"MarginsEntry3_PaperSize", "CFeature_MarginsPaperSize", 1},
    {"MarginsEntry4_PaperSize", "CFeature_MarginsPaperSize", 1},
    {"MarginsEntry5_PaperSize", "CFeature_MarginsPaperSize", 1},
    {"MarginsEntry6_PaperSize", "CFeature_MarginsPaperSize", 1},
    {"DefaultSource", "CFeature_DefaultSource", 0},
    {"FunctionSettings", "CFeature_FunctionSettings", 0},
    {"TTOption", "CFeature_TrueTypeFont", 0},
    {"SpecifyZoomValue", "CFeature_SpecifyZoomValue", 0},
    {"IndependentScaling", "CFeature_IndependentScaling", 0},
    {"wmPreviewInColor", "CFeature_PreviewInColor", 0},
    {"Units", "CFeature_Units", 0},
    {"RegionalPaperSetting", "CFeature_RegionalPaperSetting", 0},
    {"SwitchPaperSize", "CFeature_SwitchPaperSize", 0},
    {"MarginShiftPosition", "CFeature_MarginShiftPosition", 0},
    {"DorvelPaperSize", "CFeature_DorvelPaperSize", 1},
};

// The class of a description feature, null for a plain one.
const char* ClassOf(const char* name, bool unidrv, BYTE* needOptionUpdate) {
    *needOptionUpdate = 0;
    // PaperSize always needs option updates and gets the raster or the PostScript class.
    // TrueTypeFont gets a class only on a raster core; on PostScript it becomes a plain plug-in
    // feature.
    if (std::strcmp(name, "PaperSize") == 0) {
        *needOptionUpdate = 1;
        return unidrv ? "CFeature_PaperSize_Uni" : "CFeature_PaperSize_PS";
    }
    if (std::strcmp(name, "TrueTypeFont") == 0) return unidrv ? "CFeature_TrueTypeFont" : nullptr;
    // An exact-name lookup. A name found in neither place leaves needOptionUpdate at 0 and returns
    // null.
    for (const auto& row : kOwnClassRows) {
        if (std::strcmp(name, row.name) == 0) {
            *needOptionUpdate = row.needOptionUpdate;
            return row.className;
        }
    }
    return nullptr;
}

// Decimal: leading blanks, an optional sign, then the leading digits; none gives 0.
int ReadDecimal(const std::string& text) {
    // The magnitude is clamped at 2^31 while reading, so long digit strings cannot overflow. After
    // the sign is applied, a positive result is capped at 2^31-1. So "-2147483648" and
    // "-9999999999" give INT_MIN, "9999999999" gives INT_MAX, "12ab" gives 12 and "" gives 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) v = 2147483647LL;
    return static_cast<int>(v);
}

// A narrow text answer of an attribute query as a string; false when it is none.
bool AttributeText(DWORD type, PBYTE value, DWORD size, std::string* out) {
    if (!value) return false;
    const char* text = reinterpret_cast<const char*>(value);
    // Type 5 with a size reads at most size bytes, up to the first null. Other types are read the
    // same way when a size is given, and with size 0 they rely on a terminating null. Once the
    // value is non-null, the answer is true.
    if (type == 5 && size > 0) {
        *out = std::string(text, strnlen(text, size));
        return true;
    }
    *out = std::string(text, size > 0 ? strnlen(text, size) : std::strlen(text));
    return true;
}

// These keywords are answered from a "*CodeRange:" entry instead of a plain attribute.
bool IsCodeRangeKeyword(const std::string& keyword) {
    return keyword == "*MinMaxSb:" || keyword == "*MinMaxDb:" || keyword == "*InhibitCharsSb:" ||
           keyword == "*InhibitCharsDb:" || keyword == "*ErrMsgID:";
}

}  // namespace

void AddFeatureFactory(FeatureFactory factory) {
    auto& list = Factories();
    // Null and already registered factories are ignored, so each factory is tried at most once per
    // feature creation.
    if (factory && std::find(list.begin(), list.end(), factory) == list.end()) list.push_back(factory);
}

void RemoveFeatureFactory(FeatureFactory factory) {
    auto& list = Factories();
    // Removing a factory that was never registered does nothing.
    list.erase(std::remove(list.begin(), list.end(), factory), list.end());
}

CDeviceModelMgr::CDeviceModelMgr() : container_(std::make_unique<CDeviceModelContainer>()) {}

// The features were created with a pointer to the container, so they are deleted first and the
// container is released last.
CDeviceModelMgr::~CDeviceModelMgr() {
    for (auto& entry : features_) delete entry.second;
    features_.clear();
    // The constraint handler is made only by the constraint engine, which is not part of
    // this build yet; cstHandler_ therefore stays null.
    delete sgqInfo_;
    sgqInfo_ = nullptr;
    delete emulation_;
    emulation_ = nullptr;
    featureNames_.clear();
    coreOnlyNames_.clear();
    ownClassFeatures_.clear();
    container_.reset();
}

// ---- bindings ----

void CDeviceModelMgr::SetCoreHelperPS(IPrintCoreHelperPS* helper) { helperPS_ = helper; }
void CDeviceModelMgr::SetCoreHelperUni(IPrintCoreHelperUni* helper) { helperUni_ = helper; }
void CDeviceModelMgr::SetDeviceDescription(CDeviceDescription_PlugIn* description) { description_ = description; }
void CDeviceModelMgr::SetPublicDevmode(DEVMODEW* devmode) { publicDevmode_ = devmode; }
void CDeviceModelMgr::SetPrivateDevmode(PrivateDevmode* priv) { privateDevmode_ = priv; }

void CDeviceModelMgr::SetPrinterHandle(HANDLE printer) {
    if (printer_ != printer) printer_ = printer;
}

HANDLE CDeviceModelMgr::GetPrinterHandle() { return printer_; }
CDeviceDescription_PlugIn* CDeviceModelMgr::GetDeviceDescription() { return description_; }
bool CDeviceModelMgr::IsLoaded() { return loaded_ != 0; }
DEVMODEW* CDeviceModelMgr::GetPublicDevmode() { return publicDevmode_; }
int CDeviceModelMgr::GetSettingsMode() { return settingsContext_; }
BYTE CDeviceModelMgr::GetInitMode() { return initMode_; }
CSgqInfo* CDeviceModelMgr::GetSgqInfo() { return sgqInfo_; }
bool CDeviceModelMgr::IsCustomizedDriver() { return customizedDriver_ != 0; }

int CDeviceModelMgr::SetSettingsMode(int context) {
    settingsContext_ = context;
    return context;
}

void CDeviceModelMgr::SetRequestedPaperSize(int16_t paperSize, int32_t isSet) {
    requestedPaperSize_ = paperSize;
    requestedPaperSizeSet_ = isSet;
}

void CDeviceModelMgr::GetRequestedPaperSize(int16_t* paperSize, int32_t* isSet) {
    if (paperSize) *paperSize = requestedPaperSize_;
    if (isSet) *isSet = requestedPaperSizeSet_;
}

CFeature* CDeviceModelMgr::FindFeature(const std::string& name) const {
    auto it = features_.find(name);
    return it == features_.end() ? nullptr : it->second;
}

// ---- initialisation ----

void CDeviceModelMgr::RebindModels() {
    // The container's Update calls create a missing core or public model; the plug-in model is
    // only updated, never created here.
    if (helperPS_) container_->UpdateCoreHelperPS(helperPS_);
    if (helperUni_) container_->UpdateCoreHelperUni(helperUni_);
    container_->UpdatePublicDevmode(publicDevmode_);
    container_->UpdatePrivateDevmode(privateDevmode_);
}

HRESULT CDeviceModelMgr::Initialize(BYTE initMode) {
    // initialized_ stays 0 until a path succeeds. A failed BuildFeatures therefore leaves the core
    // fallbacks of the value calls disabled.
    initialized_ = 0;
    initMode_ = initMode;
    // A non-empty name list means the features were built before. The call then only rebinds the
    // models and keeps the existing feature objects, whatever the helpers now are.
    if (!featureNames_.empty()) {
        RebindModels();
        initialized_ = 1;
        return S_OK;
    }
    // Clearing deletes any models left from before, so each model below is made from the current
    // bindings.
    container_->Clear();
    if (publicDevmode_) container_->CreatePublicModel(publicDevmode_);
    if (helperPS_) container_->CreatePpdModel(helperPS_);
    if (helperUni_) container_->CreateGpdModel(helperUni_);
    // With both helpers bound the container keeps the first core model it made; the process
    // follows that one, not the helper bound last.
    if ((helperPS_ || helperUni_) && container_->GetModel(kModelCore))
        SetProcessCoreKind(container_->IsUnidrv() ? kCoreRaster : kCorePostScript);
    // The plug-in model needs the description. Without it, BuildFeatures fails and Initialize
    // answers E_FAIL with initialized_ still 0.
    if (description_) container_->CreatePlugInModel(description_, privateDevmode_, printer_);

    // The customisation state is read before the features are built, using the printer handle
    // bound at this point.
    CDriverCustomizeInfo customize(this, printer_, nullptr);
    customizedDriver_ = customize.IsCustomizedDriver() ? 1 : 0;

    if (!BuildFeatures()) return E_FAIL;
    // sgqInfo_ and emulation_ are made only when missing; they are kept across later calls and
    // deleted in the destructor.
    if (!sgqInfo_) {
        sgqLink_ = std::make_unique<CSgqManagerLink>(this);
        sgqInfo_ = new CSgqInfo(sgqLink_.get());
    }
    if (!emulation_) {
        emulation_ = new CDevmodeEmulationCfg();
        // Without a printer handle, an empty path is passed to Load.
        emulation_->Load(printer_ ? FindDependentFile(printer_, u".cfg") : std::u16string(), 1);
    }
    initialized_ = 1;
    return S_OK;
}

HRESULT CDeviceModelMgr::RebindDevmodes(BYTE initMode) {
    initialized_ = 0;
    initMode_ = initMode;
    // Fails until Initialize has built the feature names; the models are then rebound and nothing
    // else changes.
    if (featureNames_.empty()) return E_FAIL;
    RebindModels();
    initialized_ = 1;
    return S_OK;
}

CFeature* CDeviceModelMgr::CreateDescriptionFeature(const char* name, const DxdNodeRef& node, bool* ownClass) {
    BYTE needOptionUpdate = 0;
    // When the name has a class of its own, the registered factories are tried in registration
    // order and the first non-null result wins. When none answers, or the name has no class, a
    // plain plug-in feature is made, still carrying needOptionUpdate.
    const char* className = ClassOf(name, container_->IsUnidrv(), &needOptionUpdate);
    *ownClass = className != nullptr;
    if (className) {
        FeatureCreateArgs args{this, container_.get(), name, node, className, needOptionUpdate};
        for (FeatureFactory factory : Factories()) {
            if (CFeature* feature = factory(args)) return feature;
        }
    }
    return new CFeature_PlugIn(this, container_.get(), name, node, needOptionUpdate != 0);
}

namespace {

// When the name is already in the map, the new feature is deleted and the first one kept, so the
// map holds each feature it owns exactly once.
void InsertFeature(std::unordered_map<std::string, CFeature*>* map, const char* name, CFeature* feature) {
    if (!feature) return;
    if (!map->emplace(name, feature).second) delete feature;
}

}  // namespace

bool CDeviceModelMgr::BuildFeatures() {
    CDeviceModel* plugin = container_->GetModel(kModelPlugIn);
    CDeviceModel* core = container_->GetModel(kModelCore);
    // The plug-in model, the core model and the description are all required; if any is missing,
    // the call fails before any feature is made.
    if (!plugin || !core || !description_) return false;

    std::vector<DxdNodeRef> nodes;
    if (FAILED(plugin->EnumFeatureNodes(&nodes))) return false;
    PCSTR* coreList = nullptr;
    DWORD coreCount = 0;
    if (FAILED(core->EnumFeatures(&coreList, &coreCount))) return false;
    // A null core list is treated as empty.
    if (!coreList) coreCount = 0;
    std::vector<std::string> coreKeywords;
    for (DWORD i = 0; i < coreCount; ++i)
        if (coreList[i]) coreKeywords.emplace_back(coreList[i]);

    // The description maps its features onto core keywords through this attribute, chosen by the
    // kind of core.
    const char* mapKeyword = container_->IsUnidrv() ? "*GPDKeywordMap:" : "*PPDKeywordMap:";
    std::vector<bool> mapped(coreKeywords.size(), false);
    std::vector<std::pair<const char*, DxdNodeRef>> kept;
    featureNames_.clear();
    for (const DxdNodeRef& node : nodes) {
        const char* name = description_->GetNodeValue(&node);
        if (!name) continue;
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        std::string target;
        // A mapped feature is kept only when its target is in this core's list, and that core
        // keyword is then marked so it gets no feature of its own. For example, a feature mapped
        // to "Resolution" on a core without it is skipped entirely. A feature without the
        // attribute is always kept.
        if (plugin->GetFeatureAttributeByNode(&node, mapKeyword, &type, &value, &size) == S_OK &&
            AttributeText(type, value, size, &target)) {
            auto it = std::find(coreKeywords.begin(), coreKeywords.end(), target);
            if (it == coreKeywords.end()) continue;  // maps a core feature this core does not have
            mapped[static_cast<size_t>(it - coreKeywords.begin())] = true;
        }
        featureNames_.push_back(name);
        kept.emplace_back(name, node);
    }

    // Names from index firstCoreOnlyIndex_ onward are core-only keywords.
    firstCoreOnlyIndex_ = static_cast<int>(featureNames_.size());
    coreOnlyNames_.clear();
    for (size_t i = 0; i < coreKeywords.size(); ++i) {
        const std::string& keyword = coreKeywords[i];
        // "RESDLL", empty keywords and keywords beginning with '%' get no feature, as do the
        // mapped ones.
        if (mapped[i] || keyword == "RESDLL" || keyword.empty() || keyword[0] == '%') continue;
        coreOnlyNames_.push_back(keyword);
    }
    // The texts stay put from here on: the name vector and the features point into them.
    for (const std::string& name : coreOnlyNames_) featureNames_.push_back(name.c_str());

    for (const auto& [name, node] : kept) {
        if (features_.count(name)) continue;
        bool ownClass = false;
        CFeature* feature = CreateDescriptionFeature(name, node, &ownClass);
        InsertFeature(&features_, name, feature);
        // ownClassFeatures_ records every name that had a class, even when no factory answered and
        // a plain plug-in feature was made instead.
        if (ownClass) ownClassFeatures_.emplace_back(name);
    }
    for (const std::string& name : coreOnlyNames_) {
        if (features_.count(name)) continue;
        InsertFeature(&features_, name.c_str(), new CFeature_GpdPpd(this, container_.get(), name.c_str()));
    }
    // Public fields and the fixed features come last. A name that a description or core feature
    // already uses keeps that earlier feature.
    CreatePublicFeatures();
    if (!features_.count("OSType")) InsertFeature(&features_, "OSType", new CFeature_OSType(this, container_.get()));
    if (!features_.count("CPUType"))
        InsertFeature(&features_, "CPUType", new CFeature_CPUType(this, container_.get()));
    if (!features_.count("PluginType"))
        InsertFeature(&features_, "PluginType", new CFeature_PluginType(this, container_.get()));
    return true;
}

void CDeviceModelMgr::CreatePublicFeatures() {
    CDeviceModel* model = container_->GetModel(kModelPublic);
    if (!model) return;
    PCSTR* names = nullptr;
    DWORD count = 0;
    if (FAILED(model->EnumFeatures(&names, &count)) || !names) return;
    for (DWORD i = 0; i < count; ++i) {
        if (!names[i] || features_.count(names[i])) continue;
        // Public features are plain CFeature objects bound to the public slot. They are not added
        // to featureNames_, so EnumFeatures does not list them.
        InsertFeature(&features_, names[i], new CFeature(this, container_.get(), names[i], kModelPublic, false));
    }
}

// ---- values ----

HRESULT CDeviceModelMgr::GetFeatureValuePtr(PCSTR name, PCSTR* value) {
    if (!name || !value) return E_FAIL;
    // Known features answer through their object. Other names go to the core only on a PostScript
    // core after initialisation, so on a raster core an unknown name fails.
    if (CFeature* feature = FindFeature(name)) return feature->GetValue(value);
    CDeviceModel* core = container_->GetModel(kModelCore);
    if (container_->IsUnidrv() || !initialized_ || !core) return E_FAIL;
    return core->GetOption(name, value);
}

HRESULT CDeviceModelMgr::GetFeatureValue(const std::string& name, std::string* value) {
    if (!value) return E_FAIL;
    PCSTR text = nullptr;
    HRESULT hr = GetFeatureValuePtr(name.c_str(), &text);
    // A success with a null text counts as failure, and the out string is cleared on every
    // failure.
    if (FAILED(hr) || !text) {
        value->clear();
        return E_FAIL;
    }
    *value = text;
    return S_OK;
}

HRESULT CDeviceModelMgr::GetFeatureValueW(const std::string& name, std::u16string* value) {
    if (!value) return E_FAIL;
    std::string text;
    if (GetFeatureValue(name, &text) != S_OK) return E_FAIL;
    std::u16string wide = Utf8ToWide(text);
    // An empty conversion of a non-empty text is treated as a conversion failure; an empty value
    // converts to an empty result and succeeds.
    if (wide.empty() && !text.empty()) return E_FAIL;
    *value = std::move(wide);
    return S_OK;
}

HRESULT CDeviceModelMgr::GetFeatureValueInt(const std::string& name, int* value) {
    std::string text;
    if (GetFeatureValue(name, &text) != S_OK) {
        if (value) *value = 0;
        return E_FAIL;
    }
    // The text goes through ReadDecimal, so "300dpi" gives 300, and a non-numeric value gives 0
    // with S_OK.
    if (value) *value = ReadDecimal(text);
    return S_OK;
}

HRESULT CDeviceModelMgr::GetDevmodeFeatureValue(const DEVMODEW* devmode, DWORD size, PCSTR name, PCSTR* value) {
    if (!name || !value) return E_FAIL;
    if (CFeature* feature = FindFeature(name)) return feature->GetDevmodeValue(devmode, size, value);
    CDeviceModel* core = container_->GetModel(kModelCore);
    if (container_->IsUnidrv() || !initialized_ || !core) return E_FAIL;
    return core->GetDevmodeOption(devmode, size, name, value);
}

HRESULT CDeviceModelMgr::GetFeatureData(const std::string& name, void* buffer, DWORD* size) {
    CFeature* feature = FindFeature(name);
    return feature ? feature->GetData(buffer, size) : E_FAIL;
}

HRESULT CDeviceModelMgr::SetFeatureData(const std::string& name, const void* data, DWORD size) {
    CFeature* feature = FindFeature(name);
    return feature ? feature->SetData(data, size) : E_FAIL;
}

HRESULT CDeviceModelMgr::SetFeatureValuePtr(PCSTR name, PCSTR value, DWORD* result) {
    if (!name || !value) return E_FAIL;
    if (CFeature* feature = FindFeature(name)) return feature->SetValue(value, result);
    CDeviceModel* core = container_->GetModel(kModelCore);
    if (container_->IsUnidrv() || !initialized_ || !core) return E_FAIL;
    // The core takes a single feature/option pair. result is passed through as given and may be
    // null.
    PRINT_FEATURE_OPTION pair{name, value};
    return core->SetOption(&pair, result);
}

HRESULT CDeviceModelMgr::SetFeatureValuePair(const PRINT_FEATURE_OPTION& pair, DWORD* result) {
    return SetFeatureValuePtr(pair.pszFeature, pair.pszOption, result);
}

HRESULT CDeviceModelMgr::SetFeatureValue(const std::string& name, const std::string& value) {
    // Any answer other than S_OK, including other success codes, is reported as E_FAIL.
    return SetFeatureValuePtr(name.c_str(), value.c_str(), nullptr) == S_OK ? S_OK : E_FAIL;
}

HRESULT CDeviceModelMgr::SetFeatureValueInt(const std::string& name, int value) {
    return SetFeatureValuePtr(name.c_str(), IntToString(value).c_str(), nullptr);
}

HRESULT CDeviceModelMgr::SetFeatureValueW(const std::string& name, const std::u16string& value) {
    std::string text = WideToUtf8(value);
    // An empty converted text fails the call, so an empty value cannot be set through this path.
    if (text.empty()) return E_FAIL;
    return SetFeatureValuePtr(name.c_str(), text.c_str(), nullptr);
}

HRESULT CDeviceModelMgr::SetDevmodeFeatureValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                                 const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                                                 DWORD* result) {
    // All pairs are handed to the feature named by the first pair; that feature's object decides
    // what happens to the rest.
    if (!pairs || count == 0 || !pairs[0].pszFeature) return E_FAIL;
    CFeature* feature = FindFeature(pairs[0].pszFeature);
    if (!feature) return E_FAIL;
    return feature->SetDevmodeValues(devmode, size, resolve, pairs, count, written, result);
}

HRESULT CDeviceModelMgr::SetDevmodeFeatureValue(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION& pair) {
    return SetDevmodeFeatureValues(devmode, size, 0, &pair, 1, nullptr, nullptr);
}

// ---- enumeration ----

HRESULT CDeviceModelMgr::EnumFeatures(PCSTR** names, DWORD* count) {
    // The caller gets the manager's own array, not a copy. Public fields and the fixed OSType,
    // CPUType and PluginType features are not in it.
    if (!names || !count) return E_INVALIDARG;
    *names = featureNames_.empty() ? nullptr : featureNames_.data();
    *count = static_cast<DWORD>(featureNames_.size());
    return S_OK;
}

HRESULT CDeviceModelMgr::GetFeatureNames(std::vector<std::string>* names) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    if (!names || EnumFeatures(&list, &count) != S_OK) return E_FAIL;
    // Names are appended to what the container already holds; it is not cleared first.
    for (DWORD i = 0; i < count; ++i) names->emplace_back(list[i]);
    return S_OK;
}

HRESULT CDeviceModelMgr::GetFeatureNameList(std::list<std::string>* names) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    if (!names || EnumFeatures(&list, &count) != S_OK) return E_FAIL;
    for (DWORD i = 0; i < count; ++i) names->emplace_back(list[i]);
    return S_OK;
}

HRESULT CDeviceModelMgr::EnumOptions(PCSTR name, PCSTR** options, DWORD* count, int filter) {
    if (!name || !options || !count) return E_INVALIDARG;
    CFeature* feature = FindFeature(name);
    if (!feature) return E_FAIL;
    // filter is passed to the feature as a DWORD. Unknown names fail with no core fallback.
    return feature->GetOptions(options, count, static_cast<DWORD>(filter));
}

HRESULT CDeviceModelMgr::GetOptionNames(const std::string& name, std::vector<std::string>* options, int filter) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    if (!options || FAILED(EnumOptions(name.c_str(), &list, &count, filter))) return E_FAIL;
    for (DWORD i = 0; list && i < count; ++i)
        if (list[i]) options->emplace_back(list[i]);
    return S_OK;
}

HRESULT CDeviceModelMgr::GetOptionNameList(const std::string& name, std::list<std::string>* options, int filter) {
    PCSTR* list = nullptr;
    DWORD count = 0;
    if (!options || FAILED(EnumOptions(name.c_str(), &list, &count, filter))) return E_FAIL;
    for (DWORD i = 0; list && i < count; ++i)
        if (list[i]) options->emplace_back(list[i]);
    return S_OK;
}

// Answers the position of option in the feature's list. An option not in the list answers count,
// one past the end, and any failure answers 0, the same as a match at the first position. For
// options {"A","B"}, "B" gives 1 and "C" gives 2.
int CDeviceModelMgr::GetOptionIndexPtr(PCSTR name, PCSTR option) {
    if (!name || !option) return 0;
    PCSTR* list = nullptr;
    DWORD count = 0;
    if (FAILED(EnumOptions(name, &list, &count, 0)) || !list) return 0;
    for (DWORD i = 0; i < count; ++i)
        if (list[i] && std::strcmp(list[i], option) == 0) return static_cast<int>(i);
    return static_cast<int>(count);
}

int CDeviceModelMgr::GetOptionIndex(const std::string& name, const std::string& option) {
    return GetOptionIndexPtr(name.c_str(), option.c_str());
}

// ---- feature properties ----

int CDeviceModelMgr::GetFeatureScopePtr(PCSTR name) {
    CFeature* feature = name ? FindFeature(name) : nullptr;
    // A null or unknown name answers scope 0.
    return feature ? feature->GetScope() : 0;
}

int CDeviceModelMgr::GetFeatureScope(const std::string& name) { return GetFeatureScopePtr(name.c_str()); }

int CDeviceModelMgr::GetFeatureInputTypePtr(PCSTR name) {
    CFeature* feature = name ? FindFeature(name) : nullptr;
    // A null or unknown name answers input type 11.
    return feature ? feature->GetInputType() : 11;
}

int CDeviceModelMgr::GetFeatureInputType(const std::string& name) { return GetFeatureInputTypePtr(name.c_str()); }

HRESULT CDeviceModelMgr::GetFeatureDisplayNamePtr(PCSTR name, PCWSTR* value) {
    if (!name || !value) return E_INVALIDARG;
    CFeature* feature = FindFeature(name);
    if (!feature) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE data = nullptr;
    HRESULT hr = feature->GetAttribute("DisplayName", &type, &data, &size);
    if (FAILED(hr)) return hr;
    // Only a type 6 answer is taken as wide text; any other type fails even when the query
    // succeeded.
    if (!data || type != 6) return E_FAIL;
    *value = reinterpret_cast<PCWSTR>(data);
    return hr;
}

bool CDeviceModelMgr::GetFeatureDisplayName(const std::string& name, std::u16string* value) {
    PCWSTR text = nullptr;
    // The wide text is copied into value, so the result does not depend on the feature's storage
    // after the call.
    if (!value || FAILED(GetFeatureDisplayNamePtr(name.c_str(), &text)) || !text) return false;
    *value = text;
    return true;
}

HRESULT CDeviceModelMgr::GetOptionDisplayNamePtr(PCSTR name, PCSTR option, PCWSTR* value) {
    if (!name || !option || !value) return E_INVALIDARG;
    CFeature* feature = FindFeature(name);
    if (!feature) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE data = nullptr;
    HRESULT hr = feature->GetOptionAttribute(option, "DisplayName", &type, &data, &size);
    if (FAILED(hr)) return hr;
    if (!data || type != 6) return E_FAIL;
    *value = reinterpret_cast<PCWSTR>(data);
    return hr;
}

bool CDeviceModelMgr::GetOptionDisplayName(const std::string& name, const std::string& option,
                                           std::u16string* value) {
    PCWSTR text = nullptr;
    if (!value || FAILED(GetOptionDisplayNamePtr(name.c_str(), option.c_str(), &text)) || !text) return false;
    *value = text;
    return true;
}

// ---- attributes ----

HRESULT CDeviceModelMgr::GetFeatureAttribute(PCSTR name, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!name) return E_FAIL;
    // Unknown features fall back to the core model whatever its kind, unlike the value calls,
    // which need a PostScript core.
    if (CFeature* feature = FindFeature(name)) return feature->GetAttribute(keyword, type, value, size);
    CDeviceModel* core = container_->GetModel(kModelCore);
    return core ? core->GetFeatureAttribute(name, keyword, type, value, size) : E_FAIL;
}

HRESULT CDeviceModelMgr::GetOptionAttribute(PCSTR name, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                            DWORD* size) {
    if (!name) return E_FAIL;
    if (CFeature* feature = FindFeature(name)) return feature->GetOptionAttribute(option, keyword, type, value, size);
    CDeviceModel* core = container_->GetModel(kModelCore);
    return core ? core->GetOptionAttribute(name, option, keyword, type, value, size) : E_FAIL;
}

HRESULT CDeviceModelMgr::GetGlobalAttributePtr(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    HRESULT last = E_FAIL;
    // The models are asked plug-in first, then core, then public, and the first S_OK wins.
    // Otherwise the last existing model's answer is returned, or E_FAIL when no model exists.
    for (int index : {kModelPlugIn, kModelCore, kModelPublic}) {
        CDeviceModel* model = container_->GetModel(index);
        if (!model) continue;
        last = model->GetGlobalAttribute(keyword, type, value, size);
        if (last == S_OK) return S_OK;
    }
    return last;
}

HRESULT CDeviceModelMgr::GetGlobalAttribute(const std::string& keyword, std::string* value) {
    if (!value) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE data = nullptr;
    HRESULT hr = GetGlobalAttributePtr(keyword.c_str(), &type, &data, &size);
    if (hr != S_OK) return hr;
    // Only type-5 text is accepted; other types answer E_INVALIDARG. The text then goes through
    // macro expansion.
    if (type != 5 || !data) return E_INVALIDARG;
    AttributeText(type, data, size, value);
    ExpandMacroValue(value);
    return S_OK;
}

HRESULT CDeviceModelMgr::GetGlobalEntry(PCSTR keyword, CDDAttribute* entry) {
    CDeviceModel* model = container_->GetModel(kModelPlugIn);
    return model ? model->GetGlobalEntry(keyword, entry) : E_FAIL;
}

bool CDeviceModelMgr::ExpandMacroValue(std::string* text) {
    // Only text starting with '@' is a macro. Other text, empty text and a null pointer are left
    // alone and reported as true.
    if (!text || text->empty() || (*text)[0] != '@') return true;
    std::vector<std::string> results;
    IOptionMacroEvaluator* evaluator = GetOptionMacroEvaluator();
    // A missing evaluator or a failed evaluation leaves the text unchanged and answers false. The
    // callers in this file ignore that answer.
    if (!evaluator || !evaluator->EvaluateMacroForManager(this, *text, std::string(), &results)) return false;
    // A macro that evaluates to nothing leaves the text as it was.
    if (results.empty()) return false;
    *text = results.front();
    return true;
}

HRESULT CDeviceModelMgr::GetFeatureAttributeList(const std::string& name, const std::string& keyword,
                                                 std::vector<std::string>* values) {
    if (!values) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE data = nullptr;
    CFeature* feature = FindFeature(name);
    // An unknown name reads one text value from the core. The special keywords below apply only to
    // known features.
    if (!feature) {
        CDeviceModel* core = container_->GetModel(kModelCore);
        if (!core) return E_FAIL;
        HRESULT hr = core->GetFeatureAttribute(name.c_str(), keyword.c_str(), &type, &data, &size);
        if (FAILED(hr)) return hr;
        std::string text;
        AttributeText(type, data, size, &text);
        values->push_back(text);
        return S_OK;
    }
    // Code-range keywords are answered from the feature's "*CodeRange:" entry when it has one;
    // otherwise they fall through to a plain attribute query.
    if (IsCodeRangeKeyword(keyword)) {
        CDDAttribute range;
        if (SUCCEEDED(feature->GetEntry("*CodeRange:", &range))) {
            range.GetResolvedValues(keyword.c_str(), values);
            return S_OK;
        }
    }
    HRESULT hr = feature->GetAttribute(keyword.c_str(), &type, &data, &size);
    if (FAILED(hr)) return hr;
    std::string text;
    AttributeText(type, data, size, &text);
    if (keyword == "*Action:") {
        // Menu and dialog actions answer the action, its expanded target and, when not empty, its
        // expanded active page. For example, OpenDialog with target "Layout" and no page gives
        // {"OpenDialog","Layout"}.
        if (text == "OpenMenu" || text == "OpenDialog") {
            CDDAttribute action;
            HRESULT entry = feature->GetEntry("*Action:", &action);
            if (FAILED(entry)) return entry;
            std::string target, page;
            action.GetValue("*Target:", &target);
            action.GetValue("*ActivePage:", &page);
            ExpandMacroValue(&target);
            ExpandMacroValue(&page);
            values->push_back(text);
            values->push_back(target);
            if (!page.empty()) values->push_back(page);
        } else {
            values->push_back(text);
        }
        return S_OK;
    }
    if (keyword == "*Bitmap:") {
        // A "*Bitmap:" value splits at the first '=': "on.bmp=off.bmp" gives "on.bmp" and
        // "off.bmp". Text without '=' is answered twice.
        size_t eq = text.find('=');
        if (eq == std::string::npos) {
            values->push_back(text);
            values->push_back(text);
        } else {
            values->push_back(text.substr(0, eq));
            values->push_back(text.substr(eq + 1));
        }
        return S_OK;
    }
    if (keyword == "DefaultOption") {
        DWORD dtType = 0, dtSize = 0;
        PBYTE dtData = nullptr;
        std::string dataType;
        std::vector<std::string> parts;
        // When the feature's "*DataType:" splits into more than one part and the first is "BYTE",
        // the default value is answered as a hex string of the attribute's bytes instead of as
        // text.
        if (GetFeatureAttribute(name.c_str(), "*DataType:", &dtType, &dtData, &dtSize) == S_OK &&
            AttributeText(dtType, dtData, dtSize, &dataType) && description_ &&
            description_->SplitValueList(dataType.c_str(), &parts) && parts.size() > 1 && parts[0] == "BYTE" && data)
            text = BytesToHexString(data, size);
    }
    ExpandMacroValue(&text);
    values->push_back(text);
    return S_OK;
}

HRESULT CDeviceModelMgr::GetOptionAttributeList(const std::string& name, const std::string& option,
                                                const std::string& keyword, std::vector<std::string>* values) {
    if (!values) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE data = nullptr;
    // PaperDimension and ImageableArea are read as binary 32-bit integers and need at least 8 and
    // 16 bytes. They are handled before the feature lookup, so GetOptionAttribute's core fallback
    // serves core-only names too.
    if (keyword == "PaperDimension") {
        if (GetOptionAttribute(name.c_str(), option.c_str(), keyword.c_str(), &type, &data, &size) != S_OK || !data ||
            size < 8)
            return E_FAIL;
        int32_t v[2];
        std::memcpy(v, data, sizeof v);
        values->push_back(std::to_string(v[0]));
        values->push_back(std::to_string(v[1]));
        return S_OK;
    }
    if (keyword == "ImageableArea") {
        if (GetOptionAttribute(name.c_str(), option.c_str(), keyword.c_str(), &type, &data, &size) != S_OK || !data ||
            size < 16)
            return E_FAIL;
        int32_t r[4];  // left, top, right, bottom
        std::memcpy(r, data, sizeof r);
        // The rectangle is answered as top, bottom, right, left: {10,20,200,280} gives
        // "20","280","200","10".
        values->push_back(std::to_string(r[1]));
        values->push_back(std::to_string(r[3]));
        values->push_back(std::to_string(r[2]));
        values->push_back(std::to_string(r[0]));
        return S_OK;
    }
    CFeature* feature = FindFeature(name);
    if (keyword == "*Action:") {
        // Without a feature, these keywords answer S_OK with nothing appended.
        if (!feature) return S_OK;
        HRESULT hr = feature->GetOptionAttribute(option.c_str(), keyword.c_str(), &type, &data, &size);
        if (FAILED(hr)) return hr;
        std::string text;
        AttributeText(type, data, size, &text);
        if (text == "OpenDialog" || text == "OpenMenu") {
            CDDAttribute action;
            HRESULT entry = feature->GetOptionEntry(option.c_str(), "*Action:", &action);
            if (FAILED(entry)) return entry;
            std::string target;
            // Unlike the feature-level form, a missing target fails the call, and no active page
            // is read.
            HRESULT got = action.GetValue("*Target:", &target);
            if (FAILED(got)) return got;
            ExpandMacroValue(&target);
            values->push_back(text);
            values->push_back(target);
            return S_OK;
        }
        values->push_back(text);
        return S_OK;
    }
    if (IsCodeRangeKeyword(keyword)) {
        if (!feature) return S_OK;
        CDDAttribute range;
        HRESULT entry = feature->GetOptionEntry(option.c_str(), "*CodeRange:", &range);
        if (FAILED(entry)) return entry;
        range.GetResolvedValues(keyword.c_str(), values);
        return S_OK;
    }
    if (GetOptionAttribute(name.c_str(), option.c_str(), keyword.c_str(), &type, &data, &size) != S_OK || !data)
        return E_FAIL;
    // A type 4 answer of at least four bytes is read as an unsigned 32-bit number; bytes 2C 01 00
    // 00 give "300".
    if (type == 4 && size >= 4) {
        DWORD number = 0;
        std::memcpy(&number, data, sizeof number);
        values->push_back(std::to_string(number));
        return S_OK;
    }
    std::string text;
    AttributeText(type, data, size, &text);
    ExpandMacroValue(&text);
    values->push_back(text);
    return S_OK;
}

// ---- fonts ----

HRESULT CDeviceModelMgr::GetDeviceFontNames(std::vector<std::string>* names) {
    CDeviceModel* model = container_->GetModel(kModelPlugIn);
    if (!model || !names) return E_FAIL;
    PCSTR* list = nullptr;
    DWORD count = 0;
    HRESULT hr = model->EnumDeviceFonts(&list, &count);
    if (FAILED(hr)) return E_FAIL;
    // Null entries are skipped, and names are appended to the vector's existing contents.
    for (DWORD i = 0; list && i < count; ++i)
        if (list[i]) names->emplace_back(list[i]);
    return S_OK;
}

HRESULT CDeviceModelMgr::GetDeviceFontAttribute(PCSTR font, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    CDeviceModel* model = container_->GetModel(kModelPlugIn);
    return model ? model->GetDeviceFontAttribute(font, keyword, type, value, size) : E_FAIL;
}

HRESULT CDeviceModelMgr::GetDeviceFontAttributeList(const std::string& font, const std::string& keyword,
                                                    std::vector<std::string>* values) {
    if (!values) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE data = nullptr;
    HRESULT hr = GetDeviceFontAttribute(font.c_str(), keyword.c_str(), &type, &data, &size);
    if (FAILED(hr)) return hr;
    std::string text;
    AttributeText(type, data, size, &text);
    values->push_back(text);
    // The query's own code is returned, so a success other than S_OK is passed on.
    return hr;
}

HRESULT CDeviceModelMgr::GetFontSubstitutionNames(const std::string& font, std::vector<std::u16string>* names) {
    CDeviceModel* model = container_->GetModel(kModelPlugIn);
    if (!model || !names) return E_FAIL;
    CDDAttribute entry;
    HRESULT hr = model->GetDeviceFontEntry(font.c_str(), "*SubstFont:", &entry);
    if (FAILED(hr)) return E_FAIL;
    // Substitute names come from the font's "*SubstFont:" entry, read as its resolved "*rcNameID:"
    // values.
    return entry.GetResolvedWideValues("*rcNameID:", names);
}

HRESULT CDeviceModelMgr::GetFontSubstitution(PCWSTR font, PCWSTR* deviceFont) {
    // Substitution is read from and written to the core model, while the device-font lists come
    // from the plug-in model.
    CDeviceModel* model = container_->GetModel(kModelCore);
    return model ? model->GetFontSubstitution(font, deviceFont) : E_FAIL;
}

HRESULT CDeviceModelMgr::SetFontSubstitution(PCWSTR font, PCWSTR deviceFont) {
    CDeviceModel* model = container_->GetModel(kModelCore);
    return model ? model->SetFontSubstitution(font, deviceFont) : E_FAIL;
}

bool CDeviceModelMgr::IsFormDatabaseEmulated() {
    std::string value;
    if (GetFeatureValue("DevmodeEmulation", &value) != S_OK) value.clear();
    // An explicit "Off" wins over the configuration. Any other value, or none, defers to the
    // emulation configuration's form-database mode, which answers false before Initialize has made
    // it.
    if (value == "Off") return false;
    return emulation_ && emulation_->IsFormDbModeOn();
}

// ---- DDM operations: given their meaning by the DDM manager ----

HRESULT CDeviceModelMgr::SetDdmDword(DEVMODEW*, DWORD, WORD, DWORD) { return E_FAIL; }
HRESULT CDeviceModelMgr::GetDdmDword(DEVMODEW*, DWORD, WORD, DWORD*) { return E_FAIL; }
HRESULT CDeviceModelMgr::SetDdmStringA(DEVMODEW*, DWORD, WORD, PCSTR, DWORD) { return E_FAIL; }
HRESULT CDeviceModelMgr::GetDdmStringA(DEVMODEW*, DWORD, WORD, PCSTR*) { return E_FAIL; }
HRESULT CDeviceModelMgr::GetDdmStringABuffer(DEVMODEW*, DWORD, WORD, char*, DWORD*) { return E_FAIL; }
HRESULT CDeviceModelMgr::SetDdmLogFontW(WORD, LOGFONTW) { return E_FAIL; }
HRESULT CDeviceModelMgr::SetDdmLogFontA(WORD, LOGFONTA) { return E_FAIL; }
HRESULT CDeviceModelMgr::GetDdmLogFontW(WORD, LOGFONTW*) { return E_FAIL; }
HRESULT CDeviceModelMgr::GetDdmLogFontA(WORD, LOGFONTA*) { return E_FAIL; }
void CDeviceModelMgr::GetDdmIds(std::vector<WORD>*) {}
int CDeviceModelMgr::GetDdmValueSize(WORD, int*) { return 0; }
bool CDeviceModelMgr::GetDdmValueList(WORD, std::vector<DWORD>*) { return false; }

// ---- print-time constraints: no constraint engine in this build, so no handler is made ----

bool CDeviceModelMgr::EnsureConstraintHandler() { return cstHandler_ != nullptr; }
// With no constraint handler, every feature reports enabled, there is no print-time blocker, and
// the constraint steps report no change.
bool CDeviceModelMgr::IsFeatureEnabled(const std::string&) { return true; }
void* CDeviceModelMgr::GetPrintTimeBlocker() { return nullptr; }
bool CDeviceModelMgr::ApplyStartPrintingConstraints(CFinalSolutionsInfo*) { return false; }
bool CDeviceModelMgr::ApplyFinalSolutions(CFinalSolutionsInfo*) { return false; }
bool CDeviceModelMgr::ResolvePrintTimeConstraints() { return false; }

}  // namespace Kwpf
