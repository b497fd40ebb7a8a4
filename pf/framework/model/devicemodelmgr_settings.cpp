// The manager operations that move the settings as a whole: load and save by settings
// context, snapshots, the reset to defaults after a load and the store kind of a feature.
#include <cstring>

#include "description/customize.h"
#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"
#include "model/feature.h"
#include "model/pluginmodel.h"
#include "settings/driversettings.h"
#include "util/kwfile.h"

namespace Kwpf {

namespace {

// Features that IsResettableToDefault may reset even on a driver that is not customized.
// IsSpecialFeature finds a name here by a linear scan with exact, case-sensitive comparison.
const char* const kSpecialFeatureNames[] = {
    "PaperSize",
    "OutputPaperSize",
    "BookletOutputPaperSize",
    "SPPaperSize",
    "SPPaperSize2nd",
    "AccountingSystem",
    "wmPreviewPaperSize",
    "wmLogfont",
    "FormFolder",
    "MarginsEntry1_PaperSize",
    "MarginsEntry2_PaperSize",
    "MarginsEntry3_PaperSize",
    "MarginsEntry4_PaperSize",
    "MarginsEntry5_PaperSize",
    "MarginsEntry6_PaperSize",
    "Units",
    "RegionalPaperSetting",
    "SwitchPaperSize",
};

// The name of the saved setting of context 5, as the core and public models take it.
bool SettingName(CDeviceModelMgr* manager, std::string* name) {
    std::u16string wide;
    // Any result other than S_OK counts as no name, and then the named loads and saves are
    // skipped.
    if (manager->GetFeatureValueW("SettingName", &wide) != S_OK) return false;
    *name = WideToUtf8(wide);
    return true;
}

}  // namespace

void CDeviceModelMgr::LoadSettings(HANDLE printer, int context, bool markLoaded) {
    // For the named-setting context, models 2 and 1 load the named setting before model 0 loads by
    // context. A missing model is skipped without error.
    if (context == kContextNamedSetting) {
        std::string name;
        if (SettingName(this, &name)) {
            if (CDeviceModel* model = container_->GetModel(2)) model->LoadNamedSettings(printer, name);
            if (CDeviceModel* model = container_->GetModel(1)) model->LoadNamedSettings(printer, name);
        }
    }
    if (CDeviceModel* model = container_->GetModel(0)) model->LoadSettings(printer, context);
    // Defaults are reset only for contexts other than the named setting, so a named setting keeps
    // what it stored. The reset runs after model 0's load so that it overwrites the loaded values
    // of resettable features.
    if (context != kContextNamedSetting) ResetToDefaults(context);
    if (markLoaded) loaded_ = 1;
    // The mode is set even when no model loaded anything.
    SetSettingsMode(context);
}

HRESULT CDeviceModelMgr::SaveSettings(HANDLE printer, int context) {
    // The named saves on models 2 and 1 give no result. Only model 0 decides the return, so a
    // missing model 0 gives E_FAIL even after named saves were done.
    if (context == kContextNamedSetting) {
        std::string name;
        if (SettingName(this, &name)) {
            if (CDeviceModel* model = container_->GetModel(2)) model->SaveNamedSettings(printer, name);
            if (CDeviceModel* model = container_->GetModel(1)) model->SaveNamedSettings(printer, name);
        }
    }
    CDeviceModel* model = container_->GetModel(0);
    if (!model) return E_FAIL;
    // The model's own save has no result; the router's tells whether the stores took it.
    if (auto* plugin = dynamic_cast<CDeviceModel_PlugIn*>(model)) {
        if (CPrinterDriverSettings* router = plugin->GetSettings())
            return router->SaveSettings(printer, context) ? S_OK : E_FAIL;
    }
    // Non-plugin models, and plugin models without a router, always report S_OK.
    model->SaveSettings(printer, context);
    return S_OK;
}

// The caller receives the only pointer to the new map. Any non-negative result counts as a read.
// Features whose value cannot be read, or is read as null, are left out, so a later restore leaves
// them untouched.
FeatureSnapshot* CDeviceModelMgr::SnapshotFeatureValues() {
    auto* snapshot = new FeatureSnapshot();
    for (PCSTR name : featureNames_) {
        PCSTR value = nullptr;
        if (GetFeatureValuePtr(name, &value) >= 0 && value) (*snapshot)[name] = value;
    }
    return snapshot;
}

// Writes only the features whose current value differs or cannot be read, so an unchanged feature
// gets no SetFeatureValue. Features absent from the snapshot keep their value.
void CDeviceModelMgr::RestoreFeatureValues(const FeatureSnapshot& snapshot) {
    for (const auto& [name, value] : snapshot) {
        std::string current;
        if (GetFeatureValue(name, &current) != S_OK || current != value) SetFeatureValue(name, value);
    }
}

// A customized driver resets every feature in features_, any other driver only the names in
// ownClassFeatures_. Each feature must still pass IsResettableToDefault.
void CDeviceModelMgr::ResetToDefaults(int context) {
    if (IsCustomizedDriver())
        ResetAllFeatures();
    else
        ResetDefaultFeatures(context);
}

void CDeviceModelMgr::ResetDefaultFeatures(int context) {
    for (const std::string& name : ownClassFeatures_) {
        // When settings come from a settings file, RegionalPaperSetting keeps its loaded value.
        if (context == kContextSettingsFile && name == "RegionalPaperSetting") continue;
        ResetFeatureToDefault(name);
    }
}

void CDeviceModelMgr::ResetAllFeatures() {
    for (auto& entry : features_) {
        // Entries with a null feature or a null name are skipped.
        PCSTR name = entry.second ? entry.second->GetName() : nullptr;
        if (name) ResetFeatureToDefault(name);
    }
}

void CDeviceModelMgr::ResetFeatureToDefault(const std::string& name) {
    if (!IsResettableToDefault(name)) return;
    std::vector<std::string> defaults;
    // Only the first DefaultOption entry is used. A failed or empty list leaves the value as it
    // is.
    if (GetFeatureAttributeList(name, "DefaultOption", &defaults) == S_OK && !defaults.empty())
        SetFeatureValue(name, defaults.front());
}

bool CDeviceModelMgr::IsSpecialFeature(const std::string& name) {
    for (const char* special : kSpecialFeatureNames)
        if (name == special) return true;
    return false;
}

bool CDeviceModelMgr::IsResettableToDefault(const std::string& name) {
    // Special features skip the customization check. Any other feature needs a customized driver
    // whose customization gives it a default. Both kinds then need a store kind.
    if (!IsSpecialFeature(name)) {
        if (!IsCustomizedDriver()) return false;
        CCustomizeInfo customize(this, nullptr);
        if (!customize.HasCustomizedDefault(name)) return false;
    }
    DWORD kind = kNoStore;
    if (!GetFeatureStoreKind(&kind, name)) return false;
    std::string current;
    GetFeatureValue(name, &current);  // makes the store load the value
    CDeviceModel* model = container_->GetModel(0);
    // Without model 0 the state counts as 3, which passes the check below.
    int state = model ? model->GetStoredValueState(static_cast<int>(kind), name.c_str()) : 3;
    return state == 0 || state == 3;
}

// Example: PDLKind "PCL", no *GPDKeywordMap: on the feature, *OEMDataType: "EXTERNAL" and
// *Featuretype: "POPUP" give kind 4 and true. A feature that has the map yields false. A PDLKind
// that cannot be read skips the map check.
bool CDeviceModelMgr::GetFeatureStoreKind(DWORD* kind, const std::string& name) {
    if (!kind) return false;
    *kind = kNoStore;
    std::string pdl;
    std::vector<std::string> values;
    if (GetFeatureValue("PDLKind", &pdl) == S_OK) {
        const char* mapKeyword = nullptr;
        if (pdl == "PS")
            mapKeyword = "*PPDKeywordMap:";
        else if (pdl == "PCL" || pdl == "QTV" || pdl == "QRDL")
            mapKeyword = "*GPDKeywordMap:";
        else
            return false;
        if (GetFeatureAttributeList(name, mapKeyword, &values) == S_OK) return false;  // the core keeps it
    }
    values.clear();
    if (GetFeatureAttributeList(name, "*OEMDataType:", &values) != S_OK || values.empty()) return false;
    const std::string& type = values.front();
    auto second = [&](const char* keyword, std::string* out) {
        std::vector<std::string> list;
        if (GetFeatureAttributeList(name, keyword, &list) != S_OK || list.empty()) return false;
        *out = list.front();
        return true;
    };
    std::string word;
    if (type == "PRINTERDATA") {
        *kind = 1;
    } else if (type == "OEMDM") {
        *kind = 5;
    } else if (type == "TEMPORARY") {
        *kind = 6;
    } else if (type == "EXTERNAL") {
        // A missing *Featuretype: counts as DOC_PROPERTY. An unknown word leaves kNoStore.
        if (!second("*Featuretype:", &word) || word == "DOC_PROPERTY")
            *kind = 2;
        else if (word == "POPUP")
            *kind = 4;
        else if (word == "PRINTER_PROPERTY")
            *kind = 3;
    } else if (type == "EXTERNAL_PRINTERDATA") {
        // A missing *FeatureProperty: counts as DEVICE_OPTIONS. An unknown word leaves kNoStore.
        if (!second("*FeatureProperty:", &word) || word == "DEVICE_OPTIONS")
            *kind = 7;
        else if (word == "DEVICE_COMMUNICATION")
            *kind = 8;
    }
    // True only when a branch above assigned a kind. An unknown *OEMDataType: leaves kNoStore and
    // fails.
    return *kind < kNoStore;
}

}  // namespace Kwpf
