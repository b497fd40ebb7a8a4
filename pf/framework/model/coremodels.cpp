/*
 * Adapts the print core's helper interfaces to the device-model interface. The shared GPD/PPD base
 * passes feature, option and font-substitution calls to the bound helper and answers E_FAIL while
 * none is bound. Option reads and writes run under Guarded. The Gpd variant answers E_FAIL to
 * every attribute query. The Ppd variant answers DisplayName queries under '%'-prefixed features
 * itself and passes the rest on. EnumSavedFeatures starts from the core's feature list and drops
 * the public-model fields and the installable-option groups, leaving the features worth saving.
 */
#include "model/coremodels.h"

#include <algorithm>
#include <cstring>

#include "util/kwfile.h"
#include "win/text.h"

namespace Kwpf {

namespace {

// The core's option calls run under a guard: an access violation inside the core fails the
// call and leaves the model usable; any other exception passes on.
template <typename Call>
HRESULT Guarded(Call call) {
    try {
        return call();
    } catch (const prt::StructuredException& e) {
        // A bare throw rethrows the same exception object, so any structured exception code other
        // than an access violation reaches outer handlers unchanged.
        if (e.code == EXCEPTION_ACCESS_VIOLATION) return E_FAIL;
        throw;
    }
}

}  // namespace

CDeviceModel_GpdPpd::~CDeviceModel_GpdPpd() = default;

HRESULT CDeviceModel_GpdPpd::EnumFeatures(PCSTR** list, DWORD* count) {
    if (!helper_) return E_FAIL;
    return helper_->EnumFeatures(list, count);
}

HRESULT CDeviceModel_GpdPpd::EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) {
    if (!helper_) return E_FAIL;
    return helper_->EnumOptions(feature, list, count);
}

HRESULT CDeviceModel_GpdPpd::GetFontSubstitution(PCWSTR trueTypeFace, PCWSTR* deviceFont) {
    if (!helper_) return E_FAIL;
    return helper_->GetFontSubstitution(trueTypeFace, deviceFont);
}

HRESULT CDeviceModel_GpdPpd::GetOption(PCSTR feature, PCSTR* option) {
    if (!helper_) return E_FAIL;
    // A null devmode with size 0 asks the core for the option in its current settings;
    // GetDevmodeOption below passes the caller's devmode and size instead.
    return Guarded([&] { return helper_->GetOption(nullptr, 0, feature, option); });
}

HRESULT CDeviceModel_GpdPpd::GetDevmodeOption(const DEVMODEW* devmode, DWORD size, PCSTR feature, PCSTR* option) {
    if (!helper_) return E_FAIL;
    return Guarded([&] { return helper_->GetOption(devmode, size, feature, option); });
}

HRESULT CDeviceModel_GpdPpd::SetFontSubstitution(PCWSTR trueTypeFace, PCWSTR deviceFont) {
    if (!helper_) return E_FAIL;
    return helper_->SetFontSubstitution(trueTypeFace, deviceFont);
}

HRESULT CDeviceModel_GpdPpd::SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) {
    if (!helper_) return E_FAIL;
    DWORD written = 0;
    // One pair is set with conflict resolution on. The count of pairs written goes to a local and
    // is dropped; only the result reaches the caller.
    return Guarded([&] { return helper_->SetOptions(nullptr, 0, TRUE, pair, 1, &written, result); });
}

HRESULT CDeviceModel_GpdPpd::SetOptions(DEVMODEW* devmode, DWORD size, BOOL resolveConflicts,
                                        const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* pairsWritten,
                                        DWORD* result) {
    if (!helper_) return E_FAIL;
    return Guarded(
        [&] { return helper_->SetOptions(devmode, size, resolveConflicts, pairs, count, pairsWritten, result); });
}

bool CDeviceModel_GpdPpd::EnumSavedFeatures(std::vector<std::string>* list) {
    if (!list) return false;
    list->clear();
    PCSTR* features = nullptr;
    DWORD count = 0;
    // On failure the list stays empty, since it was cleared above, and the answer is false.
    if (FAILED(EnumFeatures(&features, &count))) return false;
    for (DWORD i = 0; features && i < count; ++i)
        if (features[i]) list->emplace_back(features[i]);

    // Features that the public model also holds are removed by matching names against its field
    // table. std::find removes the first matching entry for each table row. For example, a core
    // list of {"Orientation","Resolution"} keeps only "Resolution".
    for (const auto& row : CDeviceModel_public::PublicFieldTable) {
        auto it = std::find(list->begin(), list->end(), row.feature);
        if (it != list->end()) list->erase(it);
    }
    for (auto it = list->begin(); it != list->end();) {
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        // A feature whose OpenGroupType attribute reads "InstallableOptions" is dropped as well.
        // strnlen cuts the text at the reported size, so a value without a terminating null is
        // read only up to that size.
        HRESULT hr = GetFeatureAttribute(it->c_str(), "OpenGroupType", &type, &value, &size);
        bool installable = false;
        if (SUCCEEDED(hr) && value) {
            const char* text = reinterpret_cast<const char*>(value);
            installable = std::string(text, strnlen(text, size)) == "InstallableOptions";
        }
        // erase returns the element after the removed one, so the iterator is advanced by hand
        // only when nothing was removed.
        it = installable ? list->erase(it) : it + 1;
    }
    return true;
}

// ---- raster core: no attribute queries

HRESULT CDeviceModel_Gpd::GetFeatureAttribute(PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) { return E_FAIL; }
HRESULT CDeviceModel_Gpd::GetGlobalAttribute(PCSTR, DWORD*, PBYTE*, DWORD*) { return E_FAIL; }
HRESULT CDeviceModel_Gpd::GetOptionAttribute(PCSTR, PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) { return E_FAIL; }
void CDeviceModel_Gpd::SetCoreHelperUni(IPrintCoreHelperUni* helper) { helper_ = helper; }

// ---- PostScript core

bool CDeviceModel_Ppd::AnswerDisplayName(PCSTR name, DWORD* type, PBYTE* value, DWORD* size) {
    // The name is converted from UTF-8 and the wide copy is kept in displayNames_ rather than in a
    // local, because the caller receives a pointer into it. An empty conversion answers false, and
    // the caller then falls through to the core.
    if (!value) return false;
    std::u16string wide = MultiByteToWideString(name, CP_UTF8);
    if (wide.empty()) return false;
    displayNames_.push_back(std::move(wide));
    const std::u16string& kept = displayNames_.back();
    *value = reinterpret_cast<PBYTE>(const_cast<WCHAR*>(kept.c_str()));
    if (type) *type = kADT_UNICODE;
    // The size counts the terminating null: a name of 5 characters answers 12 bytes.
    if (size) *size = static_cast<DWORD>((kept.size() + 1) * sizeof(WCHAR));
    return true;
}

HRESULT CDeviceModel_Ppd::GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value,
                                              DWORD* size) {
    // Only under a feature whose name begins with '%' is the feature's own name its DisplayName;
    // for example "%Watermark" answers L"%Watermark". Other features, other attributes and a
    // failed conversion go on to the core.
    if (feature && feature[0] == '%' && attribute && std::strcmp(attribute, "DisplayName") == 0 &&
        AnswerDisplayName(feature, type, value, size))
        return S_OK;
    // The helper check comes after the DisplayName answer, so those names are answered even when
    // no core helper is bound.
    if (!helper_) return E_FAIL;
    return PS()->GetFeatureAttribute(feature, attribute, type, value, size);
}

HRESULT CDeviceModel_Ppd::GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) {
    if (!helper_) return E_FAIL;
    return PS()->GetGlobalAttribute(attribute, type, value, size);
}

HRESULT CDeviceModel_Ppd::GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type,
                                             PBYTE* value, DWORD* size) {
    // For an option, the option's own name is answered, again only when the feature name begins
    // with '%'.
    if (feature && feature[0] == '%' && option && attribute && std::strcmp(attribute, "DisplayName") == 0 &&
        AnswerDisplayName(option, type, value, size))
        return S_OK;
    if (!helper_) return E_FAIL;
    return PS()->GetOptionAttribute(feature, option, attribute, type, value, size);
}

void CDeviceModel_Ppd::SetCoreHelperPS(IPrintCoreHelperPS* helper) { helper_ = helper; }

}  // namespace Kwpf
