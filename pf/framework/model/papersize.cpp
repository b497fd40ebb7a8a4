/*
 * Implements the PaperSize feature by merging driver paper options with the printer's forms and
 * with shared or per-user custom forms into FormRecord lists. It answers option attributes from
 * those records and reads or writes the selected paper through the manager's current settings
 * (null devmode) or through a given devmode. Answer buffers are members, so returned pointers stay
 * valid until the next call. The _PS subclass reads geometry from container model 1 and sets
 * custom sizes there in points; the _Uni subclass parses master-unit attributes and writes custom
 * sizes into devmode fields. Record sizes use FORM_INFO_1W units (thousandths of a millimetre),
 * and devmode length and width hold one hundredth of that.
 */
#include "model/papersize.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "description/resource.h"
#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"
#include "paper_links.h"
#include "util/kwfile.h"
#include "util/utilities.h"
#include "win/printcore.h"

namespace Kwpf {

namespace {

// The dmPaperSize code written for local forms and Uni custom paper. It is also the formId that
// FindRecordBySelectedForm treats as marking a local form.
constexpr int32_t kLocalFormCode = 256;
constexpr DWORD kFieldPaperSize = 0x2;       // DM_PAPERSIZE
// 0x2 | 0x4 | 0x8: the paper-size bit plus the two bits WriteCustomPaper sets along with it.
constexpr DWORD kFieldsPaperSizeLengthWidth = 0xE;
constexpr DWORD kFieldFormName = 0x10000;    // DM_FORMNAME
// 0x10000 | 0x4 | 0x8: the form-name bit together with the same two bits, all of which are cleared
// when a shared form is selected by code.
constexpr DWORD kFieldsFormNameLengthWidth = 0x1000C;
// FindFormIndex searches the forms from this index onward before it searches the first 118.
constexpr DWORD kStandardFormCount = 118;
// Used when *MasterUnits: is missing, cannot be parsed, or is below 100.
constexpr int32_t kDefaultMasterUnits = 1200;

// A null a never matches.
bool Is(PCSTR a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Leading blanks, an optional sign and at least one digit; the digits that follow are read.
bool ParseLeadingInt(const char* text, int* out) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // At least one digit is required, and on failure out is left untouched; " -12abc" gives -12.
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Clamps the magnitude at 2147483647, so a long run of digits gives 2147483647 or
        // -2147483647 instead of overflowing.
        if (v > 2147483647LL) v = 2147483647LL;
    }
    *out = static_cast<int>(negative ? -v : v);
    return true;
}

// "(a, b)", "PAIR(a, b)" or "a, b".
bool ParsePair(const char* text, int* a, int* b) {
    if (!text) return false;
    const char* p = std::strchr(text, '(');
    // Without "(", parsing starts at the text itself; "PAIR(10, 20)" and "10, 20" both give 10 and
    // 20.
    p = p ? p + 1 : text;
    if (!ParseLeadingInt(p, a)) return false;
    const char* comma = std::strchr(p, ',');
    return comma && ParseLeadingInt(comma + 1, b);
}

// An attribute answer as a number: a 32-bit word (types 2 to 4) or decimal text.
bool AnswerNumber(DWORD type, PBYTE value, DWORD size, int* out) {
    if (!value) return false;
    // Types 2 to 4 need at least four bytes, and memcpy reads the word without requiring value to
    // be aligned.
    if ((type == 2 || type == 3 || type == 4) && size >= 4) {
        int32_t v;
        std::memcpy(&v, value, 4);
        *out = v;
        return true;
    }
    if (type == 5) return ParseLeadingInt(reinterpret_cast<const char*>(value), out);
    return false;
}

HRESULT AnswerWords(const int32_t* words, DWORD count, DWORD type, DWORD* outType, PBYTE* value, DWORD* size) {
    if (outType) *outType = type;
    // value points at words, so the array must outlive the answer; the callers here pass member
    // buffers.
    if (value) *value = reinterpret_cast<PBYTE>(const_cast<int32_t*>(words));
    if (size) *size = count * 4;
    return 0;
}

bool ReadLimit(CDeviceModelMgr* manager, const char* feature, const char* keyword, int32_t* out) {
    std::vector<std::string> values;
    int v = 0;
    // A non-zero status, an empty list or a non-numeric first value fails; otherwise the number is
    // scaled by 100, so 216 becomes 21600.
    if (manager->GetFeatureAttributeList(feature, keyword, &values) != 0 || values.empty() ||
        !ParseLeadingInt(values[0].c_str(), &v))
        return false;
    *out = static_cast<int32_t>(static_cast<int64_t>(v) * 100);
    return true;
}

}  // namespace

// All four limits must read, or out is not written at all; ReadLimit itself does not check the
// manager, so the null test here guards it.
bool ReadCustomSizeLimits(CDeviceModelMgr* manager, CustomSizeLimits* out) {
    if (!manager || !out) return false;
    CustomSizeLimits l;
    if (!ReadLimit(manager, "CustomPageWidth", "*MinValue:", &l.minWidth) ||
        !ReadLimit(manager, "CustomPageWidth", "*MaxValue:", &l.maxWidth) ||
        !ReadLimit(manager, "CustomPageLength", "*MinValue:", &l.minLength) ||
        !ReadLimit(manager, "CustomPageLength", "*MaxValue:", &l.maxLength))
        return false;
    *out = l;
    return true;
}

// ---- CFeature_PaperSize_Common ---------------------------------------------------------------

CFeature_PaperSize_Common::CFeature_PaperSize_Common(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                                     const char* name, const DxdNodeRef& node)
    : CFeature_PlugIn(manager, container, name, node, true) {}

PCSTR CFeature_PaperSize_Common::GetLocaleDefaultPaper() {
    int country = 0;
    // Falls back to "A4" when the locale country cannot be read.
    return GetUserCountryNumber(&country) ? DefaultPaperForCountry(country) : "A4";
}

HRESULT CFeature_PaperSize_Common::AnswerText(PCSTR text, DWORD* type, PBYTE* value, DWORD* size) {
    if (type) *type = 5;
    if (value) *value = reinterpret_cast<PBYTE>(const_cast<char*>(text));
    // Size counts the terminator. value points at the caller's text, which must outlive the
    // answer; the literals from GetLocaleDefaultPaper meet this.
    if (size) *size = static_cast<DWORD>(std::strlen(text) + 1);
    return 0;
}

HRESULT CFeature_PaperSize_Common::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    // Only DefaultOption is answered here; every other keyword goes to the plug-in base.
    if (Is(keyword, "DefaultOption")) return AnswerText(GetLocaleDefaultPaper(), type, value, size);
    return CFeature_PlugIn::DoGetAttribute(keyword, type, value, size);
}

HRESULT CFeature_PaperSize_Common::GetPaperSizeOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type,
                                                               PBYTE* value, DWORD* size) {
    if (!manager_) return E_FAIL;
    // DisplayName is requested as DisplayNameBase of PaperSize; every other keyword passes through
    // unchanged.
    return manager_->GetOptionAttribute("PaperSize", option, Is(keyword, "DisplayName") ? "DisplayNameBase" : keyword,
                                        type, value, size);
}

std::u16string CFeature_PaperSize_Common::LoadResourceString(UINT id) {
    CDeviceDescription_PlugIn* description = manager_ ? manager_->GetDeviceDescription() : nullptr;
    // Empty when there is no description or the string cannot be loaded.
    if (!description) return {};
    std::u16string folder, text;
    description->GetSourceFolder(&folder);
    CResourceHandler handler(folder);
    if (!handler.LoadString(description, id, &text)) return {};
    return text;
}

// ---- CFeature_PaperSize ----------------------------------------------------------------------

CFeature_PaperSize::CFeature_PaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                       const DxdNodeRef& node)
    : CFeature_PaperSize_Common(manager, container, name, node) {}

CFeature_PaperSize::~CFeature_PaperSize() = default;

bool CFeature_PaperSize::ReadField(const DEVMODEW* devmode, DWORD size, PCSTR name, std::string* out) {
    if (!manager_) return false;
    // A null devmode reads the manager's current value; otherwise the value stored in that devmode
    // is read. Status 0 means success.
    if (!devmode) return manager_->GetFeatureValue(name, out) == 0;
    PCSTR text = nullptr;
    if (manager_->GetDevmodeFeatureValue(devmode, size, name, &text) != 0 || !text) return false;
    *out = text;
    return true;
}

bool CFeature_PaperSize::ReadFieldInt(const DEVMODEW* devmode, DWORD size, PCSTR name, int* out) {
    std::string text;
    return ReadField(devmode, size, name, &text) && ParseLeadingInt(text.c_str(), out);
}

HRESULT CFeature_PaperSize::WriteField(DEVMODEW* devmode, DWORD size, PCSTR name, const std::string& value) {
    if (!manager_) return E_FAIL;
    // Like ReadField, a null devmode writes the manager's current setting and a devmode is written
    // in place.
    if (!devmode) return manager_->SetFeatureValue(name, value);
    PRINT_FEATURE_OPTION pair{name, value.c_str()};
    return manager_->SetDevmodeFeatureValue(devmode, size, pair);
}

PCSTR CFeature_PaperSize::KeepValue(const std::string& text) {
    // The returned pointer stays valid until the next KeepValue call replaces valueText_.
    valueText_ = text;
    return valueText_.c_str();
}

HRESULT CFeature_PaperSize::SetCustomPaper(DEVMODEW*, DWORD, int32_t, int32_t, DWORD*) {
    throw std::logic_error("not implemented");
}

bool CFeature_PaperSize::GetOptionPaperDimension(PCSTR, int32_t*, int32_t*) {
    throw std::logic_error("not implemented");
}

bool CFeature_PaperSize::GetOptionFormName(PCSTR, std::u16string*) { throw std::logic_error("not implemented"); }

int CFeature_PaperSize::GetOptionDmPaperSize(PCSTR option) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    int n = 0;
    // Returns 0 when the option has no *dmPaperSize: or the answer is not a number; FindFormIndex
    // treats 0 as no code.
    if (CFeature_PlugIn::GetOptionAttribute(option, "*dmPaperSize:", &type, &value, &size) != 0 ||
        !AnswerNumber(type, value, size, &n))
        return 0;
    return n;
}

DWORD CFeature_PaperSize::FindFormIndex(PCSTR option, const FORM_INFO_1W* forms, DWORD count) {
    int n = GetOptionDmPaperSize(option);
    // A code n from 1 to count selects forms[n - 1], so code 9 picks forms[8]. A code outside that
    // range returns count (not found) without trying the name.
    if (n != 0) return (n > 0 && static_cast<DWORD>(n) <= count) ? static_cast<DWORD>(n - 1) : count;
    std::u16string name;
    if (!GetOptionFormName(option, &name)) return count;
    auto same = [&](DWORD i) { return forms[i].pName && name == forms[i].pName; };
    // A name match at or after kStandardFormCount wins over the first 118 forms, so a later form
    // with the same name is chosen.
    for (DWORD i = kStandardFormCount; i < count; ++i)
        if (same(i)) return i;
    for (DWORD i = 0; i < kStandardFormCount && i < count; ++i)
        if (same(i)) return i;
    return count;
}

void CFeature_PaperSize::SwapTopBottom(const RECTL& rect, int32_t out[4]) {
    // Output order is left, bottom, right, top.
    out[0] = rect.left;
    out[1] = rect.bottom;
    out[2] = rect.right;
    out[3] = rect.top;
}

void CFeature_PaperSize::BuildOptionForms() {
    // Built once and then reused; a list left empty by a failed build is tried again on the next
    // call.
    if (!optionForms_.empty() || !manager_) return;
    PCSTR* options = nullptr;
    DWORD optionCount = 0;
    if (CFeature_PlugIn::DoEnumOptions(&options, &optionCount) != 0 || !options) return;

    HANDLE printer = manager_->GetPrinterHandle();
    DWORD needed = 0, returned = 0;
    // The first call only reports the needed size; needed 0 means there is nothing to list.
    EnumFormsW(printer, 1, nullptr, 0, &needed, &returned);
    if (needed == 0) return;
    // Rounded up to whole 64-bit words so the FORM_INFO_1W array at the start of the buffer is
    // suitably aligned.
    std::vector<uint64_t> buffer((needed + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto* bytes = reinterpret_cast<LPBYTE>(buffer.data());
    if (!EnumFormsW(printer, 1, bytes, needed, &needed, &returned)) return;
    // Rejects a returned count whose structures would not fit in the buffer before the array is
    // walked.
    if (static_cast<uint64_t>(returned) * sizeof(FORM_INFO_1W) > buffer.size() * sizeof(uint64_t)) return;
    const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(bytes);

    for (DWORD i = 0; i < optionCount; ++i) {
        PCSTR option = options[i];
        if (!option) continue;
        DWORD index = FindFormIndex(option, forms, returned);
        FormRecord r;
        if (index < returned) {
            const FORM_INFO_1W& form = forms[index];
            // formId is the 1-based form index, the inverse of the n - 1 used by FindFormIndex.
            r.kind = FormRecord::kFixed;
            r.formId = static_cast<int32_t>(index + 1);
            r.formName = form.pName ? form.pName : u"";
            r.optionName = option;
            // The option's own dimensions take precedence, and the form's size is the fallback.
            if (!GetOptionPaperDimension(option, &r.width, &r.length)) {
                r.width = form.Size.cx;
                r.length = form.Size.cy;
            }
            SwapTopBottom(form.ImageableArea, r.imageable);
        } else if (Is(option, "SpecifySize")) {
            r.kind = FormRecord::kCustom;
            r.formId = GetDevmodeCustomCode();
            r.optionName = option;
            if (!GetOptionFormName(option, &r.formName)) r.formName.clear();
        } else {
            continue;
        }
        optionForms_.push_back(std::move(r));
    }
}

void CFeature_PaperSize::BuildCustomForms() {
    std::vector<FormRecord> forms, emulated;
    // Rebuilds on every call. The returned status is not checked, so a failed enumeration leaves
    // both lists empty.
    paperlink::EnumCustomForms(manager_, &forms, &emulated);
    customForms_ = std::move(forms);
    // customEmulated_ runs parallel to customForms_, with one flag per record.
    customEmulated_.assign(customForms_.size(), 0);
    // Emulated forms are merged in only when the manager reports an emulated form database.
    if (!manager_ || !manager_->IsFormDatabaseEmulated()) return;
    for (auto& e : emulated) {
        bool merged = false;
        for (size_t i = 0; i < customForms_.size(); ++i) {
            // A form with the same name takes the emulated display name and is flagged; an
            // emulated form with no match is appended and flagged.
            if (customForms_[i].formName != e.formName) continue;
            customForms_[i].displayName = e.displayName;
            customEmulated_[i] = 1;
            merged = true;
            break;
        }
        if (!merged) {
            customForms_.push_back(std::move(e));
            customEmulated_.push_back(1);
        }
    }
}

// Out-of-range indexes count as not emulated.
bool CFeature_PaperSize::IsEmulatedRecord(size_t i) const { return i < customEmulated_.size() && customEmulated_[i]; }

const std::vector<FormRecord>& CFeature_PaperSize::GetOptionForms() {
    BuildOptionForms();
    return optionForms_;
}

const std::vector<FormRecord>& CFeature_PaperSize::GetCustomForms() {
    // Reuses the list once it has records, whereas GetOptions rebuilds it on every call.
    if (customForms_.empty()) BuildCustomForms();
    return customForms_;
}

bool CFeature_PaperSize::IsOversizedPaperHidden() {
    std::string v;
    // Only an explicit "Off" hides oversized paper; an unreadable setting shows it.
    return manager_ && manager_->GetFeatureValue("DisplayOversizedPaper", &v) == 0 && v == "Off";
}

HRESULT CFeature_PaperSize::GetOptions(PCSTR** list, DWORD* count, DWORD filter) {
    if (!list || !count) return E_FAIL;
    // A filter of 0 asks for every kind.
    DWORD flags = filter ? filter : kPaperListAll;
    BuildOptionForms();
    BuildCustomForms();
    // Both lists are rebuilt first. Reassigning customForms_ invalidates any pointer
    // FindRecordByOption returned into it earlier.
    listTexts_.clear();

    if (flags & kPaperListFixed) {
        std::vector<std::string> fixed;
        for (const auto& r : optionForms_)
            if (r.kind == FormRecord::kFixed) fixed.push_back(r.optionName);
        // If the macro cannot be evaluated, every fixed paper is hidden; otherwise only the papers
        // it names are removed.
        if (IsOversizedPaperHidden()) {
            std::vector<std::string> oversized;
            if (!GetOptionMacroEvaluator()->EvaluateMacroForManager(manager_, "@CM_PaperSize_Fixed_CannotOutput",
                                                                    "PaperSize", &oversized)) {
                fixed.clear();
            } else {
                std::vector<std::string> kept;
                for (auto& o : fixed) {
                    bool named = false;
                    for (const auto& x : oversized) named = named || x == o;
                    if (!named) kept.push_back(std::move(o));
                }
                fixed.swap(kept);
            }
        }
        // Unless kPaperListNoMacro is set, RemoveOptionsByMacro may drop more fixed papers under
        // this feature's name.
        if (!(flags & kPaperListNoMacro)) RemoveOptionsByMacro(name_, &fixed);
        listTexts_.insert(listTexts_.end(), fixed.begin(), fixed.end());
    }

    CustomSizeLimits limits;
    bool haveLimits = ReadCustomSizeLimits(manager_, &limits);
    std::string userSize;
    bool showUserSize = manager_ && manager_->GetFeatureValue("pfsst_DisplayUserSize", &userSize) == 0 &&
                        userSize == "On";
    // Custom forms are listed only when all four size limits were read and the form lies within
    // them; both the kind and the emulated flag must match.
    auto addForms = [&](int kind, bool emulated) {
        if (!haveLimits) return;
        for (size_t i = 0; i < customForms_.size(); ++i) {
            const FormRecord& r = customForms_[i];
            if (r.kind == kind && IsEmulatedRecord(i) == emulated && limits.Contains(r.width, r.length))
                listTexts_.push_back(r.optionName);
        }
    };
    // Output order is fixed, shared, local, the SpecifySize option, then emulated shared forms.
    // Shared forms of either flag also need pfsst_DisplayUserSize to be On.
    if ((flags & kPaperListCommon) && showUserSize) addForms(FormRecord::kCommon, false);
    if (flags & kPaperListLocal) addForms(FormRecord::kLocal, false);
    if (flags & kPaperListCustom)
        for (const auto& r : optionForms_)
            if (r.kind == FormRecord::kCustom) listTexts_.push_back(r.optionName);
    if ((flags & kPaperListEmulated) && showUserSize && manager_ && manager_->IsFormDatabaseEmulated())
        addForms(FormRecord::kCommon, true);

    // Pointers are taken only after listTexts_ is complete, because earlier push_back calls could
    // move its strings. Both stay valid until the next GetOptions call.
    listPointers_.clear();
    for (const auto& t : listTexts_) listPointers_.push_back(t.c_str());
    *list = listPointers_.data();
    *count = static_cast<DWORD>(listPointers_.size());
    return 0;
}

// Option records are searched before custom forms. The result points into the cached lists and
// becomes invalid when they are rebuilt.
const FormRecord* CFeature_PaperSize::FindRecordByOption(PCSTR option) {
    if (!option) return nullptr;
    BuildOptionForms();
    for (const auto& r : optionForms_)
        if (r.optionName == option) return &r;
    if (customForms_.empty()) BuildCustomForms();
    for (const auto& r : customForms_)
        if (r.optionName == option) return &r;
    return nullptr;
}

bool CFeature_PaperSize::GetSelectedFormName(const DEVMODEW* devmode, DWORD size, std::u16string* name) {
    if (!manager_) return false;
    // Without a devmode, the wide value is read from the manager; with one, the UTF-8 field is
    // read and converted.
    if (!devmode) return manager_->GetFeatureValueW("SelectedFormName", name) == 0;
    std::string text;
    if (!ReadField(devmode, size, "SelectedFormName", &text)) return false;
    *name = Utf8ToWide(text);
    return true;
}

bool CFeature_PaperSize::IsSelectedFormLocal(const DEVMODEW* devmode, DWORD size) {
    std::string type;
    return ReadField(devmode, size, "SelectedFormType", &type) && type == "Local";
}

const FormRecord* CFeature_PaperSize::FindRecordBySelectedForm(const DEVMODEW* devmode, DWORD size) {
    std::u16string name;
    // An unreadable or empty name matches nothing.
    if (!GetSelectedFormName(devmode, size, &name) || name.empty()) return nullptr;
    bool local = IsSelectedFormLocal(devmode, size);
    // A local selection skips the option records and matches only custom forms with formId 256. A
    // non-local one tries option records first, then custom forms whose formId is not 256.
    if (!local) {
        BuildOptionForms();
        for (const auto& r : optionForms_)
            if (r.formName == name) return &r;
    }
    if (customForms_.empty()) BuildCustomForms();
    for (const auto& r : customForms_)
        if (r.formName == name && (r.formId == kLocalFormCode) == local) return &r;
    return nullptr;
}

bool CFeature_PaperSize::GetDevmodePaperSize(const DEVMODEW* devmode, DWORD size, int* out) {
    return ReadFieldInt(devmode, size, "dmPaperSize", out);
}

bool CFeature_PaperSize::GetDevmodePaperLength(const DEVMODEW* devmode, DWORD size, int* out) {
    return ReadFieldInt(devmode, size, "PaperLength", out);
}

bool CFeature_PaperSize::GetDevmodePaperWidth(const DEVMODEW* devmode, DWORD size, int* out) {
    return ReadFieldInt(devmode, size, "PaperWidth", out);
}

bool CFeature_PaperSize::GetPublicFormName(const DEVMODEW* devmode, DWORD size, std::u16string* out) {
    std::string text;
    if (!ReadField(devmode, size, "dmFormName", &text)) return false;
    *out = Utf8ToWide(text);
    return true;
}

const FormRecord* CFeature_PaperSize::FindRecordByDevmode(const DEVMODEW* devmode, DWORD size) {
    int fields = 0, code = 0;
    // The devmode must set the paper-size bit in DMFields and carry dmPaperSize, or nothing is
    // matched.
    if (!ReadFieldInt(devmode, size, "DMFields", &fields) || !(static_cast<DWORD>(fields) & kFieldPaperSize) ||
        !GetDevmodePaperSize(devmode, size, &code))
        return nullptr;
    int length = 0, width = 0;
    bool haveLength = GetDevmodePaperLength(devmode, size, &length);
    bool haveWidth = GetDevmodePaperWidth(devmode, size, &width);
    // For these codes, a record must also agree on any length and width present, compared at one
    // hundredth of the record size; PaperLength 2970 matches length 297000.
    bool customCode = code == GetDevmodeCustomCode() || code == GetCustomPaperCode();
    auto matches = [&](const FormRecord& r) {
        if (r.formId != code) return false;
        if (!customCode || r.kind == FormRecord::kCustom) return true;
        return (!haveLength || length == r.length / 100) && (!haveWidth || width == r.width / 100);
    };
    // Non-custom option records come first, then custom forms. The first SpecifySize record is
    // tried last, so a stored form with the same code wins over it.
    BuildOptionForms();
    const FormRecord* custom = nullptr;
    for (const auto& r : optionForms_) {
        if (r.kind == FormRecord::kCustom) {
            if (!custom) custom = &r;
            continue;
        }
        if (matches(r)) return &r;
    }
    if (customForms_.empty()) BuildCustomForms();
    for (const auto& r : customForms_)
        if (matches(r)) return &r;
    if (custom && matches(*custom)) return custom;
    return nullptr;
}

HRESULT CFeature_PaperSize::GetPlainDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    // Skips the record lookup: the plug-in base reads the devmode, or the current value when no
    // devmode is given.
    return devmode ? CFeature_PlugIn::DoGetDevmodeValue(devmode, size, value) : CFeature_PlugIn::DoGetValue(value);
}

HRESULT CFeature_PaperSize::DoGetValue(PCSTR* value) { return DoGetDevmodeValue(nullptr, 0, value); }

HRESULT CFeature_PaperSize::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    if (!value || !manager_) return E_FAIL;
    int mode = manager_->GetSettingsMode();
    // Modes 0 and 8 always use the plain value.
    if (mode == 0 || mode == 8) return GetPlainDevmodeValue(devmode, size, value);
    // Without a devmode, the selected form name is tried first in any mode other than 3 and 4, or
    // in any mode once this feature has written the paper.
    if (!devmode && (devmodeWritten_ || (mode != 3 && mode != 4))) {
        if (const FormRecord* r = FindRecordBySelectedForm(nullptr, 0)) {
            *value = KeepValue(r->optionName);
            return 0;
        }
    }
    if (const FormRecord* r = FindRecordByDevmode(devmode, size)) {
        *value = KeepValue(r->optionName);
        return 0;
    }
    return GetPlainDevmodeValue(devmode, size, value);
}

HRESULT CFeature_PaperSize::DoSetValue(PCSTR value, DWORD* result) {
    PRINT_FEATURE_OPTION pair{"PaperSize", value};
    return DoSetDevmodeValues(nullptr, 0, TRUE, &pair, 1, nullptr, result);
}

HRESULT CFeature_PaperSize::DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                               const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                                               DWORD* result) {
    if (!pairs || count == 0 || !manager_) return E_FAIL;
    // Only the first pair's option is looked up; the remaining pairs reach the base class only on
    // the fixed path.
    const FormRecord* found = FindRecordByOption(pairs[0].pszOption);
    if (!found) return E_FAIL;
    FormRecord r = *found;
    static const char* const kTypes[] = {"Fixed", "Common", "Local", "Custom"};
    // The selected form name and type are recorded before the paper is written and stay set if the
    // write fails.
    manager_->SetFeatureValueW("SelectedFormName", r.formName);
    // kTypes maps kinds 0 to 3 to Fixed, Common, Local and Custom; any other kind leaves
    // SelectedFormType unchanged.
    if (r.kind >= 0 && r.kind <= 3) manager_->SetFeatureValue("SelectedFormType", kTypes[r.kind]);

    HRESULT hr = E_FAIL;
    switch (r.kind) {
        case FormRecord::kFixed:
            hr = devmode ? CFeature_PlugIn::DoSetDevmodeValues(devmode, size, resolve, pairs, count, written, result)
                         : CFeature_PlugIn::DoSetValue(pairs[0].pszOption, result);
            break;
        case FormRecord::kCommon: {
            // A shared form is selected by code alone: dmPaperSize takes formId, and the
            // form-name, length and width bits are cleared from DMFields. If DMFields cannot be
            // read, the flags stay as they were.
            hr = WriteField(devmode, size, "dmPaperSize", IntToString(r.formId));
            int fields = 0;
            if (hr == 0 && ReadFieldInt(devmode, size, "DMFields", &fields)) {
                DWORD cleared = static_cast<DWORD>(fields) & ~kFieldsFormNameLengthWidth;
                hr = WriteField(devmode, size, "DMFields", std::to_string(cleared));
            }
            break;
        }
        case FormRecord::kLocal:
            // A local form is written as custom paper of its own size under code 256.
            hr = WriteCustomPaper(devmode, size, r.width, r.length);
            break;
        case FormRecord::kCustom: {
            int32_t width = 0, length = 0;
            if (!GetCustomPageSize(devmode, size, &width, &length)) return E_FAIL;
            // The CustomPageWidth and CustomPageLength values are scaled by 100 before the
            // subclass sets the paper.
            hr = SetCustomPaper(devmode, size, width * 100, length * 100, result);
            break;
        }
        default:
            break;
    }
    if (hr == 0) {
        // Marks that this feature wrote the paper, which makes DoGetDevmodeValue try the selected
        // form name first.
        devmodeWritten_ = 1;
        // written is set here only for non-fixed paper; on the fixed path the base class handles
        // it.
        if (written && r.kind != FormRecord::kFixed) *written = 1;
    }
    return hr;
}

bool CFeature_PaperSize::GetCustomPageSize(const DEVMODEW* devmode, DWORD size, int32_t* width, int32_t* length) {
    int w = 0, l = 0;
    if (!ReadFieldInt(devmode, size, "CustomPageWidth", &w) || !ReadFieldInt(devmode, size, "CustomPageLength", &l))
        return false;
    *width = w;
    *length = l;
    return true;
}

HRESULT CFeature_PaperSize::WriteCustomPaper(DEVMODEW* devmode, DWORD size, int32_t width, int32_t length) {
    // A field that cannot be written fails the write rather than leaving a half-set paper.
    HRESULT hr = WriteField(devmode, size, "dmPaperSize", IntToString(kLocalFormCode));
    // Width 210000 and length 297000 write PaperLength 2970 and PaperWidth 2100.
    if (hr == 0) hr = WriteField(devmode, size, "PaperLength", IntToString(length / 100));
    if (hr == 0) hr = WriteField(devmode, size, "PaperWidth", IntToString(width / 100));
    int fields = 0;
    if (hr == 0 && ReadFieldInt(devmode, size, "DMFields", &fields)) {
        // Sets the paper-size, length and width bits and clears the form-name bit, so the code and
        // size define the paper instead of a form name.
        DWORD updated = (static_cast<DWORD>(fields) | kFieldsPaperSizeLengthWidth) & ~kFieldFormName;
        hr = WriteField(devmode, size, "DMFields", std::to_string(updated));
    }
    return hr;
}

int32_t CFeature_PaperSize::GetCustomPaperCode() { return kLocalFormCode; }

int32_t CFeature_PaperSize::GetDevmodeCustomCode() { throw std::logic_error("not implemented"); }

int32_t CFeature_PaperSize::TenthsToPoints(int32_t value) { return ThousandthMmToPoints(value); }

int32_t CFeature_PaperSize::PointsToTenths(int32_t value) { return PointsToThousandthMm(value); }

bool CFeature_PaperSize::GetPublicPaperDimension(const DEVMODEW* devmode, DWORD size, int32_t* width,
                                                 int32_t* length) {
    int w = 0, l = 0;
    // Both devmode fields must read, and each is scaled by 100, so 2100 becomes 210000.
    if (!GetDevmodePaperWidth(devmode, size, &w) || !GetDevmodePaperLength(devmode, size, &l)) return false;
    *width = w * 100;
    *length = l * 100;
    return true;
}

bool CFeature_PaperSize::ReadCustomSize() {
    if (!manager_) return false;
    // A non-zero init mode takes the CustomPageWidth and CustomPageLength values; otherwise the
    // public width and length of the current settings are used.
    if (manager_->GetInitMode() != 0) {
        int w = 0, l = 0;
        if (manager_->GetFeatureValueInt("CustomPageWidth", &w) != 0 ||
            manager_->GetFeatureValueInt("CustomPageLength", &l) != 0)
            return false;
        customWidth_ = w * 100;
        customLength_ = l * 100;
        return true;
    }
    return GetPublicPaperDimension(nullptr, 0, &customWidth_, &customLength_);
}

// The size is read first because the subclass areas are computed from customWidth_ and
// customLength_.
bool CFeature_PaperSize::IsCustomSizeReady() { return ReadCustomSize() && GetCustomImageable(); }

bool CFeature_PaperSize::GetCustomImageable() { throw std::logic_error("not implemented"); }

// The base versions leave the record's imageable area unchanged and report success.
bool CFeature_PaperSize::GetRecordImageable(FormRecord*) { return true; }

bool CFeature_PaperSize::GetOptionImageable(FormRecord*) { return true; }

bool CFeature_PaperSize::GetNoMarginsImageable(FormRecord*) { return true; }

bool CFeature_PaperSize::GetMarginsImageable(FormRecord*) { return true; }

HRESULT CFeature_PaperSize::GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                               DWORD* size) {
    // Only these keywords are answered from FormRecords; any other keyword goes straight to the
    // plug-in base.
    static const char* const kOwn[] = {"DisplayName", "DisplayNameBase", "PaperDimension", "ImageableArea",
                                       "FormID",      "FormType",        "FormName"};
    bool own = false;
    for (const char* k : kOwn) own = own || Is(keyword, k);
    if (!own) return CFeature_PlugIn::GetOptionAttribute(option, keyword, type, value, size);
    const FormRecord* found = FindRecordByOption(option);
    if (!found) return E_FAIL;
    // Copied because the imageable helpers below rewrite the area, and the cached record must not
    // change.
    FormRecord r = *found;
    bool displayBase = Is(keyword, "DisplayNameBase");
    if (Is(keyword, "DisplayName")) {
        // With an emulated form database, fixed and shared forms show their form name; otherwise
        // DisplayName is answered as the base display name.
        if (manager_ && manager_->IsFormDatabaseEmulated() &&
            (r.kind == FormRecord::kFixed || r.kind == FormRecord::kCommon)) {
            attrText_ = r.formName;
            return paperlink::AnswerWide(attrText_, type, value, size);
        }
        displayBase = true;
    }
    if (displayBase) {
        // Fixed and custom paper use the plug-in's DisplayName, while shared and local forms use
        // their own displayName.
        if (r.kind == FormRecord::kFixed || r.kind == FormRecord::kCustom)
            return CFeature_PlugIn::GetOptionAttribute(option, "DisplayName", type, value, size);
        attrText_ = r.displayName;
        return paperlink::AnswerWide(attrText_, type, value, size);
    }
    bool custom = r.kind == FormRecord::kCustom;
    if (Is(keyword, "PaperDimension")) {
        if (custom) {
            // Custom paper is sized from the current custom size on each call, and the attribute
            // fails if that cannot be read.
            if (!IsCustomSizeReady()) return E_FAIL;
            attrWords_[0] = customWidth_;
            attrWords_[1] = customLength_;
        } else {
            attrWords_[0] = r.width;
            attrWords_[1] = r.length;
        }
        // Two words of type 8 in attrWords_, valid until the next attribute call.
        return AnswerWords(attrWords_, 2, 8, type, value, size);
    }
    if (Is(keyword, "ImageableArea")) {
        if (custom) {
            if (!IsCustomSizeReady()) return E_FAIL;
            std::memcpy(attrWords_, customImageable_, sizeof(attrWords_));
        } else {
            // The base area comes from the option or the record. Margins None and then
            // SpecifyMargins may each overwrite it, so the last one that applies wins.
            if (r.kind == FormRecord::kFixed)
                GetOptionImageable(&r);
            else
                GetRecordImageable(&r);
            GetNoMarginsImageable(&r);
            GetMarginsImageable(&r);
            std::memcpy(attrWords_, r.imageable, sizeof(attrWords_));
        }
        return AnswerWords(attrWords_, 4, 9, type, value, size);
    }
    if (Is(keyword, "FormID")) {
        attrNumber_ = static_cast<DWORD>(r.formId);
        // attrNumber_ holds the value so the returned pointer stays valid after this call returns.
        return AnswerWords(reinterpret_cast<const int32_t*>(&attrNumber_), 1, 4, type, value, size);
    }
    if (Is(keyword, "FormType")) {
        attrNumber_ = static_cast<DWORD>(r.kind);
        return AnswerWords(reinterpret_cast<const int32_t*>(&attrNumber_), 1, 2, type, value, size);
    }
    // FormName is the only own keyword still unhandled at this point.
    attrText_ = r.formName;
    return paperlink::AnswerWide(attrText_, type, value, size);
}

// ---- CFeature_PaperSize_PS -------------------------------------------------------------------

namespace {

// The core option attribute of a paper option of the PostScript core.
HRESULT CoreOptionAttribute(CFeature_PlugIn* feature, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                            DWORD* size) {
    // Model 1 of the container supplies the core attributes; a missing container or model fails.
    CDeviceModel* core = feature->GetContainer() ? feature->GetContainer()->GetModel(1) : nullptr;
    if (!core || !option) return E_FAIL;
    std::string coreOption;
    feature->MapCoreKeyword(option, &coreOption);
    const std::string& coreFeature = feature->GetCoreKeyword();
    // An empty core keyword falls back to the PageSize feature.
    return core->GetOptionAttribute(coreFeature.empty() ? "PageSize" : coreFeature.c_str(), coreOption.c_str(),
                                    keyword, type, value, size);
}

bool CoreWords(CFeature_PlugIn* feature, PCSTR option, PCSTR keyword, DWORD count, int32_t* out) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // Fails unless the answer holds at least count 32-bit words.
    if (CoreOptionAttribute(feature, option, keyword, &type, &value, &size) != 0 || !value || size < count * 4)
        return false;
    std::memcpy(out, value, count * 4);
    return true;
}

}  // namespace

CFeature_PaperSize_PS::CFeature_PaperSize_PS(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                             const char* name, const DxdNodeRef& node)
    : CFeature_PaperSize(manager, container, name, node) {}

HRESULT CFeature_PaperSize_PS::SetCustomPaper(DEVMODEW* devmode, DWORD size, int32_t width, int32_t length,
                                              DWORD* result) {
    CDeviceModel* core = container_ ? container_->GetModel(1) : nullptr;
    if (!core) return E_FAIL;
    // Width 210000 and length 297000 give "595 842 0 0 ShortEdge".
    std::string text = IntToString(TenthsToPoints(width)) + " " + IntToString(TenthsToPoints(length)) + " 0 0 ShortEdge";
    // PageSize and its custom size text are set together in one SetOptions call on the core model.
    PRINT_FEATURE_OPTION pairs[2] = {{"PageSize", "CustomPageSize"}, {"%CustomPageSize", text.c_str()}};
    DWORD written = 0;
    return core->SetOptions(devmode, size, TRUE, pairs, 2, &written, result);
}

bool CFeature_PaperSize_PS::GetOptionPaperDimension(PCSTR option, int32_t* width, int32_t* length) {
    int32_t words[2];
    if (!CoreWords(this, option, "PaperDimension", 2, words)) return false;
    *width = words[0];
    *length = words[1];
    return true;
}

bool CFeature_PaperSize_PS::GetOptionFormName(PCSTR option, std::u16string* name) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    if (CoreOptionAttribute(this, option, "DisplayName", &type, &value, &size) != 0 || !value) return false;
    if (type == 6)
        *name = paperlink::WideOfAnswer(value, size);
    else if (type == 5)
        *name = Utf8ToWide(reinterpret_cast<const char*>(value));
    else
        return false;
    return true;
}

DWORD CFeature_PaperSize_PS::FindFormIndex(PCSTR option, const FORM_INFO_1W* forms, DWORD count) {
    std::u16string name;
    // Matches by display name only and takes the first form in enumeration order; *dmPaperSize: is
    // not consulted.
    if (!GetOptionFormName(option, &name)) return count;
    for (DWORD i = 0; i < count; ++i)
        if (forms[i].pName && name == forms[i].pName) return i;
    return count;
}

bool CFeature_PaperSize_PS::GetHWMargins(int32_t out[4]) { return CoreWords(this, "SpecifySize", "HWMargins", 4, out); }

bool CFeature_PaperSize_PS::GetCustomImageable() {
    int32_t m[4];
    if (!GetHWMargins(m)) return false;
    customImageable_[0] = m[0];
    // Margin 0 serves both sides and margin 3 both top and bottom. Margins 1000, -, -, 2000 on
    // 210000 by 297000 give 1000, 295000, 209000, 2000.
    customImageable_[1] = customLength_ - m[3];
    customImageable_[2] = customWidth_ - m[0];
    customImageable_[3] = m[3];
    return true;
}

bool CFeature_PaperSize_PS::GetRecordImageable(FormRecord* record) {
    int32_t m[4];
    if (!record || !GetHWMargins(m)) return false;
    // Uses the same margin pattern as GetCustomImageable, applied to the record's own size.
    record->SetImageableArea(m[0], record->length - m[3], record->width - m[0], m[3]);
    return true;
}

bool CFeature_PaperSize_PS::GetOptionImageable(FormRecord* record) {
    int32_t area[4];
    if (!record || !CoreWords(this, record->optionName.c_str(), "ImageableArea", 4, area)) return false;
    record->SetImageableArea(area[0], area[1], area[2], area[3]);
    return true;
}

// The code FindRecordByDevmode treats as custom paper, also given to the SpecifySize record as its
// formId.
int32_t CFeature_PaperSize_PS::GetDevmodeCustomCode() { return 0x7FFF; }

// ---- CFeature_PaperSize_Uni ------------------------------------------------------------------

CFeature_PaperSize_Uni::CFeature_PaperSize_Uni(CDeviceModelMgr* manager, CDeviceModelContainer* container,
                                               const char* name, const DxdNodeRef& node)
    : CFeature_PaperSize(manager, container, name, node) {}

uint32_t CFeature_PaperSize_Uni::GetMasterUnits() {
    // Parsed once and cached; "PAIR(600, 600)" gives 600.
    if (masterUnits_ == 0) {
        std::string text;
        int a = 0, b = 0;
        // Fewer than 100 units per inch would make the conversion divide by zero.
        if (manager_ && manager_->GetGlobalAttribute("*MasterUnits:", &text) == 0 &&
            ParsePair(text.c_str(), &a, &b) && a >= 100)
            masterUnits_ = static_cast<uint32_t>(a);
        else
            masterUnits_ = kDefaultMasterUnits;
    }
    return masterUnits_;
}

int32_t CFeature_PaperSize_Uni::MasterToThousandthMm(int32_t value) {
    // With 600 units, perHundred is 6, and 600 units convert to 600 * 254 / 6 = 25400.
    int64_t perHundred = GetMasterUnits() / 100;
    return static_cast<int32_t>(static_cast<int64_t>(value) * 254 / perHundred);
}

HRESULT CFeature_PaperSize_Uni::SetCustomPaper(DEVMODEW* devmode, DWORD size, int32_t width, int32_t length,
                                               DWORD*) {
    // Custom paper is written into the devmode fields, as for local forms, under code 256.
    return WriteCustomPaper(devmode, size, width, length);
}

namespace {

bool OptionText(CFeature_PlugIn* feature, PCSTR option, PCSTR keyword, std::string* out) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // Calls the plug-in base directly, bypassing this class's override, and accepts only narrow
    // text.
    if (feature->CFeature_PlugIn::GetOptionAttribute(option, keyword, &type, &value, &size) != 0 || !value ||
        type != 5)
        return false;
    *out = reinterpret_cast<const char*>(value);
    return true;
}

}  // namespace

bool CFeature_PaperSize_Uni::GetOptionPaperDimension(PCSTR option, int32_t* width, int32_t* length) {
    std::string text;
    int w = 0, l = 0;
    // Both values of the pair are converted from master units; 600 by 600 at 600 units gives 25400
    // by 25400.
    if (!OptionText(this, option, "*PageDimensions:", &text) || !ParsePair(text.c_str(), &w, &l)) return false;
    *width = MasterToThousandthMm(w);
    *length = MasterToThousandthMm(l);
    return true;
}

bool CFeature_PaperSize_Uni::GetOptionFormName(PCSTR option, std::u16string* name) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    if (CFeature_PlugIn::GetOptionAttribute(option, "*rcRegisterNameID:", &type, &value, &size) != 0 || !value)
        return false;
    // A wide answer is used as it is; an empty name fails.
    if (type == 6) {
        *name = paperlink::WideOfAnswer(value, size);
        return !name->empty();
    }
    if (type != 5) return false;
    // A resource number names the string; any other text is the form name itself.
    const char* text = reinterpret_cast<const char*>(value);
    uint32_t id = 0;
    *name = ParseUnsignedDecimal(text, &id) ? LoadResourceString(id) : Utf8ToWide(text);
    return !name->empty();
}

HRESULT CFeature_PaperSize_Uni::GetPlainDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    HRESULT hr = CFeature_PaperSize::GetPlainDevmodeValue(devmode, size, value);
    int code = 0;
    // Code 256 in dmPaperSize always reports SpecifySize with status 0, even when the base lookup
    // failed.
    if (value && GetDevmodePaperSize(devmode, size, &code) && code == kLocalFormCode) {
        *value = "SpecifySize";
        return 0;
    }
    return hr;
}

bool CFeature_PaperSize_Uni::GetCustomSizeAttribute(PCSTR keyword, int32_t* out) {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    int n = 0;
    // A number given as a word or as text is converted from master units.
    if (CFeature_PlugIn::GetOptionAttribute("SpecifySize", keyword, &type, &value, &size) != 0 ||
        !AnswerNumber(type, value, size, &n))
        return false;
    *out = MasterToThousandthMm(n);
    return true;
}

bool CFeature_PaperSize_Uni::GetCustPrintableOriginX(int32_t* out) {
    return GetCustomSizeAttribute("*CustPrintableOriginX:", out);
}

bool CFeature_PaperSize_Uni::GetCustPrintableOriginY(int32_t* out) {
    return GetCustomSizeAttribute("*CustPrintableOriginY:", out);
}

bool CFeature_PaperSize_Uni::GetMaxPrintableWidth(int32_t* out) {
    return GetCustomSizeAttribute("*MaxPrintableWidth:", out);
}

bool CFeature_PaperSize_Uni::CustomAreaFor(int32_t width, int32_t length, int32_t out[4]) {
    int32_t x0 = 0, y0 = 0, wmax = 0;
    // A missing origin attribute leaves that origin at 0.
    GetCustPrintableOriginX(&x0);
    GetCustPrintableOriginY(&y0);
    // When the maximum printable width is narrower than the span between the origins, the area is
    // centred. Width 300000, wmax 280000 and x0 5000 give x0 = 10000.
    if (GetMaxPrintableWidth(&wmax) && wmax < width - 2 * x0) x0 = (width - wmax) / 2;
    out[0] = x0;
    out[1] = length - y0;
    out[2] = width - x0;
    out[3] = y0;
    return true;
}

bool CFeature_PaperSize_Uni::GetCustomImageable() { return CustomAreaFor(customWidth_, customLength_, customImageable_); }

bool CFeature_PaperSize_Uni::GetRecordImageable(FormRecord* record) {
    return record && CustomAreaFor(record->width, record->length, record->imageable);
}

bool CFeature_PaperSize_Uni::GetOptionImageable(FormRecord* record) {
    if (!record) return false;
    std::string origin, area;
    int x = 0, y = 0, w = 0, h = 0;
    if (!OptionText(this, record->optionName.c_str(), "*PrintableOrigin:", &origin) ||
        !OptionText(this, record->optionName.c_str(), "*PrintableArea:", &area) ||
        !ParsePair(origin.c_str(), &x, &y) || !ParsePair(area.c_str(), &w, &h))
        return false;
    int32_t mx = MasterToThousandthMm(x), my = MasterToThousandthMm(y);
    // Origin (x, y) and area (w, h) give x, y + h, x + w, y after conversion.
    record->SetImageableArea(mx, my + MasterToThousandthMm(h), mx + MasterToThousandthMm(w), my);
    return true;
}

bool CFeature_PaperSize_Uni::GetNoMarginsImageable(FormRecord* record) {
    std::string margins;
    // Margins None replaces the area with the whole sheet.
    if (record && manager_ && manager_->GetFeatureValue("Margins", &margins) == 0 && margins == "None")
        record->SetImageableArea(0, record->length, record->width, 0);
    return true;
}

void CFeature_PaperSize_Uni::GetMarginsEntryName(const FormRecord& record, std::string* out) {
    *out = "Margins";
    std::string on;
    // Per-paper entries are checked only when SpecifyMarginsPaperSize is On; otherwise the shared
    // Margins entry is used.
    if (!manager_ || manager_->GetFeatureValue("SpecifyMarginsPaperSize", &on) != 0 || on != "On") return;
    // Scans MarginsEntry1 to MarginsEntry99 and takes the first whose _PaperSize equals the
    // record's option.
    for (int i = 1; i <= 99; ++i) {
        std::string entry = "MarginsEntry" + std::to_string(i), paper;
        if (manager_->GetFeatureValue(entry + "_PaperSize", &paper) == 0 && paper == record.optionName) {
            *out = entry;
            return;
        }
    }
}

bool CFeature_PaperSize_Uni::GetMarginsImageable(FormRecord* record) {
    std::string on;
    if (!record || !manager_ || manager_->GetFeatureValue("SpecifyMargins", &on) != 0 || on != "On") return true;
    std::string entry;
    GetMarginsEntryName(*record, &entry);
    int left = 0, right = 0, top = 0, bottom = 0;
    // A side that cannot be read stays 0. Values scale by 100, so left 5 puts the left edge at
    // 500.
    manager_->GetFeatureValueInt(entry + "_Left", &left);
    manager_->GetFeatureValueInt(entry + "_Right", &right);
    manager_->GetFeatureValueInt(entry + "_Top", &top);
    manager_->GetFeatureValueInt(entry + "_Bottom", &bottom);
    // The order matches the other areas: left, length - top, width - right, bottom.
    record->SetImageableArea(left * 100, record->length - top * 100, record->width - right * 100, bottom * 100);
    return true;
}

// Uni custom paper shares code 256 with local forms.
int32_t CFeature_PaperSize_Uni::GetDevmodeCustomCode() { return GetCustomPaperCode(); }

}  // namespace Kwpf
