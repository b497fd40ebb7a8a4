/*
 * Keeps two process-wide lists of paper forms for one printer: common forms read from the spooler
 * form database, and local forms stored as per-user registry subkeys. CForm is a lazily created
 * singleton. GetInstance refreshes it from the manager link, which supplies the printer handle,
 * the decimal comma and the list maxima. CForm then routes adds, updates, deletes and lookups to
 * the list whose kind matches the record. Each successful change writes to the store first and
 * then reloads that list, so the cached records follow the store. Every public CForm call takes
 * one recursive mutex, which lets nested calls such as the database probe re-enter it.
 */
#include "settings/forms.h"

#include <mutex>

#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "description/resource.h"
#include "model/datamgr.h"
#include "model/devicemodelmgr.h"
#include "settings/curuserreg.h"
#include "util/kwfile.h"
#include "util/utilities.h"
#include "win/spooler.h"

namespace Kwpf {

namespace {

// Every local record gets this same id, so local records are told apart by option name and form
// name instead.
constexpr DWORD kLocalFormId = 256;
// Printer-defined forms that may be shown are named by resource strings with ids from this value
// up to, but not including, this value plus kPrinterFormStrings.
constexpr UINT kFirstPrinterFormString = 20110;
constexpr UINT kPrinterFormStrings = 20;
constexpr const char16_t* kTrialFormName = u"FormForTryDBAccess";

// A function-local static exists from first use whatever the order of static initialisation; it is
// recursive because CForm methods call each other while holding it.
std::recursive_mutex& FormsLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::unique_ptr<CForm>& Instance() {
    static std::unique_ptr<CForm> instance;
    return instance;
}

// Yields the parsed value only when it parses and is positive; a parse failure, zero or a negative
// number gives 0, e.g. "-5" gives 0.
int DecimalOrZero(const std::string& text) {
    int value = 0;
    return ParseSignedDecimal(text.c_str(), &value) && value > 0 ? value : 0;
}

// info.pName points into *name, so the caller's string must outlive the returned struct and must
// not be changed while it is in use.
FORM_INFO_1W ToSpoolerForm(const FormRecord& record, std::u16string* name) {
    *name = record.formName;
    FORM_INFO_1W info{};
    info.Flags = record.flags;
    info.pName = name->data();
    info.Size = {record.width, record.length};
    // The record keeps left, bottom, right, top.
    info.ImageableArea = {record.imageable[0], record.imageable[3], record.imageable[2], record.imageable[1]};
    return info;
}

// Returns no names when the printer has no description; empty or unloadable strings in the id
// range are skipped.
std::vector<std::u16string> ListedPrinterFormNames(HANDLE printer) {
    std::vector<std::u16string> names;
    CDeviceDescription_PlugIn_bin* description = CDXDSingleton::GetInstance()->GetDescription(printer);
    if (!description) return names;
    std::u16string folder;
    description->GetSourceFolder(&folder);
    CResourceHandler resources(folder);
    for (UINT id = kFirstPrinterFormString; id < kFirstPrinterFormString + kPrinterFormStrings; ++id) {
        std::u16string text;
        if (resources.LoadString(description, id, &text) && !text.empty()) names.push_back(text);
    }
    return names;
}

}  // namespace

// ---- manager link ----

HRESULT CFormsMgrLink::GetFeatureValueW(const std::string& feature, std::u16string* value) {
    // With no manager, each link call fails with E_FAIL or returns a null handle instead of
    // dereferencing.
    return manager_ ? manager_->GetFeatureValueW(feature, value) : E_FAIL;
}
HANDLE CFormsMgrLink::GetPrinterHandle() { return manager_ ? manager_->GetPrinterHandle() : nullptr; }
HRESULT CFormsMgrLink::GetGlobalAttribute(const std::string& keyword, std::string* value) {
    return manager_ ? manager_->GetGlobalAttribute(keyword, value) : E_FAIL;
}

// ---- spooler access ----

BOOL CFormDBAccess::AddForm(FORM_INFO_1W* form) { return AddFormW(printer_, 1, reinterpret_cast<BYTE*>(form)); }
BOOL CFormDBAccess::DeleteForm(const std::u16string& name) {
    // The spooler call takes a non-const name pointer, so a local copy is passed rather than the
    // caller's string.
    std::u16string copy = name;
    return DeleteFormW(printer_, copy.data());
}
BOOL CFormDBAccess::EnumForms(BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) {
    return EnumFormsW(printer_, 1, buffer, size, needed, returned);
}
BOOL CFormDBAccess::SetForm(const std::u16string& name, FORM_INFO_1W* form) {
    std::u16string copy = name;
    return SetFormW(printer_, copy.data(), 1, reinterpret_cast<BYTE*>(form));
}
BOOL CFormDBAccess::GetForm(const std::u16string& name, BYTE* buffer, DWORD size, DWORD* needed) {
    std::u16string copy = name;
    return GetFormW(printer_, copy.data(), 1, buffer, size, needed);
}

// ---- lists ----

bool CAbstractForm::FindByFormName(const std::u16string& name, FormRecord* out) {
    // Linear search of the main list only; the first match is copied out, and out may be null to
    // test for existence.
    for (const auto& f : forms_)
        if (f.formName == name) {
            if (out) *out = f;
            return true;
        }
    return false;
}

bool CAbstractForm::FindByOptionName(const std::string& name, FormRecord* out) {
    for (const auto& f : forms_)
        if (f.optionName == name) {
            if (out) *out = f;
            return true;
        }
    return false;
}

// The base list has no set-aside list, so the flag is ignored.
void CAbstractForm::AppendForms(std::vector<FormRecord>* out, bool) {
    if (out) out->insert(out->end(), forms_.begin(), forms_.end());
}

CFormCommon::CFormCommon(HANDLE printer, int maxCount, const std::u16string& decimalComma,
                         std::vector<std::u16string> printerFormNames)
    : CAbstractForm(printer, decimalComma, FormRecord::kCommon, maxCount),
      db_(std::make_unique<CFormDBAccess>(printer)),
      printerFormNames_(std::move(printerFormNames)) {}

void CFormCommon::SetPrinter(HANDLE printer) {
    CAbstractForm::SetPrinter(printer);
    db_->SetPrinter(printer);
}

void CFormCommon::AppendForms(std::vector<FormRecord>* out, bool second) {
    if (!out) return;
    // second picks the records Load set aside (hidden or over the limit) instead of the shown
    // ones.
    const auto& list = second ? second_ : forms_;
    out->insert(out->end(), list.begin(), list.end());
}

bool CFormCommon::IsListedPrinterForm(const std::u16string& name) const {
    for (const auto& n : printerFormNames_)
        if (n == name) return true;
    return false;
}

bool CFormCommon::Enumerate(std::vector<BYTE>* buffer, DWORD* count) {
    DWORD needed = 0, returned = 0;
    // The first call only asks for the needed byte count, so its return is ignored; a zero count
    // is taken as no forms.
    db_->EnumForms(nullptr, 0, &needed, &returned);
    if (needed == 0) return false;
    buffer->assign(needed, 0);
    if (!db_->EnumForms(buffer->data(), needed, &needed, &returned)) return false;
    // Rejects a returned count whose structs would not fit in the buffer, before Load and FindForm
    // index into it.
    if (static_cast<size_t>(returned) * sizeof(FORM_INFO_1W) > buffer->size()) return false;
    *count = returned;
    return true;
}

bool CFormCommon::Load() {
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (!Enumerate(&buffer, &count)) return false;
    // The lists are cleared only after enumeration succeeds, so a failed load keeps the previous
    // records.
    forms_.clear();
    second_.clear();
    const auto* info = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const FORM_INFO_1W& f = info[i];
        FormRecord r;
        // Ids follow spooler enumeration order starting at 1, so they can shift when forms are
        // added or removed.
        r.formId = static_cast<int32_t>(i + 1);
        r.width = f.Size.cx;
        r.length = f.Size.cy;
        r.SetImageableArea(f.ImageableArea.left, f.ImageableArea.bottom, f.ImageableArea.right, f.ImageableArea.top);
        r.kind = FormRecord::kCommon;
        r.optionName = MakeOptionName(r.formId);
        r.formName = f.pName ? f.pName : u"";
        r.flags = f.Flags;
        r.displayName = r.formName;
        bool listed = true;
        // Built-in forms never go in the main list, printer forms only when named in the
        // resources, and user forms only when the name does not start with a backslash; any other
        // flag value is listed.
        if (f.Flags == FORM_BUILTIN) listed = false;
        else if (f.Flags == FORM_PRINTER) listed = IsListedPrinterForm(r.formName);
        else if (f.Flags == FORM_USER) listed = r.formName.empty() || r.formName[0] != u'\\';
        // A non-positive maximum is treated as 0, which sends every form to second_; e.g. with
        // maxCount_ 3 and five listed forms, the first three are shown and the last two are set
        // aside.
        if (listed && forms_.size() < static_cast<size_t>(maxCount_ > 0 ? maxCount_ : 0)) forms_.push_back(r);
        else second_.push_back(r);
    }
    return true;
}

bool CFormCommon::Add(const FormRecord& record) {
    std::u16string name;
    FORM_INFO_1W info = ToSpoolerForm(record, &name);
    // On failure nothing is reloaded; on success the reload result is ignored and true is
    // returned.
    if (!db_->AddForm(&info)) return false;
    Load();
    return true;
}

bool CFormCommon::Update(const FormRecord& record) {
    std::u16string name;
    FORM_INFO_1W info = ToSpoolerForm(record, &name);
    // The spooler form is found by record.formName, the same name that is written into info.
    if (!db_->SetForm(record.formName, &info)) return false;
    Load();
    return true;
}

bool CFormCommon::Delete(const FormRecord& record) {
    if (!db_->DeleteForm(record.formName)) return false;
    Load();
    return true;
}

// Queries the spooler afresh rather than the cached lists, matching names without regard to case,
// so forms set aside in second_ are found too.
bool CFormCommon::FindForm(const std::u16string& name, int kind, DWORD* flags) {
    if (kind != FormRecord::kCommon) return false;
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (!Enumerate(&buffer, &count)) return false;
    const auto* info = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (info[i].pName && CompareTextNoCaseW(info[i].pName, name.c_str()) == 0) {
            if (flags) *flags = info[i].Flags;
            return true;
        }
    return false;
}

bool CFormCommon::CanChange(const FormRecord& record, int purpose) {
    // Only purpose 3 can be granted; user forms always qualify, and printer forms only when they
    // are listed in the resources.
    if (purpose != 3) return false;
    switch (record.flags) {
    case FORM_USER: return true;
    case FORM_PRINTER: return IsListedPrinterForm(record.formName);
    default: return false;
    }
}

CFormLocal::CFormLocal(HANDLE printer, int maxCount, const std::u16string& decimalComma, std::u16string keyPath)
    : CAbstractForm(printer, decimalComma, FormRecord::kLocal, maxCount),
      access_(std::make_unique<CCurrentUserRegAccess>(keyPath)),
      keyPath_(std::move(keyPath)) {}

CFormLocal::~CFormLocal() = default;

bool CFormLocal::Load() {
    std::vector<std::u16string> keys;
    // Nothing is cleared if the subkeys cannot be enumerated.
    if (!access_->EnumSubKeys(&keys)) return false;
    forms_.clear();
    for (const auto& key : keys) {
        // Stops at the maximum; a non-positive maximum loads nothing.
        if (forms_.size() >= static_cast<size_t>(maxCount_ > 0 ? maxCount_ : 0)) break;
        DWORD length = 0, width = 0;
        std::u16string path = keyPath_ + u"\\" + key;
        // A subkey missing either value aborts the load with false, keeping only the records read
        // before it.
        if (!GetUserDword(path, u"FormLength", &length) || !GetUserDword(path, u"FormWidth", &width)) return false;
        FormRecord r;
        r.formId = kLocalFormId;
        r.width = static_cast<int32_t>(width);
        r.length = static_cast<int32_t>(length);
        // Local forms have no margins: the imageable area is the whole sheet.
        r.SetImageableArea(0, r.length, r.width, 0);
        r.kind = FormRecord::kLocal;
        // Option names follow position in the loaded list, so deleting a form renumbers the forms
        // after it.
        r.optionName = MakeOptionName(static_cast<int>(forms_.size() + 1));
        // Subkey names are the hex-encoded form names that Add writes.
        r.formName = HexStringToWide(key);
        r.flags = 0;
        r.displayName = r.formName;
        forms_.push_back(r);
    }
    return true;
}

bool CFormLocal::Add(const FormRecord& record) {
    // The subkey is named by the hex encoding of the form name, which is what Load decodes and
    // Delete removes.
    std::u16string path = keyPath_ + u"\\" + WideToHexString(record.formName);
    if (!SetUserDword(path, u"FormLength", static_cast<DWORD>(record.length))) return false;
    if (!SetUserDword(path, u"FormWidth", static_cast<DWORD>(record.width))) return false;
    Load();
    return true;
}

bool CFormLocal::Delete(const FormRecord& record) {
    if (!access_->DeleteSubKey(WideToHexString(record.formName))) return false;
    Load();
    return true;
}

bool CFormLocal::FindForm(const std::u16string& name, int kind, DWORD* flags) {
    // Uses the cached list only, with exact matching, and reports flags 0 because local records
    // carry none.
    if (kind != FormRecord::kLocal || forms_.empty()) return false;
    for (const auto& f : forms_)
        if (f.formName == name) {
            if (flags) *flags = 0;
            return true;
        }
    return false;
}

// Strings shorter than four characters compare unequal, so they are never local names.
bool IsLocalFormName(const std::string& optionName) { return optionName.compare(0, 4, "KWL_") == 0; }

// ---- the forms object ----

CForm* CForm::GetInstance(IFormsManagerLink* manager) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    auto& instance = Instance();
    // Created on the first call; every call, including later ones, refreshes it with the given
    // manager.
    if (!instance) instance.reset(new CForm());
    // Refresh's result is ignored, so a null manager still returns the existing instance.
    instance->Refresh(manager);
    return instance.get();
}

// Destroys the singleton; any pointer from GetInstance is invalid afterwards, and the next
// GetInstance builds fresh lists.
void CForm::ResetInstance() {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    Instance().reset();
}

bool CForm::Refresh(IFormsManagerLink* manager) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    if (!manager) return false;
    std::u16string comma;
    // A failed lookup leaves the comma empty rather than failing the refresh.
    if (FAILED(manager->GetFeatureValueW("DecimalComma", &comma))) comma.clear();
    HANDLE printer = manager->GetPrinterHandle();
    // Once both lists exist, a refresh only retargets the printer and comma; the maxima and listed
    // printer names stay as first built, and nothing is reloaded.
    if (common_ && local_) {
        for (CAbstractForm* list : {static_cast<CAbstractForm*>(common_.get()), static_cast<CAbstractForm*>(local_.get())}) {
            list->SetPrinter(printer);
            list->SetDecimalComma(comma);
        }
        return true;
    }
    // Missing or unparsable maxima become 0, which leaves that main list empty.
    auto maximum = [&](const char* keyword) {
        std::string text;
        return SUCCEEDED(manager->GetGlobalAttribute(keyword, &text)) ? DecimalOrZero(text) : 0;
    };
    common_ = std::make_unique<CFormCommon>(printer, maximum("*MaxCommonForm:"), comma, ListedPrinterFormNames(printer));
    local_ = std::make_unique<CFormLocal>(printer, maximum("*MaxLocalForm:"), comma,
                                          GetSettingsRegistryPath(printer) + u"\\CustomForms");
    Reload();
    return true;
}

// The common list is asked first, so if both lists accepted a kind, the common list would win.
CAbstractForm* CForm::ListOfKind(int kind) {
    if (common_ && common_->IsOwnKind(kind)) return common_.get();
    if (local_ && local_->IsOwnKind(kind)) return local_.get();
    return nullptr;
}

bool CForm::AddForm(const FormRecord& record) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    CAbstractForm* list = ListOfKind(record.kind);
    // An unknown kind fails without touching any store.
    return list && list->Add(record);
}

bool CForm::UpdateForm(const FormRecord& record) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    CAbstractForm* list = ListOfKind(record.kind);
    return list && list->Update(record);
}

bool CForm::DeleteForm(const FormRecord& record) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    CAbstractForm* list = ListOfKind(record.kind);
    return list && list->Delete(record);
}

bool CForm::Reload() {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    if (common_) common_->Load();
    if (local_) local_->Load();
    return true;
}

bool CForm::FindByFormName(const std::u16string& name, int kind, FormRecord* out) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    // out->kind is set before the search, so it holds the requested kind even when nothing is
    // found.
    if (out) out->kind = kind;
    CAbstractForm* list = ListOfKind(kind);
    return list && list->FindByFormName(name, out);
}

bool CForm::FindByOptionName(const std::string& name, FormRecord* out) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    // A common form wins over a local form with the same option name.
    return (common_ && common_->FindByOptionName(name, out)) || (local_ && local_->FindByOptionName(name, out));
}

void CForm::EnumForms(std::vector<FormRecord>* out, int which, bool second) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    // which is a bit mask; second only selects the common list's set-aside records, and local
    // forms always come from the main list.
    if ((which & kCommonForms) && common_) common_->AppendForms(out, second);
    if ((which & kLocalForms) && local_) local_->AppendForms(out, false);
}

bool CForm::FindForm(const std::u16string& name, int kind, DWORD* flags) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    return (common_ && common_->FindForm(name, kind, flags)) || (local_ && local_->FindForm(name, kind, flags));
}

bool CForm::CanChange(const FormRecord& record, int purpose) {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    CAbstractForm* list = ListOfKind(record.kind);
    return list && list->CanChange(record, purpose);
}

int CForm::GetDatabaseAccess() {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    // Probes only while access_ is zero and keeps the result for later calls; the recursive lock
    // lets ProbeDatabase call the locking add, update and delete methods.
    if (access_ == 0) access_ = ProbeDatabase();
    return access_;
}

int CForm::ProbeDatabase() {
    std::u16string name = kTrialFormName;
    DWORD flags = 0;
    // Finds an unused name by appending the counter to the name so far, e.g. if the base name and
    // base+"0" both exist, the next try is base+"01"; after 10000 tries the last name is used
    // anyway.
    for (int counter = 0; FindForm(name, FormRecord::kCommon, &flags) && counter < 10000; ++counter)
        name += Utf8ToWide(std::to_string(counter));
    FormRecord trial;
    trial.formName = name;
    trial.width = 210000;
    trial.length = 297000;
    trial.SetImageableArea(0, 297000, 210000, 0);
    trial.kind = FormRecord::kCommon;
    trial.flags = 0;
    // If the add fails, the common database cannot be written at all.
    if (!AddForm(trial)) return kCannotAdd;
    trial.width = 212000;
    trial.length = 299000;
    // Changing the size tests whether an existing form can be rewritten.
    int result = UpdateForm(trial) ? kCanAddAndChange : kCanAddOnly;
    // The trial form goes whatever the update did.
    DeleteForm(trial);
    return result;
}

size_t CForm::CountLocalForms() {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    return local_ ? local_->GetList().size() : 0;
}

size_t CForm::CountCommonForms() {
    std::lock_guard<std::recursive_mutex> lock(FormsLock());
    return common_ ? common_->GetList().size() : 0;
}

// Reads the device keyword through the data manager, not the manager link that Refresh uses; a
// null manager or a failure gives 0.
int CForm::GetMaxLocalForms(CDataMgr* dataMgr) {
    std::string text;
    return dataMgr && SUCCEEDED(dataMgr->GetDeviceKeyword("*MaxLocalForm:", &text)) ? DecimalOrZero(text) : 0;
}

int CForm::GetMaxCommonForms(CDataMgr* dataMgr) {
    std::string text;
    return dataMgr && SUCCEEDED(dataMgr->GetDeviceKeyword("*MaxCommonForm:", &text)) ? DecimalOrZero(text) : 0;
}

}  // namespace Kwpf
