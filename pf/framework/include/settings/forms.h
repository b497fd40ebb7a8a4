// The forms database: shared forms of the spooler ("KWC_<n>") and the user's local forms
// below Software\<*RegSubKey:>\CustomForms\<hex name> ("KWL_<n>"), one process-wide object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/papersize.h"
#include "win/types.h"

// Only pointers to the spooler's level-1 form record are used here, so a declaration is enough and
// the header needs no spooler include.
struct FORM_INFO_1W;

namespace Kwpf {

class IDeviceModelMgr;
class CDataMgr;
// CFormLocal owns one of these through a std::unique_ptr, so its destructor has to be defined
// where this type is complete; that is why ~CFormLocal is declared out of line.
class CCurrentUserRegAccess;

// What the forms object reads of its device-model manager.
class IFormsManagerLink {
public:
    virtual ~IFormsManagerLink() = default;
    // The forms object reaches its device-model manager only through these three calls.
    // GetInstance and Refresh take this interface, so any implementation of it can stand in for
    // the manager.
    virtual HRESULT GetFeatureValueW(const std::string& feature, std::u16string* value) = 0;
    virtual HANDLE GetPrinterHandle() = 0;
    virtual HRESULT GetGlobalAttribute(const std::string& keyword, std::string* value) = 0;
};

// Adapts an IDeviceModelMgr to the link interface; the pointer is kept exactly as it is given.
class CFormsMgrLink final : public IFormsManagerLink {
public:
    explicit CFormsMgrLink(IDeviceModelMgr* manager) : manager_(manager) {}
    HRESULT GetFeatureValueW(const std::string& feature, std::u16string* value) override;
    HANDLE GetPrinterHandle() override;
    HRESULT GetGlobalAttribute(const std::string& keyword, std::string* value) override;

private:
    IDeviceModelMgr* manager_;
};

// Spooler calls on one printer handle, all at form level 1.
class CFormDBAccess {
public:
    // Every call works on the handle held at that moment; SetPrinter replaces it.
    explicit CFormDBAccess(HANDLE printer) : printer_(printer) {}
    virtual BOOL AddForm(FORM_INFO_1W* form);
    virtual BOOL DeleteForm(const std::u16string& name);
    // The arguments follow the spooler's form enumeration at level 1: needed gets the bytes
    // required and returned the number of records.
    virtual BOOL EnumForms(BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned);
    virtual BOOL SetForm(const std::u16string& name, FORM_INFO_1W* form);
    virtual BOOL GetForm(const std::u16string& name, BYTE* buffer, DWORD size, DWORD* needed);
    virtual void SetPrinter(HANDLE printer) { printer_ = printer; }
    virtual ~CFormDBAccess() = default;

private:
    HANDLE printer_;
};

class CAbstractForm {
public:
    // kind is what IsOwnKind compares against, and maxCount is what GetMaxCount answers.
    CAbstractForm(HANDLE printer, std::u16string decimalComma, int kind, int maxCount)
        : printer_(printer), decimalComma_(std::move(decimalComma)), kind_(kind), maxCount_(maxCount) {}
    CAbstractForm(const CAbstractForm&) = delete;
    CAbstractForm& operator=(const CAbstractForm&) = delete;

    virtual ~CAbstractForm() = default;
    virtual bool Add(const FormRecord& record) = 0;
    virtual bool Update(const FormRecord& record) = 0;
    virtual bool Delete(const FormRecord& record) = 0;
    virtual bool FindByFormName(const std::u16string& name, FormRecord* out);
    virtual bool FindByOptionName(const std::string& name, FormRecord* out);
    // second selects which list is appended; CFormCommon overrides this so that its second list
    // can be reached.
    virtual void AppendForms(std::vector<FormRecord>* out, bool second);
    virtual bool IsOwnKind(int kind) { return kind == kind_; }
    virtual bool Load() = 0;
    virtual bool FindForm(const std::u16string& name, int kind, DWORD* flags) = 0;
    virtual bool CanChange(const FormRecord& record, int purpose) = 0;
    virtual void SetPrinter(HANDLE printer) { printer_ = printer; }
    virtual void SetDecimalComma(const std::u16string& text) { decimalComma_ = text; }
    // The reference points into forms_, so a later SetForms or Load changes what it shows.
    virtual const std::vector<FormRecord>& GetList() { return forms_; }
    // Replaces the whole list with a copy of records.
    virtual void SetForms(const std::vector<FormRecord>& records) { forms_ = records; }
    // The prefix and a decimal number; for 3 that gives "KWC_3" or "KWL_3". IsLocalFormName tells
    // the two kinds apart by this prefix alone.
    virtual std::string MakeOptionName(int number) = 0;
    virtual int GetMaxCount() { return maxCount_; }
    virtual const std::u16string& GetDecimalComma() { return decimalComma_; }

protected:
    std::vector<FormRecord> forms_;
    HANDLE printer_;
    std::u16string decimalComma_;
    int kind_;
    int maxCount_;
};

// Shared forms: the main list shows at most the maximum count of listed forms, the second
// list holds the rest.
class CFormCommon : public CAbstractForm {
public:
    // printerFormNames: the printer forms that are listed (resource strings 20110 to 20129).
    CFormCommon(HANDLE printer, int maxCount, const std::u16string& decimalComma,
                std::vector<std::u16string> printerFormNames);
    bool Add(const FormRecord& record) override;
    bool Update(const FormRecord& record) override;
    bool Delete(const FormRecord& record) override;
    void AppendForms(std::vector<FormRecord>* out, bool second) override;
    bool Load() override;
    bool FindForm(const std::u16string& name, int kind, DWORD* flags) override;
    bool CanChange(const FormRecord& record, int purpose) override;
    // db_ keeps a printer handle of its own, so a change of printer has to reach it as well as
    // printer_.
    void SetPrinter(HANDLE printer) override;
    std::string MakeOptionName(int number) override { return "KWC_" + std::to_string(number); }

    // The shared forms that did not fit in the main list because of the maximum count.
    const std::vector<FormRecord>& GetSecondList() const { return second_; }

private:
    // Compares the name against printerFormNames_.
    bool IsListedPrinterForm(const std::u16string& name) const;
    bool Enumerate(std::vector<BYTE>* buffer, DWORD* count);
    std::vector<FormRecord> second_;
    // Owned by this list; every spooler call for shared forms goes through it.
    std::unique_ptr<CFormDBAccess> db_;
    std::vector<std::u16string> printerFormNames_;
};

class CFormLocal : public CAbstractForm {
public:
    // keyPath: Software\<*RegSubKey:>\CustomForms.
    CFormLocal(HANDLE printer, int maxCount, const std::u16string& decimalComma, std::u16string keyPath);
    ~CFormLocal() override;
    bool Add(const FormRecord& record) override;
    // The form is written to the same key path again, and the setters overwrite values that are
    // already there, so adding also serves as updating.
    bool Update(const FormRecord& record) override { return Add(record); }
    bool Delete(const FormRecord& record) override;
    bool Load() override;
    bool FindForm(const std::u16string& name, int kind, DWORD* flags) override;
    // Local forms may be changed whatever the record and the purpose are.
    bool CanChange(const FormRecord&, int) override { return true; }
    std::string MakeOptionName(int number) override { return "KWL_" + std::to_string(number); }

    const std::u16string& GetKeyPath() const { return keyPath_; }

private:
    // The registry access object for keyPath_; it holds no open key between calls.
    std::unique_ptr<CCurrentUserRegAccess> access_;
    std::u16string keyPath_;
};

// "KWL_" at the start.
bool IsLocalFormName(const std::string& optionName);

class CForm {
public:
    // These are bits, so EnumForms with which set to 3 asks for both the local and the shared
    // forms.
    enum Which { kLocalForms = 1, kCommonForms = 2 };
    // Access answers of GetDatabaseAccess.
    enum Access { kCannotAdd = 1, kCanAddOnly = 2, kCanAddAndChange = 3 };

    // The process-wide object: created by the first call, refreshed by every call.
    static CForm* GetInstance(IFormsManagerLink* manager);
    // Destroys the process-wide object (tests).
    static void ResetInstance();

    virtual ~CForm() = default;
    virtual bool AddForm(const FormRecord& record);
    virtual bool UpdateForm(const FormRecord& record);
    virtual bool DeleteForm(const FormRecord& record);
    virtual bool Reload();
    virtual bool FindByFormName(const std::u16string& name, int kind, FormRecord* out);
    virtual bool FindByOptionName(const std::string& name, FormRecord* out);
    // Appends; bit 2 of which: shared (its second list when second), bit 1: local.
    virtual void EnumForms(std::vector<FormRecord>* out, int which, bool second);
    virtual bool FindForm(const std::u16string& name, int kind, DWORD* flags);
    virtual bool CanChange(const FormRecord& record, int purpose);
    virtual int GetDatabaseAccess();
    virtual size_t CountLocalForms();
    virtual size_t CountCommonForms();
    virtual int GetMaxLocalForms(CDataMgr* dataMgr);
    virtual int GetMaxCommonForms(CDataMgr* dataMgr);
    virtual bool Refresh(IFormsManagerLink* manager);

protected:
    // Protected so that GetInstance is the only way to create the object.
    CForm() = default;
    // Returns the base type, so callers can treat the shared and the local list alike.
    CAbstractForm* ListOfKind(int kind);
    int ProbeDatabase();

    // Both lists are owned and are destroyed with the object, for example by ResetInstance.
    std::unique_ptr<CFormCommon> common_;
    std::unique_ptr<CFormLocal> local_;
    // Starts at 0, which matches none of the Access answers that GetDatabaseAccess can give.
    int access_ = 0;
};

}  // namespace Kwpf
