// Paper forms as the paper-size features, the forms object and the user interface exchange them,
// and the paper-size feature family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/feature.h"
#include "win/spooler.h"
#include "win/types.h"

namespace Kwpf {

class CDeviceModelMgr;

// One paper form. Sizes and the imageable area are in 0.001 mm.
struct FormRecord {
    int32_t formId = 0;         // forms-database number (index + 1), 256 for local forms, custom code
    int32_t width = 0;
    int32_t length = 0;
    int32_t imageable[4] = {0, 0, 0, 0};  // in the order each source gives
    int32_t kind = 0;           // 0 fixed, 1 common, 2 local, 3 custom size
    std::string optionName;
    std::u16string formName;
    uint32_t flags = 0;         // kept by the forms object; 0 for description options
    std::u16string displayName; // shown to users for custom forms; not compared

    enum Kind : int32_t { kFixed = 0, kCommon = 1, kLocal = 2, kCustom = 3 };

    void SetImageableArea(int32_t a, int32_t b, int32_t c, int32_t d) {
        imageable[0] = a;
        imageable[1] = b;
        imageable[2] = c;
        imageable[3] = d;
    }

    bool operator==(const FormRecord& o) const {
        return formId == o.formId && width == o.width && length == o.length &&
               imageable[0] == o.imageable[0] && imageable[1] == o.imageable[1] &&
               imageable[2] == o.imageable[2] && imageable[3] == o.imageable[3] && kind == o.kind &&
               optionName == o.optionName && formName == o.formName && flags == o.flags;
    }
    bool operator!=(const FormRecord& o) const { return !(*this == o); }
};

// 16-bit form checksum (CRC-16 0x1021, most significant bit first, each input byte bit-reversed,
// no final XOR). Texts are taken as their UTF-16 little-endian bytes.
uint16_t FormChecksum(const uint8_t* bytes, size_t count);
uint16_t FormChecksum(const std::u16string& text);

// The user's country number (LOCALE_ICOUNTRY); false when it cannot be read.
bool GetUserCountryNumber(int* country);
// "Letter" for the countries that use it, "A4" for every other.
const char* DefaultPaperForCountry(int country);

// The lengths of 0.001 mm that a PostScript custom size is sent in points with.
int32_t ThousandthMmToPoints(int32_t value);
int32_t PointsToThousandthMm(int32_t value);

// Option-list flags of "PaperSize" (0 means 31).
enum PaperSizeListFlags : DWORD {
    kPaperListFixed = 1,       // description options found in the forms database
    kPaperListCustom = 2,      // "SpecifySize"
    kPaperListCommon = 4,      // shared custom forms within the custom-size limits
    kPaperListLocal = 8,       // the user's local forms within the limits
    kPaperListEmulated = 16,   // shared forms of the emulated list
    kPaperListNoMacro = 32,    // leave out the "@CM_PaperSize" filter
    kPaperListAll = 31,
};

// Custom-size limits in 0.001 mm (the "*MinValue:" and "*MaxValue:" of "CustomPageWidth" and
// "CustomPageLength", times 100).
struct CustomSizeLimits {
    int32_t minWidth = 0, maxWidth = 0, minLength = 0, maxLength = 0;
    bool Contains(int32_t width, int32_t length) const {
        return width >= minWidth && width <= maxWidth && length >= minLength && length <= maxLength;
    }
};
bool ReadCustomSizeLimits(CDeviceModelMgr* manager, CustomSizeLimits* out);

// Base of every paper-size feature: "DefaultOption" is the paper of the user's country.
class CFeature_PaperSize_Common : public CFeature_PlugIn {
public:
    CFeature_PaperSize_Common(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                              const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    virtual PCSTR GetLocaleDefaultPaper();

protected:
    // Answers a text of the feature as type 5 (size = length + 1).
    static HRESULT AnswerText(PCSTR text, DWORD* type, PBYTE* value, DWORD* size);
    // "PaperSize"'s attribute of the same option; "DisplayName" asked as "DisplayNameBase".
    HRESULT GetPaperSizeOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    // A string resource of the description's libraries; empty when it cannot be loaded.
    std::u16string LoadResourceString(UINT id);
};

// "PaperSize": description options, the forms database's forms, the user's custom forms and
// the custom size, each kept as a FormRecord.
class CFeature_PaperSize : public CFeature_PaperSize_Common {
public:
    CFeature_PaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                       const DxdNodeRef& node);
    ~CFeature_PaperSize() override;

    HRESULT GetOptions(PCSTR** list, DWORD* count, DWORD filter) override;
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;

    // Appended operations, in slot order. Sizes are in 0.001 mm.
    virtual HRESULT SetCustomPaper(DEVMODEW* devmode, DWORD size, int32_t width, int32_t length, DWORD* result);
    virtual bool GetOptionPaperDimension(PCSTR option, int32_t* width, int32_t* length);
    virtual bool GetOptionFormName(PCSTR option, std::u16string* name);
    // The option's "*dmPaperSize:" number; 0 when it has none.
    virtual int GetOptionDmPaperSize(PCSTR option);
    // Index of the option's form among forms; count when it has none.
    virtual DWORD FindFormIndex(PCSTR option, const FORM_INFO_1W* forms, DWORD count);
    virtual const FormRecord* FindRecordBySelectedForm(const DEVMODEW* devmode, DWORD size);
    virtual bool GetSelectedFormName(const DEVMODEW* devmode, DWORD size, std::u16string* name);
    virtual bool IsSelectedFormLocal(const DEVMODEW* devmode, DWORD size);
    virtual HRESULT GetPlainDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value);
    // {left, top, right, bottom} -> {left, bottom, right, top}.
    virtual void SwapTopBottom(const RECTL& rect, int32_t out[4]);
    virtual bool IsOversizedPaperHidden();
    virtual int32_t TenthsToPoints(int32_t value);
    virtual int32_t PointsToTenths(int32_t value);
    virtual bool GetDevmodePaperSize(const DEVMODEW* devmode, DWORD size, int* out);
    virtual bool GetDevmodePaperLength(const DEVMODEW* devmode, DWORD size, int* out);
    virtual bool GetDevmodePaperWidth(const DEVMODEW* devmode, DWORD size, int* out);
    virtual bool GetPublicFormName(const DEVMODEW* devmode, DWORD size, std::u16string* out);
    virtual bool IsCustomSizeReady();
    virtual bool ReadCustomSize();
    virtual bool GetCustomImageable();
    virtual bool GetRecordImageable(FormRecord* record);
    virtual bool GetOptionImageable(FormRecord* record);
    virtual bool GetNoMarginsImageable(FormRecord* record);
    virtual bool GetMarginsImageable(FormRecord* record);
    virtual bool GetPublicPaperDimension(const DEVMODEW* devmode, DWORD size, int32_t* width, int32_t* length);
    // "CustomPageWidth" and "CustomPageLength" of the device mode (0.1 mm).
    virtual bool GetCustomPageSize(const DEVMODEW* devmode, DWORD size, int32_t* width, int32_t* length);
    virtual HRESULT WriteCustomPaper(DEVMODEW* devmode, DWORD size, int32_t width, int32_t length);
    virtual int32_t GetCustomPaperCode();
    virtual int32_t GetDevmodeCustomCode();

    // Not slots.
    const std::vector<FormRecord>& GetOptionForms();
    const std::vector<FormRecord>& GetCustomForms();
    // The record of an option name; null when none.
    const FormRecord* FindRecordByOption(PCSTR option);
    const FormRecord* FindRecordByDevmode(const DEVMODEW* devmode, DWORD size);
    bool IsDevmodeWritten() const { return devmodeWritten_ != 0; }

protected:
    void BuildOptionForms();
    void BuildCustomForms();
    // A device-mode field (or feature) as text, from the device mode or the current settings.
    bool ReadField(const DEVMODEW* devmode, DWORD size, PCSTR name, std::string* out);
    bool ReadFieldInt(const DEVMODEW* devmode, DWORD size, PCSTR name, int* out);
    HRESULT WriteField(DEVMODEW* devmode, DWORD size, PCSTR name, const std::string& value);
    PCSTR KeepValue(const std::string& text);

    uint8_t devmodeWritten_ = 0;
    int32_t customWidth_ = 0;
    int32_t customLength_ = 0;
    int32_t customImageable_[4] = {0, 0, 0, 0};
    std::vector<FormRecord> customForms_;
    std::vector<FormRecord> optionForms_;
    std::vector<uint8_t> customEmulated_;  // per custom record: it came from the emulated list

private:
    bool IsEmulatedRecord(size_t customIndex) const;

    std::vector<std::string> listTexts_;
    std::vector<PCSTR> listPointers_;
    std::string valueText_;
    int32_t attrWords_[4] = {0, 0, 0, 0};
    DWORD attrNumber_ = 0;
    std::u16string attrText_;
};

// "PaperSize" with the PostScript core.
class CFeature_PaperSize_PS : public CFeature_PaperSize {
public:
    CFeature_PaperSize_PS(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                          const DxdNodeRef& node);
    HRESULT SetCustomPaper(DEVMODEW* devmode, DWORD size, int32_t width, int32_t length, DWORD* result) override;
    bool GetOptionPaperDimension(PCSTR option, int32_t* width, int32_t* length) override;
    bool GetOptionFormName(PCSTR option, std::u16string* name) override;
    DWORD FindFormIndex(PCSTR option, const FORM_INFO_1W* forms, DWORD count) override;
    bool GetCustomImageable() override;
    bool GetRecordImageable(FormRecord* record) override;
    bool GetOptionImageable(FormRecord* record) override;
    int32_t GetDevmodeCustomCode() override;

private:
    bool GetHWMargins(int32_t out[4]);
};

// "PaperSize" with the raster core: sizes in the core's master units.
class CFeature_PaperSize_Uni : public CFeature_PaperSize {
public:
    CFeature_PaperSize_Uni(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                           const DxdNodeRef& node);
    HRESULT SetCustomPaper(DEVMODEW* devmode, DWORD size, int32_t width, int32_t length, DWORD* result) override;
    bool GetOptionPaperDimension(PCSTR option, int32_t* width, int32_t* length) override;
    bool GetOptionFormName(PCSTR option, std::u16string* name) override;
    HRESULT GetPlainDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    bool GetCustomImageable() override;
    bool GetRecordImageable(FormRecord* record) override;
    bool GetOptionImageable(FormRecord* record) override;
    bool GetNoMarginsImageable(FormRecord* record) override;
    bool GetMarginsImageable(FormRecord* record) override;
    int32_t GetDevmodeCustomCode() override;

    virtual bool GetCustPrintableOriginX(int32_t* out);
    virtual bool GetCustPrintableOriginY(int32_t* out);
    virtual bool GetMaxPrintableWidth(int32_t* out);
    // A number attribute of "SpecifySize", converted from master units.
    virtual bool GetCustomSizeAttribute(PCSTR keyword, int32_t* out);
    virtual void GetMarginsEntryName(const FormRecord& record, std::string* out);

    // Master units per inch ("*MasterUnits:", 1200 when missing) and the conversion to 0.001 mm.
    uint32_t GetMasterUnits();
    int32_t MasterToThousandthMm(int32_t value);

private:
    bool CustomAreaFor(int32_t width, int32_t length, int32_t out[4]);

    uint32_t masterUnits_ = 0;
};

// "OutputPaperSize": the paper the job is scaled to.
class CFeature_OutputPaperSize : public CFeature_PaperSize_Common {
public:
    CFeature_OutputPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                             const DxdNodeRef& node);
    HRESULT GetOptions(PCSTR** list, DWORD* count, DWORD filter) override;
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;

private:
    void Inherit();
    void StoreFormOf(PCSTR option);
    uint16_t ChecksumOf(PCSTR option);

    std::u16string sameAsName_;
    int32_t localWidth_ = 0;
    int32_t localLength_ = 0;
    std::vector<std::string> listTexts_;
    std::vector<PCSTR> listPointers_;
    std::string valueText_;
};

// "MarginsEntry1_PaperSize" to "MarginsEntry6_PaperSize": stored as a numeric paper code.
class CFeature_MarginsPaperSize : public CFeature_PaperSize_Common {
public:
    CFeature_MarginsPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                              const DxdNodeRef& node);
    HRESULT GetOptions(PCSTR** list, DWORD* count, DWORD filter) override;
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;

    // The stored code of an option; false when it has none.
    bool CodeOf(PCSTR option, std::string* code);
    // The code of a form from its display name; 0 for a name without a size suffix.
    static uint32_t FormCodeOfDisplayName(const std::u16string& displayName);

private:
    bool DescriptionOptions(std::vector<std::string>* out);
    bool CommonForms(std::vector<std::string>* out);
    PCSTR OptionOfCode(PCSTR stored);

    std::u16string notDefinedName_;
    std::vector<std::string> listTexts_;
    std::vector<PCSTR> listPointers_;
    std::string valueText_;
};

// "wmPreviewPaperSize" and "DorvelPaperSize": the papers of "PaperSize" without the custom size.
class CFeature_wmPreviewPaperSize : public CFeature_PaperSize_Common {
public:
    CFeature_wmPreviewPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                const DxdNodeRef& node);
    HRESULT GetOptions(PCSTR** list, DWORD* count, DWORD filter) override;
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    std::vector<std::string> listTexts_;
    std::vector<PCSTR> listPointers_;
};

class CFeature_DorvelPaperSize : public CFeature_PaperSize_Common {
public:
    CFeature_DorvelPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                             const DxdNodeRef& node);
    HRESULT GetOptions(PCSTR** list, DWORD* count, DWORD filter) override;
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    std::vector<std::string> listTexts_;
    std::vector<PCSTR> listPointers_;
};

// "CustomPageWidth" and "CustomPageLength": limits from the description or the PostScript core.
class CFeature_CustomSize : public CFeature_PlugIn {
public:
    CFeature_CustomSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                        const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    HRESULT ComputeLimits();

    std::string minimum_;
    std::string maximum_;
};

}  // namespace Kwpf
