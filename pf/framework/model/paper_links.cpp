/*
 * Thin adapters that let paper-size code reach the forms object, paper geometry and document
 * folders through a device model manager. Also helpers that hand out wide-text attribute answers
 * and read them back. EnumCustomForms uses a test-installed source when one is set, and otherwise
 * uses CForm through a CFormsMgrLink. Each remaining call forwards to a single function.
 */
#include "paper_links.h"

#include <atomic>
#include <cstring>

#include "description/resource.h"
#include "model/devicemodelmgr.h"
#include "model/paperinfo.h"
#include "settings/forms.h"

namespace Kwpf {
namespace paperlink {

bool IsLocalForm(const std::string& option) { return IsLocalFormName(option); }

namespace {
// Held atomically so a source installed on one thread is seen by readers on another; null means
// the forms object is used.
std::atomic<CustomFormsSource> gSource{nullptr};
}  // namespace

void SetCustomFormsSource(CustomFormsSource source) { gSource = source; }

bool EnumCustomForms(CDeviceModelMgr* manager, std::vector<FormRecord>* forms, std::vector<FormRecord>* emulated) {
    // Both lists are cleared first, so callers get empty lists when there is no manager or no
    // forms object.
    forms->clear();
    emulated->clear();
    // A source set with SetCustomFormsSource replaces the forms object entirely and receives the
    // manager even when it is null.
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
    // No manager gives 0, the same value as a zoom that cannot be computed.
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

HRESULT AnswerWide(const std::u16string& text, DWORD* type, PBYTE* value, DWORD* size) {
    if (type) *type = 6;
    // The answer points into text's buffer, so text must stay alive and unchanged while value is
    // in use.
    if (value) *value = reinterpret_cast<PBYTE>(const_cast<char16_t*>(text.c_str()));
    if (size) *size = static_cast<DWORD>(text.size() * 2);
    return 0;
}

std::u16string WideOfAnswer(PBYTE value, DWORD size) {
    if (!value) return {};
    // An odd trailing byte is dropped. For size 10 holding "AB" and a NUL, five units are copied
    // and then cut at the NUL, giving "AB".
    std::u16string out(size / 2, u'\0');
    std::memcpy(out.data(), value, out.size() * 2);
    size_t nul = out.find(u'\0');
    if (nul != std::u16string::npos) out.resize(nul);
    return out;
}

}  // namespace paperlink
}  // namespace Kwpf
