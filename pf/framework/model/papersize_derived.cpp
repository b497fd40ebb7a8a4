/*
 * Paper-size features here build their option lists from the "PaperSize" feature, and they
 * translate values between what callers see and what is stored. OutputPaperSize lists
 * "SameAsPaperSize", the printable papers and the common forms within the custom-size limits. Each
 * time it is set, it records the chosen form's checksum and, for local forms, the form's size; on
 * read it uses these to return a factory default when the form has changed. MarginsPaperSize
 * stores a numeric code instead of the option name: codes below kFormCodeBase come from
 * "*DdmMap:", and higher ones are display-name checksums. wmPreviewPaperSize and DorvelPaperSize
 * share one filtered list, and CustomSize supplies the minimum and maximum for the custom width
 * and length.
 */
#include <cstdlib>
#include <cstring>

#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"
#include "model/papersize.h"
#include "paper_links.h"
#include "util/utilities.h"
#include "win/printcore.h"

namespace Kwpf {

namespace {

// Resource string id for the display name of "SameAsPaperSize".
constexpr UINT kSameAsPaperSizeNameId = 23052;
// Resource string id for the display name of "NotDefined".
constexpr UINT kNotDefinedNameId = 35409;
// Splits margin codes into two ranges: codes below it are "*DdmMap:" numbers, and codes at or
// above it are form-name checksums shifted up by FormCodeOfDisplayName.
constexpr uint32_t kFormCodeBase = 20000;

// A null keyword or option compares unequal instead of reaching strcmp.
bool Is(PCSTR a, const char* b) { return a && std::strcmp(a, b) == 0; }

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    for (const auto& v : list)
        if (v == value) return true;
    return false;
}

int LeadingInt(const std::string& text) { return ParseNumberString(text); }

// The handed-out pointers point into the strings of texts, so the caller's list is valid only
// while texts and pointers stay unchanged, which lasts until the next GetOptions on the same
// feature. An empty texts gives a count of 0.
HRESULT HandOut(const std::vector<std::string>& texts, std::vector<PCSTR>* pointers, PCSTR** list, DWORD* count) {
    pointers->clear();
    for (const auto& t : texts) pointers->push_back(t.c_str());
    *list = pointers->data();
    *count = static_cast<DWORD>(pointers->size());
    return 0;
}

// "PaperSize" options of the flags whose "PaperDimension" lies within the limits.
bool PaperOptionsWithin(CDeviceModelMgr* manager, int flags, const CustomSizeLimits& limits,
                        std::vector<std::string>* out) {
    // Appends to out without clearing it or checking for entries already there, so callers can put
    // these forms after their own options.
    std::vector<std::string> options;
    if (manager->GetOptionNames("PaperSize", &options, flags) != 0) return false;
    for (const auto& o : options) {
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        // Options without a dimension, or with fewer than 8 bytes, are skipped and do not fail the
        // whole scan.
        if (manager->GetOptionAttribute("PaperSize", o.c_str(), "PaperDimension", &type, &value, &size) != 0 ||
            !value || size < 8)
            continue;
        // The 8 bytes are read as two int32 values, width first and length second, which is the
        // same layout StoreFormOf reads.
        int32_t wl[2];
        std::memcpy(wl, value, sizeof(wl));
        if (limits.Contains(wl[0], wl[1])) out->push_back(o);
    }
    return true;
}

// The wide display name of a "PaperSize" option; empty when it has none.
std::u16string PaperDisplayName(CDeviceModelMgr* manager, const std::string& option) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // Attribute type 6 is the only type passed to paperlink::WideOfAnswer; any other type gives an
    // empty name, and callers treat that as having no name.
    if (manager->GetOptionAttribute("PaperSize", option.c_str(), "DisplayNameBase", &type, &value, &size) != 0 ||
        type != 6)
        return {};
    return paperlink::WideOfAnswer(value, size);
}

// The preview and guide papers: "PaperSize" without the long papers and the custom size.
HRESULT PreviewPaperOptions(CFeature* feature, std::vector<std::string>* texts) {
    CDeviceModelMgr* manager = feature->GetManager();
    if (!manager) return E_FAIL;
    std::vector<std::string> options;
    if (manager->GetOptionNames("PaperSize", &options, 15) != 0) return E_FAIL;
    std::vector<std::string> longPapers;
    // The long-paper list filters only when the macro applies; otherwise only "SpecifySize" is
    // dropped.
    bool applies = GetOptionMacroEvaluator()->EvaluateMacroForManager(manager, "@CM_PaperSize_LONGX", "", &longPapers);
    texts->clear();
    for (auto& o : options)
        if (o != "SpecifySize" && !(applies && Contains(longPapers, o))) texts->push_back(std::move(o));
    return 0;
}

}  // namespace

// ---- OutputPaperSize -------------------------------------------------------------------------

CFeature_OutputPaperSize::CFeature_OutputPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                   const char* name, const DxdNodeRef& node)
    : CFeature_PaperSize_Common(manager, container, name, node) {}

// The list is built in four steps: "SameAsPaperSize" first; then "PaperSize" options (flag set 33)
// without those the cannot-output macro names; then the removals for "OutputPaperSize"; then the
// flag-set-12 forms whose dimension fits the custom limits. If the last step fails, listTexts_ has
// already been rebuilt but E_FAIL is returned.
HRESULT CFeature_OutputPaperSize::GetOptions(PCSTR** list, DWORD* count, DWORD) {
    if (!list || !count || !manager_) return E_FAIL;
    std::vector<std::string> paper;
    CustomSizeLimits limits;
    if (manager_->GetOptionNames("PaperSize", &paper, 33) != 0 || !ReadCustomSizeLimits(manager_, &limits))
        return E_FAIL;
    std::vector<std::string> cannotOutput;
    bool applies = GetOptionMacroEvaluator()->EvaluateMacroForManager(manager_, "@CM_PaperSize_Fixed_CannotOutput",
                                                                      "PaperSize", &cannotOutput);
    listTexts_.assign(1, "SameAsPaperSize");
    for (auto& o : paper)
        if (!(applies && Contains(cannotOutput, o))) listTexts_.push_back(std::move(o));
    RemoveOptionsByMacro("OutputPaperSize", &listTexts_);
    if (!PaperOptionsWithin(manager_, 12, limits, &listTexts_)) return E_FAIL;
    return HandOut(listTexts_, &listPointers_, list, count);
}

HRESULT CFeature_OutputPaperSize::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    // "SameAsPaperSize" becomes the default only when the @CM_OutputPaperSize macro applies and
    // lists it; any other case uses the common default.
    if (Is(keyword, "DefaultOption")) {
        std::vector<std::string> values;
        if (GetOptionMacroEvaluator()->EvaluateMacroForManager(manager_, "@CM_OutputPaperSize", "", &values) &&
            Contains(values, "SameAsPaperSize"))
            return AnswerText("SameAsPaperSize", type, value, size);
    }
    return CFeature_PaperSize_Common::DoGetAttribute(keyword, type, value, size);
}

// Moves a value over once from the first "*InheritFrom:" feature, then sets that feature to
// "INITIAL", so later reads do not copy it again. A source that already reads "INITIAL" leaves
// this feature as it is.
void CFeature_OutputPaperSize::Inherit() {
    std::vector<std::string> from;
    if (!manager_ || manager_->GetFeatureAttributeList(name_, "*InheritFrom:", &from) != 0 || from.empty()) return;
    std::string inherited;
    if (manager_->GetFeatureValue(from[0], &inherited) != 0 || inherited == "INITIAL") return;
    manager_->SetFeatureValue(name_, inherited);
    manager_->SetFeatureValue(from[0], "INITIAL");
}

// An option without a type-6 "FormName" is checksummed as an empty name, so every such option
// yields the same value.
uint16_t CFeature_OutputPaperSize::ChecksumOf(PCSTR option) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    std::u16string formName;
    if (GetOptionAttribute(option, "FormName", &type, &value, &size) == 0 && type == 6)
        formName = paperlink::WideOfAnswer(value, size);
    return FormChecksum(formName);
}

// The checksum is written on every call. Width and length are updated only for local forms, so for
// other forms the last local size stays stored.
void CFeature_OutputPaperSize::StoreFormOf(PCSTR option) {
    manager_->SetFeatureValueInt("SelectedOutputFormCRC", ChecksumOf(option));
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    int32_t kind = -1;
    if (GetOptionAttribute(option, "FormType", &type, &value, &size) != 0 || !value || size < 4) return;
    std::memcpy(&kind, value, 4);
    if (kind != FormRecord::kLocal) return;
    if (GetOptionAttribute(option, "PaperDimension", &type, &value, &size) != 0 || !value || size < 8) return;
    int32_t wl[2];
    std::memcpy(wl, value, sizeof(wl));
    manager_->SetFeatureValueInt("SelectedLocalFormWidth", wl[0]);
    manager_->SetFeatureValueInt("SelectedLocalFormLength", wl[1]);
}

// Inherit runs before the base read so that a value carried over from the source feature is the
// one returned.
HRESULT CFeature_OutputPaperSize::DoGetValue(PCSTR* value) {
    if (!value || !manager_) return E_FAIL;
    Inherit();
    HRESULT hr = CFeature_PlugIn::DoGetValue(value);
    if (hr != 0 || !*value) return hr;
    // In init mode 0, a local form is reported as "SpecifySize" unless
    // "OutputPaperSizeGetOptionCustomSize" can be read and is not "False". This path returns
    // before the checksum test.
    if (manager_->GetInitMode() == 0 && paperlink::IsLocalForm(*value)) {
        std::string custom;
        if (manager_->GetFeatureValue("OutputPaperSizeGetOptionCustomSize", &custom) != 0 || custom == "False")
            *value = "SpecifySize";
        return 0;
    }
    // valueText_ keeps a copy of the option name for the checksum call below.
    valueText_ = *value;
    int stored = 0;
    // A stored checksum of 0 means none has been recorded, so no check is made. Only the low 16
    // bits are compared: a stored 0x1ABCD is compared as 0xABCD. When they differ, the value is
    // reset to the first "*FactoryDefault:" entry and read again; without such an entry, the read
    // is simply repeated.
    if (manager_->GetFeatureValueInt("SelectedOutputFormCRC", &stored) == 0 && stored != 0 &&
        static_cast<uint16_t>(stored & 0xFFFF) != ChecksumOf(valueText_.c_str())) {
        std::vector<std::string> factory;
        if (manager_->GetFeatureAttributeList(name_, "*FactoryDefault:", &factory) == 0 && !factory.empty())
            manager_->SetFeatureValue(name_, factory[0]);
        hr = CFeature_PlugIn::DoGetValue(value);
    }
    return hr;
}

HRESULT CFeature_OutputPaperSize::DoSetValue(PCSTR value, DWORD* result) {
    HRESULT hr = CFeature_PlugIn::DoSetValue(value, result);
    // The form is recorded only after the base accepted the value, so a rejected value leaves the
    // earlier checksum and size in place.
    if (hr == 0 && value && manager_) StoreFormOf(value);
    return hr;
}

HRESULT CFeature_OutputPaperSize::DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                                     const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                                                     DWORD* result) {
    HRESULT hr = CFeature_PlugIn::DoSetDevmodeValues(devmode, size, resolve, pairs, count, written, result);
    // Only the first pair's option is recorded, whatever count says.
    if (hr == 0 && pairs && count > 0 && pairs[0].pszOption && manager_) StoreFormOf(pairs[0].pszOption);
    return hr;
}

HRESULT CFeature_OutputPaperSize::GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                                     DWORD* size) {
    if (!manager_) return E_FAIL;
    if (Is(option, "SameAsPaperSize")) {
        if (Is(keyword, "DisplayName")) {
            // The resource string is loaded on first use and cached in sameAsName_.
            if (sameAsName_.empty()) sameAsName_ = LoadResourceString(kSameAsPaperSizeNameId);
            // Without the resource the description's own name stands.
            if (sameAsName_.empty()) return CFeature_PlugIn::GetOptionAttribute(option, keyword, type, value, size);
            return paperlink::AnswerWide(sameAsName_, type, value, size);
        }
        // "SameAsPaperSize" answers a fixed backslash as its form name, so its checksum in
        // ChecksumOf is that of a backslash.
        if (Is(keyword, "FormName")) {
            static const std::u16string kBackslash = u"\\";
            return paperlink::AnswerWide(kBackslash, type, value, size);
        }
        // Every other keyword is answered from whatever option "PaperSize" currently holds.
        std::string current;
        if (manager_->GetFeatureValue("PaperSize", &current) != 0) return E_FAIL;
        return manager_->GetOptionAttribute("PaperSize", current.c_str(), keyword, type, value, size);
    }
    if (Is(option, "SpecifySize") && Is(keyword, "PaperDimension")) {
        PCSTR current = nullptr;
        // The base read is used here, so no inheritance or checksum reset takes place. The
        // replacement dimension applies only while the current value is a local form; otherwise
        // "SpecifySize" gets its usual dimension.
        if (CFeature_PlugIn::DoGetValue(&current) == 0 && current && paperlink::IsLocalForm(current)) {
            int w = 0, l = 0;
            manager_->GetFeatureValueInt("SelectedLocalFormWidth", &w);
            manager_->GetFeatureValueInt("SelectedLocalFormLength", &l);
            localWidth_ = w;
            localLength_ = l;
            // The 8-byte answer points at localWidth_, which is filled in just above and is read
            // as width then length, like the other "PaperDimension" answers in this document.
            if (type) *type = 8;
            if (value) *value = reinterpret_cast<PBYTE>(&localWidth_);
            if (size) *size = 8;
            return 0;
        }
    }
    return GetPaperSizeOptionAttribute(option, keyword, type, value, size);
}

// ---- MarginsPaperSize ------------------------------------------------------------------------

CFeature_MarginsPaperSize::CFeature_MarginsPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                     const char* name, const DxdNodeRef& node)
    : CFeature_PaperSize_Common(manager, container, name, node) {}

// Only the text before the last '(' is checksummed. For "A4 (210 x 297 mm)" that is "A4 " with its
// trailing space. A result below 20000 is raised into the form range: a checksum of 512 gives
// 20512, and 30000 stays 30000.
uint32_t CFeature_MarginsPaperSize::FormCodeOfDisplayName(const std::u16string& displayName) {
    size_t open = displayName.rfind(u'(');
    // A name without a size suffix has no code; code 0 reads back as "NotDefined".
    if (open == std::u16string::npos || open == 0) return 0;
    uint32_t code = FormChecksum(displayName.substr(0, open));
    return code < kFormCodeBase ? code + kFormCodeBase : code;
}

bool CFeature_MarginsPaperSize::DescriptionOptions(std::vector<std::string>* out) {
    out->clear();
    // Flag set 33 and the macro removals for this feature's own name give the papers coded by
    // "*DdmMap:".
    if (!manager_ || manager_->GetOptionNames("PaperSize", out, 33) != 0) return false;
    RemoveOptionsByMacro(name_, out);
    return true;
}

bool CFeature_MarginsPaperSize::CommonForms(std::vector<std::string>* out) {
    out->clear();
    CustomSizeLimits limits;
    // Limits that cannot be read fail the whole list, as in OutputPaperSize.
    return manager_ && ReadCustomSizeLimits(manager_, &limits) && PaperOptionsWithin(manager_, 4, limits, out);
}

HRESULT CFeature_MarginsPaperSize::GetOptions(PCSTR** list, DWORD* count, DWORD) {
    if (!list || !count) return E_FAIL;
    std::vector<std::string> description, common;
    if (!DescriptionOptions(&description) || !CommonForms(&common)) return E_FAIL;
    // The order is "NotDefined", then the description papers, then the common forms.
    listTexts_.assign(1, "NotDefined");
    listTexts_.insert(listTexts_.end(), description.begin(), description.end());
    listTexts_.insert(listTexts_.end(), common.begin(), common.end());
    return HandOut(listTexts_, &listPointers_, list, count);
}

HRESULT CFeature_MarginsPaperSize::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    // Only "MarginsEntry1_PaperSize" keeps the description's default; every other margins entry
    // defaults to "NotDefined".
    if (Is(keyword, "DefaultOption") && !Is(name_, "MarginsEntry1_PaperSize"))
        return AnswerText("NotDefined", type, value, size);
    return CFeature_PaperSize_Common::DoGetAttribute(keyword, type, value, size);
}

// Converts an option name into the code that is actually stored. "NotDefined" gives "0", a
// description paper gives the leading number of its first "*DdmMap:" entry, and any other option
// gives the form code of its display name. An option with neither a map entry nor a display name
// fails.
bool CFeature_MarginsPaperSize::CodeOf(PCSTR option, std::string* code) {
    if (!option || !manager_) return false;
    if (Is(option, "NotDefined")) {
        *code = "0";
        return true;
    }
    std::vector<std::string> description;
    if (DescriptionOptions(&description) && Contains(description, option)) {
        std::vector<std::string> ddm;
        if (manager_->GetOptionAttributeList("PaperSize", option, "*DdmMap:", &ddm) != 0 || ddm.empty()) return false;
        *code = std::to_string(LeadingInt(ddm[0]));
        return true;
    }
    std::u16string display = PaperDisplayName(manager_, option);
    if (display.empty()) return false;
    *code = std::to_string(FormCodeOfDisplayName(display));
    return true;
}

// Reverses CodeOf, and the first matching option wins. A null pointer, a code that is not
// positive, or a code without a match reads as "NotDefined". The returned pointer points into
// valueText_ and is replaced on the next call.
PCSTR CFeature_MarginsPaperSize::OptionOfCode(PCSTR stored) {
    int n = stored ? LeadingInt(stored) : 0;
    valueText_ = "NotDefined";
    if (n <= 0 || !manager_) return valueText_.c_str();
    if (static_cast<uint32_t>(n) < kFormCodeBase) {
        // This scan covers every flag-set-33 option, without the macro removals that
        // DescriptionOptions applies.
        std::vector<std::string> options;
        if (manager_->GetOptionNames("PaperSize", &options, 33) == 0)
            for (const auto& o : options) {
                std::vector<std::string> ddm;
                if (manager_->GetOptionAttributeList("PaperSize", o, "*DdmMap:", &ddm) == 0 && !ddm.empty() &&
                    LeadingInt(ddm[0]) == n) {
                    valueText_ = o;
                    break;
                }
            }
    } else {
        std::vector<std::string> common;
        if (CommonForms(&common))
            for (const auto& o : common)
                if (FormCodeOfDisplayName(PaperDisplayName(manager_, o)) == static_cast<uint32_t>(n)) {
                    valueText_ = o;
                    break;
                }
    }
    return valueText_.c_str();
}

HRESULT CFeature_MarginsPaperSize::DoGetValue(PCSTR* value) {
    if (!value) return E_FAIL;
    PCSTR stored = nullptr;
    // A failed base read is treated as no stored code, so this method always reports success with
    // at least "NotDefined".
    if (CFeature_PlugIn::DoGetValue(&stored) != 0) stored = nullptr;
    *value = OptionOfCode(stored);
    return 0;
}

HRESULT CFeature_MarginsPaperSize::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    if (!value) return E_FAIL;
    PCSTR stored = nullptr;
    if (CFeature_PlugIn::DoGetDevmodeValue(devmode, size, &stored) != 0) stored = nullptr;
    *value = OptionOfCode(stored);
    return 0;
}

HRESULT CFeature_MarginsPaperSize::DoSetValue(PCSTR value, DWORD* result) {
    std::string code;
    if (!CodeOf(value, &code)) return E_FAIL;
    return CFeature_PlugIn::DoSetValue(code.c_str(), result);
}

HRESULT CFeature_MarginsPaperSize::DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                                      const PRINT_FEATURE_OPTION* pairs, DWORD count,
                                                      DWORD* written, DWORD* result) {
    if (!pairs || count == 0) return E_FAIL;
    std::string code;
    // The code is written through model 0 directly instead of through the base, and only the first
    // pair is converted and passed on.
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    if (!model0 || !CodeOf(pairs[0].pszOption, &code)) return E_FAIL;
    PRINT_FEATURE_OPTION pair{pairs[0].pszFeature, code.c_str()};
    return model0->SetOptions(devmode, size, resolve, &pair, 1, written, result);
}

HRESULT CFeature_MarginsPaperSize::GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                                      DWORD* size) {
    if (Is(option, "NotDefined") && Is(keyword, "DisplayName")) {
        if (notDefinedName_.empty()) notDefinedName_ = LoadResourceString(kNotDefinedNameId);
        // Unlike "SameAsPaperSize", a missing resource string fails here instead of falling back
        // to the description.
        if (notDefinedName_.empty()) return E_FAIL;
        return paperlink::AnswerWide(notDefinedName_, type, value, size);
    }
    return GetPaperSizeOptionAttribute(option, keyword, type, value, size);
}

// ---- wmPreviewPaperSize, DorvelPaperSize -----------------------------------------------------

CFeature_wmPreviewPaperSize::CFeature_wmPreviewPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                         const char* name, const DxdNodeRef& node)
    : CFeature_PaperSize_Common(manager, container, name, node) {}

// Uses the same list as DorvelPaperSize: papers from flag set 15, without "SpecifySize" and, when
// the macro applies, without the long papers.
HRESULT CFeature_wmPreviewPaperSize::GetOptions(PCSTR** list, DWORD* count, DWORD) {
    if (!list || !count) return E_FAIL;
    HRESULT hr = PreviewPaperOptions(this, &listTexts_);
    return hr == 0 ? HandOut(listTexts_, &listPointers_, list, count) : hr;
}

HRESULT CFeature_wmPreviewPaperSize::GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                                        DWORD* size) {
    return GetPaperSizeOptionAttribute(option, keyword, type, value, size);
}

CFeature_DorvelPaperSize::CFeature_DorvelPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                   const char* name, const DxdNodeRef& node)
    : CFeature_PaperSize_Common(manager, container, name, node) {}

HRESULT CFeature_DorvelPaperSize::GetOptions(PCSTR** list, DWORD* count, DWORD) {
    if (!list || !count) return E_FAIL;
    HRESULT hr = PreviewPaperOptions(this, &listTexts_);
    return hr == 0 ? HandOut(listTexts_, &listPointers_, list, count) : hr;
}

HRESULT CFeature_DorvelPaperSize::GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                                     DWORD* size) {
    return GetPaperSizeOptionAttribute(option, keyword, type, value, size);
}

// ---- CustomSize ------------------------------------------------------------------------------

namespace {

// One parameter of the PostScript core's custom page size: order, minimum, maximum.
struct CustomSizeParam {
    LONG order;
    LONG minimum;
    LONG maximum;
};
// ComputeLimits copies records at offsets of index times this size, so the size must stay 12
// bytes.
static_assert(sizeof(CustomSizeParam) == 12);

std::string Unquoted(std::string text) {
    // Removes one pair of surrounding double quotes only, so "\"1.2\"" becomes 1.2 and an unquoted
    // text is returned as it is.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

CFeature_CustomSize::CFeature_CustomSize(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                         const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, false) {}

HRESULT CFeature_CustomSize::ComputeLimits() {
    // Limits are computed once; after both strings are set, later calls reuse them.
    if (!minimum_.empty() && !maximum_.empty()) return 0;
    bool fromDescription = container_ && container_->IsUnidrv();
    if (!fromDescription && manager_) {
        std::string version;
        if (manager_->GetGlobalAttribute("*DXDSpecVersion:", &version) == 0) {
            std::string v = Unquoted(version);
            // True for any version above 1.1995: "1.2" and "2.0" pass and "1.1" does not. A
            // version that is missing or not numeric parses as 0, so it fails this test.
            fromDescription = 1.2 - std::strtod(v.c_str(), nullptr) < 0.0005;
        }
    }
    if (fromDescription) {
        DWORD type = 0, size = 0;
        PBYTE min = nullptr, max = nullptr;
        if (CFeature_PlugIn::DoGetAttribute("*MinValue:", &type, &min, &size) != 0 || !min ||
            CFeature_PlugIn::DoGetAttribute("*MaxValue:", &type, &max, &size) != 0 || !max)
            return E_FAIL;
        // The description's limits are kept as the text the base returned.
        minimum_ = reinterpret_cast<const char*>(min);
        maximum_ = reinterpret_cast<const char*>(max);
        return 0;
    }
    // Only "CustomPageWidth" (record 0) and "CustomPageLength" (record 1) have limits in the
    // core's parameter; any other name fails.
    size_t index = Is(name_, "CustomPageWidth") ? 0 : Is(name_, "CustomPageLength") ? 1 : 2;
    CDeviceModel* core = container_ ? container_->GetModel(1) : nullptr;
    if (index > 1 || !core) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // The size check makes sure the chosen record lies inside the answer: 12 bytes for the width,
    // 24 for the length.
    if (core->GetOptionAttribute("PageSize", "CustomPageSize", "ParamCustomPageSize", &type, &value, &size) != 0 ||
        !value || size < (index + 1) * sizeof(CustomSizeParam))
        return E_FAIL;
    CustomSizeParam p;
    std::memcpy(&p, value + index * sizeof(CustomSizeParam), sizeof(p));
    // Integer division by 100 drops the remainder, so a minimum of 21099 becomes "210".
    minimum_ = std::to_string(p.minimum / 100);
    maximum_ = std::to_string(p.maximum / 100);
    return 0;
}

HRESULT CFeature_CustomSize::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    bool min = Is(keyword, "*MinValue:");
    if (!min && !Is(keyword, "*MaxValue:")) return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
    HRESULT hr = ComputeLimits();
    if (hr != 0) return hr;
    const std::string& text = min ? minimum_ : maximum_;
    // The answer points into the cached strings, which stay unchanged once computed. The size
    // counts the characters without the terminating null.
    if (type) *type = 5;
    if (value) *value = reinterpret_cast<PBYTE>(const_cast<char*>(text.c_str()));
    if (size) *size = static_cast<DWORD>(text.size());
    return 0;
}

}  // namespace Kwpf
