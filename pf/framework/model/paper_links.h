// What the paper-size and special features need of the forms object, the paper geometry and
// the document folders, gathered in one place.
#pragma once

#include <string>
#include <vector>

#include "model/papersize.h"

namespace Kwpf {

class CDeviceModelMgr;
class CDeviceDescription_PlugIn;

namespace paperlink {

// True for the option name of a per-user local form.
bool IsLocalForm(const std::string& option);
// The forms object's shared and local forms (kinds 1 and 2), and its second list of shared
// forms that are not listed; false when there is no forms object.
bool EnumCustomForms(CDeviceModelMgr* manager, std::vector<FormRecord>* forms, std::vector<FormRecord>* emulated);
// Replaces the forms object as the source of the custom forms (tests); null restores it.
using CustomFormsSource = bool (*)(CDeviceModelMgr* manager, std::vector<FormRecord>* forms,
                                   std::vector<FormRecord>* emulated);
void SetCustomFormsSource(CustomFormsSource source);
// Zoom in percent that fits the source paper onto the target; 0 when it cannot be computed.
int FitToPaperZoom(CDeviceModelMgr* manager, const std::string& source, const std::string& target);
std::string RegionalPaperSettingDefault();
std::string SwitchPaperSizeDefault();
// The shared forms folder below the common documents folder; empty when it cannot be built.
std::u16string PublicFormsFolder(CDeviceDescription_PlugIn* description, unsigned subFolderId);

// Attribute answers: a wide text (type 6, size without terminator), and a wide text read back
// from an answer of that form (up to its first NUL).
HRESULT AnswerWide(const std::u16string& text, DWORD* type, PBYTE* value, DWORD* size);
std::u16string WideOfAnswer(PBYTE value, DWORD size);

}  // namespace paperlink
}  // namespace Kwpf
