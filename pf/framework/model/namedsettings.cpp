// Named (saved) settings of the public and the core models in the per-user registry.
#include <vector>

#include "model/coremodels.h"
#include "model/devicemodel.h"
#include "settings/curuserreg.h"
#include "util/kwfile.h"

namespace Kwpf {

namespace {

// Writes one string per listed feature under the sub-key BuildFavoriteSubKey builds from the name.
// A feature whose current option cannot be read, or is null, is skipped rather than failing the
// whole save.
void SaveFeatures(CDeviceModel* model, HANDLE printer, const std::string& name, const std::vector<std::string>& features) {
    std::u16string subKey = BuildFavoriteSubKey(Utf8ToWide(name));
    for (const std::string& feature : features) {
        PCSTR option = nullptr;
        if (FAILED(model->GetOption(feature.c_str(), &option)) || !option) continue;
        SetPrinterUserString(printer, subKey, Utf8ToWide(feature), Utf8ToWide(option));
    }
}

// Applies each stored string as that feature's option. Features with no stored value keep their
// current option, and the result of SetOption is not checked.
void LoadFeatures(CDeviceModel* model, HANDLE printer, const std::string& name, const std::vector<std::string>& features) {
    std::u16string subKey = BuildFavoriteSubKey(Utf8ToWide(name));
    for (const std::string& feature : features) {
        std::u16string value;
        if (!GetPrinterUserString(printer, subKey, Utf8ToWide(feature), &value)) continue;
        std::string option = WideToUtf8(value);
        PRINT_FEATURE_OPTION pair{feature.c_str(), option.c_str()};
        model->SetOption(&pair, nullptr);
    }
}

// Returns the public model's feature names in PublicFieldTable order.
std::vector<std::string> PublicFeatures() {
    std::vector<std::string> names;
    for (const auto& row : CDeviceModel_public::PublicFieldTable) names.emplace_back(row.feature);
    return names;
}

}  // namespace

void CDeviceModel_GpdPpd::SaveNamedSettings(HANDLE printer, std::string name) {
    std::vector<std::string> features;
    // A null printer, an empty name or a failed feature enumeration makes the call a silent no-op.
    if (!printer || name.empty() || !EnumSavedFeatures(&features)) return;
    SaveFeatures(this, printer, name, features);
}

void CDeviceModel_GpdPpd::LoadNamedSettings(HANDLE printer, std::string name) {
    std::vector<std::string> features;
    if (!printer || name.empty() || !EnumSavedFeatures(&features)) return;
    LoadFeatures(this, printer, name, features);
}

}  // namespace Kwpf

// The public model saves the fixed feature list from its field table, not an enumerated list.
void CDeviceModel_public::SaveNamedSettings(HANDLE printer, std::string name) {
    if (!printer || name.empty()) return;
    Kwpf::SaveFeatures(this, printer, name, Kwpf::PublicFeatures());
}

void CDeviceModel_public::LoadNamedSettings(HANDLE printer, std::string name) {
    if (!printer || name.empty()) return;
    Kwpf::LoadFeatures(this, printer, name, Kwpf::PublicFeatures());
}
