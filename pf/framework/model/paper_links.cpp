#include "paper_links.h"

#include <atomic>

#include "description/resource.h"
#include "model/devicemodelmgr.h"
#include "model/paperinfo.h"
#include "settings/forms.h"

namespace Kwpf {
namespace paperlink {

bool IsLocalForm(const std::string& option) { return IsLocalFormName(option); }

namespace {
std::atomic<CustomFormsSource> gSource{nullptr};
}  // namespace

void SetCustomFormsSource(CustomFormsSource source) { gSource = source; }

bool EnumCustomForms(CDeviceModelMgr* manager, std::vector<FormRecord>* forms, std::vector<FormRecord>* emulated) {
    forms->clear();
    emulated->clear();
    if (CustomFormsSource source = gSource.load()) return source(manager, forms, emulated);
    if (!manager) return false;
    CFormsMgrLink link(manager);
    CForm* form = CForm::GetInstance(&link);
    if (!form) return false;
    form->EnumForms(forms, CForm::kCommonForms | CForm::kLocalForms, false);
    form->EnumForms(emulated, CForm::kCommonForms, true);
    return true;
}

int FitToPaperZoom(CDeviceModelMgr* manager, const std::string& source, const std::string& target) {
    if (!manager) return 0;
    CPaperMgrLink link(manager);
    return GetFitToPaperZoom(&link, source, target);
}

std::string RegionalPaperSettingDefault() { return GetRegionalPaperSettingDefault(); }

std::string SwitchPaperSizeDefault() { return GetSwitchPaperSizeDefault(); }

std::u16string PublicFormsFolder(CDeviceDescription_PlugIn* description, unsigned subFolderId) {
    CDescResourceHandler handler(description, subFolderId);
    return BuildPublicDocumentsFolderPath(&handler);
}

}  // namespace paperlink
}  // namespace Kwpf
