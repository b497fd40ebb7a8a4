#include "paper_links.h"

#include <atomic>

namespace Kwpf {
namespace paperlink {

bool IsLocalForm(const std::string& option) { return option.compare(0, 4, "KWL_") == 0; }

namespace {
std::atomic<CustomFormsSource> gSource{nullptr};
}  // namespace

void SetCustomFormsSource(CustomFormsSource source) { gSource = source; }

bool EnumCustomForms(CDeviceModelMgr* manager, std::vector<FormRecord>* forms, std::vector<FormRecord>* emulated) {
    forms->clear();
    emulated->clear();
    if (CustomFormsSource source = gSource.load()) return source(manager, forms, emulated);
    return false;
}

int FitToPaperZoom(CDeviceModelMgr*, const std::string&, const std::string&) { return 0; }

std::string RegionalPaperSettingDefault() { return "Legal13"; }

std::string SwitchPaperSizeDefault() { return "Taiwan"; }

std::u16string PublicFormsFolder(CDeviceDescription_PlugIn*, unsigned) { return {}; }

}  // namespace paperlink
}  // namespace Kwpf
