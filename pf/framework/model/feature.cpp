/*
 * Features wrap one named setting of the device models held by a container and route each query to
 * those models. CFeature reads and writes values by asking models 0, 1 and 2 in turn and taking
 * the first that answers 0. It reads attributes from its owning model, and its constructor loads a
 * customization that can pin the value to a customized default. Option lists are filtered by the
 * process-wide option macro evaluator and cached on the feature. CFeature_PlugIn reads through a
 * feature node of model 0; when that node names a core keyword, its own options are mapped to that
 * keyword's options on model 1.
 */
#include "model/feature.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "model/devicemodel.h"
#include "model/devicemodelmgr.h"
#include "util/protect.h"

namespace Kwpf {

namespace {

CNoOptionMacroEvaluator gNoEvaluator;
// Holds the evaluator set by SetOptionMacroEvaluator. Null means the built-in evaluator, which
// never applies.
std::atomic<IOptionMacroEvaluator*> gEvaluator{nullptr};

// A null a never matches.
bool Equals(PCSTR a, const char* b) { return a && std::strcmp(a, b) == 0; }

// A narrow-text answer as a string; false when the value is not text.
bool AnswerText(DWORD type, PBYTE value, std::string* out) {
    if (!value || type != 5) return false;
    out->assign(reinterpret_cast<const char*>(value));
    return true;
}

}  // namespace

bool CNoOptionMacroEvaluator::EvaluateMacroForManager(CDeviceModelMgr*, const std::string&, const std::string&,
                                                      std::vector<std::string>*) {
    return false;
}

// Only the pointer is stored, so the evaluator must stay alive while it is set. Passing null
// restores the built-in evaluator, which never filters.
void SetOptionMacroEvaluator(IOptionMacroEvaluator* evaluator) { gEvaluator = evaluator; }

IOptionMacroEvaluator* GetOptionMacroEvaluator() {
    IOptionMacroEvaluator* e = gEvaluator.load();
    return e ? e : &gNoEvaluator;
}

// ---- CFeature -----------------------------------------------------------------------------

CFeature::CFeature(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name, DWORD owningModel,
                   bool needOptionUpdate)
    : container_(container),
      name_(name ? name : ""),
      owningModel_(owningModel),
      manager_(manager),
      needOptionUpdate_(needOptionUpdate ? 1 : 0),
      noneText_("None") {
    // This runs inside the base constructor, so the virtual attribute path reaches
    // CFeature::DoGetAttribute even for derived features and reads from the owning model by name.
    LoadCustomization();
}

CFeature::~CFeature() = default;

void CFeature::LoadCustomization() {
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    // A nonzero answer, or a value that is not narrow text, leaves the customization empty.
    if (GetAttribute("*CustomizeFlag:", &type, &value, &size) != 0) return;
    std::string flag;
    if (!AnswerText(type, value, &flag)) return;
    customize_.flagText = flag;
    customize_.state.Parse(flag);
    // The customized default is read only when the parsed flag reports one.
    if (!customize_.state.HasCustomizedDefault()) return;

    type = 0, size = 0, value = nullptr;
    if (GetAttribute("*CustomizedDefault:", &type, &value, &size) != 0 || !value) return;
    customize_.type = static_cast<int32_t>(type);
    customize_.size = size;
    std::string text;
    // Text stops at its terminator. Other types are copied by their reported size, embedded zeros
    // included.
    if (type == 5) {
        text.assign(reinterpret_cast<const char*>(value));
    } else {
        text.assign(reinterpret_cast<const char*>(value), size);
    }
    PBYTE security = nullptr;
    if (DoGetAttributePair("*Security:", &security) == 0 && security &&
        std::strcmp(reinterpret_cast<const char*>(security), "Encrypt") == 0) {
        text = DecodeProtectedString(text);
        // The decoded text is what is handed out, so its size is what callers may read.
        if (type == 5) customize_.size = static_cast<uint32_t>(text.size() + 1);
    }
    // GetAttribute later hands out pointers into this string, together with the stored type and
    // size.
    customize_.customizedDefault = text;
}

bool CFeature::IsCustomizedDriver() const { return manager_ && manager_->IsCustomizedDriver(); }

bool CFeature::EvaluateOptionMacro(const std::string& feature, std::vector<std::string>* allowed) {
    // The macro name is the feature name with "@CM_" in front. A false result means the macro does
    // not apply and the options stay unfiltered.
    return GetOptionMacroEvaluator()->EvaluateMacroForManager(manager_, "@CM_" + feature, "", allowed);
}

HRESULT CFeature::GetOptions(PCSTR** list, DWORD* count, DWORD) {
    if (!list || !count) return E_FAIL;
    // The cache is filled on first use. An empty filtered list is not kept, so enumeration and
    // filtering run again on each call.
    if (optionCache_.empty()) {
        PCSTR* raw = nullptr;
        DWORD rawCount = 0;
        if (DoEnumOptions(&raw, &rawCount) != 0) return E_FAIL;
        if (FilterOptionsByMacro(raw, rawCount, &optionCache_) != 0) return E_FAIL;
    }
    *list = optionCache_.data();
    *count = static_cast<DWORD>(optionCache_.size());
    return 0;
}

HRESULT CFeature::GetData(void* buffer, DWORD* size) { return DoGetData(buffer, size); }

HRESULT CFeature::GetValue(PCSTR* value) {
    HRESULT hr = DoGetValue(value);
    // A pinned feature answers its customized default whatever the models hold, and any success
    // code becomes 0.
    if (hr >= 0 && IsNotChangeable() && value) {
        *value = customize_.customizedDefault.c_str();
        hr = 0;
    }
    return hr;
}

HRESULT CFeature::GetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    HRESULT hr = DoGetDevmodeValue(devmode, size, value);
    if (hr >= 0 && IsNotChangeable() && value) {
        *value = customize_.customizedDefault.c_str();
        hr = 0;
    }
    return hr;
}

HRESULT CFeature::SetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                                   DWORD count, DWORD* written, DWORD* result) {
    // Only the first pair is checked. A pinned feature rejects a different option by returning 1
    // and writes nothing. A null option compares as empty text.
    if (IsNotChangeable() && pairs && count > 0) {
        PCSTR option = pairs[0].pszOption ? pairs[0].pszOption : "";
        if (customize_.customizedDefault != option) return 1;
    }
    return DoSetDevmodeValues(devmode, size, resolve, pairs, count, written, result);
}

HRESULT CFeature::SetData(const void* data, DWORD size) {
    if (IsNotChangeable()) return E_FAIL;
    return DoSetData(data, size);
}

HRESULT CFeature::SetValue(PCSTR value, DWORD* result) {
    if (!value) return E_FAIL;
    // A pinned feature accepts only its customized default, and that value still goes through
    // DoSetValue.
    if (IsNotChangeable() && customize_.customizedDefault != value) return 1;
    return DoSetValue(value, result);
}

HRESULT CFeature::GetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (!keyword || !type || !value || !size) return E_FAIL;
    // When there is a customized default, DefaultOption is answered from it, with the type and
    // size stored at load time.
    if (Equals(keyword, "DefaultOption") && customize_.state.HasCustomizedDefault()) {
        *type = static_cast<DWORD>(customize_.type);
        *value = reinterpret_cast<PBYTE>(const_cast<char*>(customize_.customizedDefault.c_str()));
        *size = customize_.size;
        return 0;
    }
    bool flag = Equals(keyword, "*CustomizeFlag:");
    // The flag comes from the parsed customization. A driver that is not customized answers "None"
    // without asking the model.
    if (flag) {
        const std::string* text = nullptr;
        if (customize_.state.IsParsed())
            text = &customize_.flagText;
        else if (!IsCustomizedDriver())
            text = &noneText_;
        if (text) {
            *type = 5;
            *value = reinterpret_cast<PBYTE>(const_cast<char*>(text->c_str()));
            *size = static_cast<DWORD>(text->size() + 1);
            return 0;
        }
    }
    // *FactoryDefault: asks the model for DefaultOption directly, so it gets the model's default
    // even where DefaultOption itself is answered from the customization.
    PCSTR asked = Equals(keyword, "*FactoryDefault:") ? "DefaultOption" : keyword;
    HRESULT hr = DoGetAttribute(asked, type, value, size);
    if (hr == 0) return 0;
    // A flag the model lacks still reads as "None".
    if (flag) {
        *type = 5;
        *value = reinterpret_cast<PBYTE>(const_cast<char*>(noneText_.c_str()));
        *size = static_cast<DWORD>(noneText_.size() + 1);
        return 0;
    }
    // When the model has no *CustomizedDefault:, its DefaultOption is returned instead.
    if (Equals(keyword, "*CustomizedDefault:")) return DoGetAttribute("DefaultOption", type, value, size);
    return hr;
}

HRESULT CFeature::GetEntry(PCSTR, CDDAttribute*) { return E_FAIL; }

HRESULT CFeature::GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    CDeviceModel* model = container_ ? container_->GetModel(static_cast<int>(owningModel_)) : nullptr;
    if (!model) return E_FAIL;
    return model->GetOptionAttribute(name_, option, keyword, type, value, size);
}

HRESULT CFeature::GetOptionEntry(PCSTR, PCSTR, CDDAttribute*) { return E_FAIL; }

int CFeature::GetScope() { return 0; }

int CFeature::GetInputType() { return 11; }

PCSTR CFeature::GetName() { return name_; }

HRESULT CFeature::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    // NeedOptionUpdate is answered from the feature itself, never from a model.
    if (Equals(keyword, "NeedOptionUpdate")) return GetNeedOptionUpdate(type, value, size);
    CDeviceModel* model = container_ ? container_->GetModel(static_cast<int>(owningModel_)) : nullptr;
    if (!model) return E_FAIL;
    return model->GetFeatureAttribute(name_, keyword, type, value, size);
}

HRESULT CFeature::DoGetData(void*, DWORD*) { return E_FAIL; }

// Models are asked in the order 0, 1, 2. Only an answer of exactly 0 ends the loop. Otherwise the
// last model's result is returned, or E_FAIL when no model exists.
HRESULT CFeature::DoGetValue(PCSTR* value) {
    HRESULT hr = E_FAIL;
    for (int i = 0; i < 3; ++i) {
        CDeviceModel* model = container_ ? container_->GetModel(i) : nullptr;
        if (!model) continue;
        hr = model->GetOption(name_, value);
        if (hr == 0) return 0;
    }
    return hr;
}

// Uses the same first-answer-wins order as DoGetValue.
HRESULT CFeature::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    HRESULT hr = E_FAIL;
    for (int i = 0; i < 3; ++i) {
        CDeviceModel* model = container_ ? container_->GetModel(i) : nullptr;
        if (!model) continue;
        hr = model->GetDevmodeOption(devmode, size, name_, value);
        if (hr == 0) return 0;
    }
    return hr;
}

// The whole pair list goes to each model in the order 0, 1, 2 until one answers 0.
HRESULT CFeature::DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                                     DWORD count, DWORD* written, DWORD* result) {
    HRESULT hr = E_FAIL;
    for (int i = 0; i < 3; ++i) {
        CDeviceModel* model = container_ ? container_->GetModel(i) : nullptr;
        if (!model) continue;
        hr = model->SetOptions(devmode, size, resolve, pairs, count, written, result);
        if (hr == 0) return 0;
    }
    return hr;
}

HRESULT CFeature::DoSetData(const void*, DWORD) { return E_FAIL; }

HRESULT CFeature::DoSetValue(PCSTR value, DWORD* result) {
    // The feature's own name is paired with the value, and each model is tried in turn.
    PRINT_FEATURE_OPTION pair{name_, value};
    HRESULT hr = E_FAIL;
    for (int i = 0; i < 3; ++i) {
        CDeviceModel* model = container_ ? container_->GetModel(i) : nullptr;
        if (!model) continue;
        hr = model->SetOption(&pair, result);
        if (hr == 0) return 0;
    }
    return hr;
}

// Points at the stored flag byte, with type 1 and size 1.
HRESULT CFeature::GetNeedOptionUpdate(DWORD* type, PBYTE* value, DWORD* size) {
    if (!type || !value || !size) return E_FAIL;
    *type = 1;
    *value = &needOptionUpdate_;
    *size = 1;
    return 0;
}

// Type and size are discarded; callers read the value as text.
HRESULT CFeature::DoGetAttributePair(PCSTR keyword, PBYTE* value) {
    DWORD type = 0, size = 0;
    return DoGetAttribute(keyword, &type, value, &size);
}

HRESULT CFeature::DoEnumOptions(PCSTR** list, DWORD* count) {
    CDeviceModel* model = container_ ? container_->GetModel(static_cast<int>(owningModel_)) : nullptr;
    if (!model) return E_FAIL;
    return model->EnumOptions(name_, list, count);
}

// Keeps the original order of options. Example: options {A, B, C} with allowed {C, A} become {A,
// C}. When the macro does not apply, options are left unchanged. Always returns 0.
HRESULT CFeature::RemoveOptionsByMacro(const std::string& feature, std::vector<std::string>* options) {
    std::vector<std::string> allowed;
    if (!options || !EvaluateOptionMacro(feature, &allowed)) return 0;
    std::vector<std::string> kept;
    for (auto& option : *options)
        for (const auto& a : allowed)
            if (option == a) {
                kept.push_back(std::move(option));
                break;
            }
    options->swap(kept);
    return 0;
}

HRESULT CFeature::FilterOptionsByMacro(PCSTR* list, DWORD count, std::vector<PCSTR>* out) {
    if (!out) return E_FAIL;
    out->clear();
    // A null list is treated as empty.
    if (!list) count = 0;
    std::vector<std::string> allowed;
    bool applies = EvaluateOptionMacro(name_, &allowed);
    for (DWORD i = 0; i < count; ++i) {
        if (!list[i]) continue;
        // When the macro does not apply, every non-null option passes.
        if (!applies) {
            out->push_back(list[i]);
            continue;
        }
        for (const auto& a : allowed)
            if (a == list[i]) {
                out->push_back(list[i]);
                break;
            }
    }
    return 0;
}

bool CFeature::IsDmFieldSet(const DEVMODEW* devmode, DWORD size, DWORD mask) {
    CDeviceModel* model = container_ ? container_->GetModel(2) : nullptr;
    PCSTR text = nullptr;
    // DMFields is read from model 2 as decimal text. A missing model or a failed read gives false.
    if (!model || model->GetDevmodeOption(devmode, size, "DMFields", &text) != 0 || !text) return false;
    // Example: text "12" with mask 4 gives true. Text that is not a number parses to 0 and gives
    // false. The number is cut to 32 bits before masking.
    long long number = std::strtoll(text, nullptr, 10);
    return (static_cast<uint32_t>(number) & mask) != 0;
}

// ---- CFeature_PlugIn ----------------------------------------------------------------------

CFeature_PlugIn::CFeature_PlugIn(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                 const DxdNodeRef& featureNode, bool needOptionUpdate)
    : CFeature(manager, container, name, 0, needOptionUpdate), featureNode_(featureNode) {
    // The core keyword is read from the feature node's keyword map. The option map is built only
    // when a keyword is found, so an empty coreKeyword_ means an unmapped feature.
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    if (!model0) return;
    DWORD type = 0, size = 0;
    PBYTE value = nullptr;
    if (model0->GetFeatureAttributeByNode(&featureNode_, KeywordMapName(), &type, &value, &size) == 0)
        AnswerText(type, value, &coreKeyword_);
    if (!coreKeyword_.empty()) InitKeywordMap(container_);
}

CFeature_PlugIn::~CFeature_PlugIn() = default;

const char* CFeature_PlugIn::KeywordMapName() const {
    // A Unidrv container uses the GPD map keyword; any other container, or none, uses the PPD one.
    return container_ && container_->IsUnidrv() ? "*GPDKeywordMap:" : "*PPDKeywordMap:";
}

void CFeature_PlugIn::InitKeywordMap(CDeviceModelContainer* container) {
    CDeviceModel* model0 = container ? container->GetModel(0) : nullptr;
    if (!model0) return;
    PCSTR* options = nullptr;
    DWORD count = 0;
    if (model0->EnumOptionsByNode(&featureNode_, &options, &count) != 0 || !options) return;
    for (DWORD i = 0; i < count; ++i) {
        if (!options[i]) continue;
        DWORD type = 0, size = 0;
        PBYTE value = nullptr;
        // Options whose map value is missing or is not text are not entered, so MapCoreKeyword
        // passes them through unchanged.
        std::string core;
        if (model0->GetOptionAttributeByNode(&featureNode_, options[i], KeywordMapName(), &type, &value, &size) == 0 &&
            AnswerText(type, value, &core))
            optionMap_.emplace(options[i], core);
    }
}

// When no mapping exists, core receives own unchanged. Callers ignore the false and use that value
// as it is.
bool CFeature_PlugIn::MapCoreKeyword(const std::string& own, std::string* core) {
    if (!core) return false;
    *core = own;
    auto it = optionMap_.find(own);
    if (it == optionMap_.end()) return false;
    *core = it->second;
    return true;
}

const std::string& CFeature_PlugIn::GetCoreKeyword() { return coreKeyword_; }

PCSTR CFeature_PlugIn::MapBackToOwn(PCSTR coreOption) {
    if (!coreOption) return coreOption;
    // The reverse lookup is a linear scan. When several own options map to one core option, the
    // first in optionMap_'s iteration order wins. An unmatched core option is returned as it is.
    for (const auto& [own, core] : optionMap_)
        if (core == coreOption) return own.c_str();
    return coreOption;
}

HRESULT CFeature_PlugIn::DoGetValue(PCSTR* value) {
    // A mapped feature reads the core keyword from model 1 and translates the answer back to its
    // own option.
    if (coreKeyword_.empty()) return CFeature::DoGetValue(value);
    CDeviceModel* model1 = container_ ? container_->GetModel(1) : nullptr;
    if (!model1) return E_FAIL;
    HRESULT hr = model1->GetOption(coreKeyword_.c_str(), value);
    if (hr == 0 && value) *value = MapBackToOwn(*value);
    return hr;
}

HRESULT CFeature_PlugIn::DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) {
    if (coreKeyword_.empty()) return CFeature::DoGetDevmodeValue(devmode, size, value);
    CDeviceModel* model1 = container_ ? container_->GetModel(1) : nullptr;
    if (!model1) return E_FAIL;
    HRESULT hr = model1->GetDevmodeOption(devmode, size, coreKeyword_.c_str(), value);
    if (hr == 0 && value) *value = MapBackToOwn(*value);
    return hr;
}

HRESULT CFeature_PlugIn::DoSetValue(PCSTR value, DWORD* result) {
    bool mapped = !coreKeyword_.empty();
    HRESULT hr = E_FAIL;
    CDeviceModel* model1 = container_ ? container_->GetModel(1) : nullptr;
    // A mapped feature writes the translated option under the core keyword to model 1.
    if (mapped && model1 && value) {
        std::string core;
        MapCoreKeyword(value, &core);
        PRINT_FEATURE_OPTION pair{coreKeyword_.c_str(), core.c_str()};
        hr = model1->SetOption(&pair, result);
    }
    bool unidrv = container_ && container_->IsUnidrv();
    // Outside Unidrv, a mapped feature returns model 1's result alone: E_FAIL if model 1 or the
    // value is missing. Under Unidrv, a failure there falls back to writing the feature's own name
    // through every model.
    if (mapped && !unidrv) return hr;
    if (mapped && hr == 0) return 0;
    return CFeature::DoSetValue(value, result);
}

HRESULT CFeature_PlugIn::DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                            const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                                            DWORD* result) {
    bool mapped = !coreKeyword_.empty();
    HRESULT hr = E_FAIL;
    CDeviceModel* model1 = container_ ? container_->GetModel(1) : nullptr;
    // Only the first pair is translated, and it is forwarded as a single pair.
    if (mapped && model1 && pairs && count > 0 && pairs[0].pszOption) {
        std::string core;
        MapCoreKeyword(pairs[0].pszOption, &core);
        PRINT_FEATURE_OPTION pair{coreKeyword_.c_str(), core.c_str()};
        hr = model1->SetOptions(devmode, size, resolve, &pair, 1, written, result);
    }
    bool unidrv = container_ && container_->IsUnidrv();
    if (mapped && !unidrv) return hr;
    if (mapped && hr == 0) return 0;
    return CFeature::DoSetDevmodeValues(devmode, size, resolve, pairs, count, written, result);
}

HRESULT CFeature_PlugIn::DoGetData(void* buffer, DWORD* size) {
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    if (!model0) return E_FAIL;
    return model0->GetFeatureData(name_, buffer, size);
}

HRESULT CFeature_PlugIn::DoSetData(const void* data, DWORD size) {
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    if (!model0) return E_FAIL;
    return model0->SetFeatureData(name_, data, size);
}

HRESULT CFeature_PlugIn::DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    if (Equals(keyword, "NeedOptionUpdate")) return GetNeedOptionUpdate(type, value, size);
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    if (!model0) return E_FAIL;
    HRESULT hr = model0->GetFeatureAttributeByNode(&featureNode_, keyword, type, value, size);
    // A mapped feature without a display name of its own shows the core feature's.
    if (hr == 0 && !coreKeyword_.empty() && Equals(keyword, "DisplayName") && type && value && size && *type == 6 &&
        *value && std::u16string(reinterpret_cast<const char16_t*>(*value)) == u"unknown") {
        CDeviceModel* model1 = container_->GetModel(1);
        DWORD coreType = 0, coreSize = 0;
        PBYTE coreValue = nullptr;
        if (model1 && model1->GetFeatureAttribute(coreKeyword_.c_str(), keyword, &coreType, &coreValue, &coreSize) == 0 &&
            coreValue) {
            *type = coreType;
            *value = coreValue;
            *size = coreSize;
        }
    }
    return hr;
}

HRESULT CFeature_PlugIn::GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) {
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    HRESULT hr = model0 ? model0->GetOptionAttributeByNode(&featureNode_, option, keyword, type, value, size) : E_FAIL;
    // The node's attributes come first. A mapped feature then asks model 1 for the translated
    // option under the core keyword.
    if (hr == 0 || coreKeyword_.empty() || !option) return hr;
    CDeviceModel* model1 = container_ ? container_->GetModel(1) : nullptr;
    if (!model1) return hr;
    std::string core;
    MapCoreKeyword(option, &core);
    return model1->GetOptionAttribute(coreKeyword_.c_str(), core.c_str(), keyword, type, value, size);
}

int CFeature_PlugIn::GetScope() {
    PBYTE value = nullptr;
    // A missing *Featuretype: gives scope 1, and PRINTER_PROPERTY gives 2.
    if (DoGetAttributePair("*Featuretype:", &value) != 0 || !value) return 1;
    return std::strcmp(reinterpret_cast<const char*>(value), "PRINTER_PROPERTY") == 0 ? 2 : 1;
}

int CFeature_PlugIn::GetInputType() {
    PBYTE value = nullptr;
    // Integer gives 2, Text gives 7, and any other input type gives 6. With no input type, a
    // feature that has an *Action: gives 8.
    if (DoGetAttributePair("*InputType:", &value) == 0 && value) {
        const char* text = reinterpret_cast<const char*>(value);
        if (std::strcmp(text, "Integer") == 0) return 2;
        if (std::strcmp(text, "Text") == 0) return 7;
        return 6;
    }
    PBYTE action = nullptr;
    if (DoGetAttributePair("*Action:", &action) == 0 && action) return 8;
    return 6;
}

HRESULT CFeature_PlugIn::GetEntry(PCSTR keyword, CDDAttribute* entry) {
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    if (!model0) return E_FAIL;
    return model0->GetEntryByNode(&featureNode_, keyword, entry);
}

HRESULT CFeature_PlugIn::GetOptionEntry(PCSTR option, PCSTR keyword, CDDAttribute* entry) {
    CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
    if (!model0) return E_FAIL;
    return model0->GetOptionEntryByNode(&featureNode_, option, keyword, entry);
}

HRESULT CFeature_PlugIn::DoEnumOptions(PCSTR** list, DWORD* count) {
    // coreKeyword_ is fixed in the constructor, so only one of the two paths ever fills
    // ownOptionCache_.
    return coreKeyword_.empty() ? EnumOwnOptions(list, count) : EnumMappedOptions(list, count);
}

HRESULT CFeature_PlugIn::EnumOwnOptions(PCSTR** list, DWORD* count) {
    if (!list || !count) return E_FAIL;
    // Filled once from model 0's node, with null entries skipped. An empty result is looked up
    // again on the next call.
    if (ownOptionCache_.empty()) {
        CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
        if (!model0) return E_FAIL;
        PCSTR* options = nullptr;
        DWORD n = 0;
        if (model0->EnumOptionsByNode(&featureNode_, &options, &n) != 0) return E_FAIL;
        for (DWORD i = 0; options && i < n; ++i)
            if (options[i]) ownOptionCache_.push_back(options[i]);
    }
    *list = ownOptionCache_.data();
    *count = static_cast<DWORD>(ownOptionCache_.size());
    return 0;
}

HRESULT CFeature_PlugIn::EnumMappedOptions(PCSTR** list, DWORD* count) {
    if (!list || !count) return E_FAIL;
    if (ownOptionCache_.empty()) {
        CDeviceModel* model0 = container_ ? container_->GetModel(0) : nullptr;
        CDeviceModel* model1 = container_ ? container_->GetModel(1) : nullptr;
        if (!model0 || !model1) return E_FAIL;
        PCSTR* coreOptions = nullptr;
        DWORD coreCount = 0;
        // The core options on model 1 are listed first and serve as the filter.
        if (model1->EnumOptions(coreKeyword_.c_str(), &coreOptions, &coreCount) != 0) return E_FAIL;
        if (!coreOptions) coreCount = 0;
        PCSTR* own = nullptr;
        DWORD ownCount = 0;
        // When the node lists no options of its own, the core options are taken directly.
        if (model0->EnumOptionsByNode(&featureNode_, &own, &ownCount) != 0 || !own || ownCount == 0) {
            for (DWORD i = 0; i < coreCount; ++i)
                if (coreOptions[i]) ownOptionCache_.push_back(coreOptions[i]);
        } else {
            for (DWORD i = 0; i < ownCount; ++i) {
                if (!own[i]) continue;
                std::string mapped = own[i];
                DWORD type = 0, size = 0;
                PBYTE value = nullptr;
                // When no text answer comes back, the own name is matched as it is. Example: own
                // {Letter, A4}, with A4 mapped to ISO_A4, against core {ISO_A4} gives {A4}.
                if (GetOptionAttribute(own[i], KeywordMapName(), &type, &value, &size) == 0) AnswerText(type, value, &mapped);
                for (DWORD j = 0; j < coreCount; ++j)
                    if (coreOptions[j] && mapped == coreOptions[j]) {
                        ownOptionCache_.push_back(own[i]);
                        break;
                    }
            }
        }
    }
    *list = ownOptionCache_.data();
    *count = static_cast<DWORD>(ownOptionCache_.size());
    return 0;
}

// ---- CFeature_GpdPpd ----------------------------------------------------------------------

CFeature_GpdPpd::CFeature_GpdPpd(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name)
    : CFeature(manager, container, name, 1, false) {}

int CFeature_GpdPpd::GetScope() {
    PBYTE value = nullptr;
    // An OpenGroupType of InstallableOptions gives scope 2; anything else gives 1.
    if (DoGetAttributePair("OpenGroupType", &value) == 0 && value &&
        std::strcmp(reinterpret_cast<const char*>(value), "InstallableOptions") == 0)
        return 2;
    return 1;
}

int CFeature_GpdPpd::GetInputType() { return 6; }

}  // namespace Kwpf
