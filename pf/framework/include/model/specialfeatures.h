// Description features whose behaviour the description alone cannot give: defaults from the
// locale or the pre-configuration, values derived from other features, values kept in the
// user's registry, binary values with a built-in default, and the tray kept in step with the
// PostScript core. The manager makes them through the feature factory installed by
// AddSpecialFeatureFactory (which also makes the paper-size features).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/devicemodelmgr.h"
#include "model/feature.h"
#include "win/com.h"
#include "win/types.h"

namespace Kwpf {

class CResourceHandler;

// Installs the factory of the special and paper-size feature classes with the manager
// (AddFeatureFactory); calling it again changes nothing.
void AddSpecialFeatureFactory();
// The factory itself: the feature of args.className, or null for a class it does not make.
CFeature* CreateSpecialFeature(const FeatureCreateArgs& args);

// True when an object of the class with the interface can be created in-process; COM is
// initialised on the thread for the test and the object released at once.
bool IsComClassRegistered(REFCLSID clsid, REFIID iid);

// The outside account-prompt component whose presence enables the accounting systems.
DEFINE_GUID(CLSID_AccountPrompt, 0xF2A5AEC9, 0x686E, 0x4C95, 0xBD, 0x6D, 0xDD, 0x58, 0xDD, 0x40, 0xE3, 0xA7);
DEFINE_GUID(IID_IAccountPrompt, 0xF8CEAD2F, 0xBF3E, 0x4DA0, 0xA9, 0x61, 0x29, 0x74, 0x14, 0xCF, 0xCA, 0x4C);

// "AccountingSystem": "DefaultOption" is "Standard" unless the feature set is "KW" and the
// account-prompt component is installed. The base's result is returned in every case.
class CFeature_AccountingSystem : public CFeature_PlugIn {
public:
    CFeature_AccountingSystem(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                              const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    std::string fallback_;
};

// "WarningDisplaying": "Show" / "NotShow", kept per printer in the user's key of dialogs not
// to show again.
class CFeature_WarningDisplaying : public CFeature_PlugIn {
public:
    CFeature_WarningDisplaying(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                               const DxdNodeRef& node);
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;
};

// "FunctionSettings": derived from the finishing features.
class CFeature_FunctionSettings : public CFeature_PlugIn {
public:
    CFeature_FunctionSettings(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                              const DxdNodeRef& node);
    HRESULT DoGetValue(PCSTR* value) override;
};

// "TrueTypeFont" and "TTOption": with the PCL language the default comes from the
// pre-configuration or the user's country.
class CFeature_TrueTypeFont : public CFeature_PlugIn {
public:
    CFeature_TrueTypeFont(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                          const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    virtual std::string GetLocaleDefault();

private:
    std::string cachedDefault_;
};

// "SpecifyZoomValue": the fit-to-paper zoom while application zoom is off.
class CFeature_SpecifyZoomValue : public CFeature_PlugIn {
public:
    CFeature_SpecifyZoomValue(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                              const DxdNodeRef& node);
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;

private:
    // S_FALSE when application zoom is not off (the base answers then).
    HRESULT GetFitZoom(PCSTR* value);
    char zoomText_[16] = {};
};

// "IndependentScaling": "Off" unless the pre-configuration shows the feature.
class CFeature_IndependentScaling : public CFeature_PlugIn {
public:
    CFeature_IndependentScaling(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                const DxdNodeRef& node);
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;

private:
    bool IsShown();
};

// "wmPreviewInColor": "DefaultOption" "Off" for monochrome output.
class CFeature_PreviewInColor : public CFeature_PlugIn {
public:
    CFeature_PreviewInColor(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                            const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
};

// "Units": "DefaultOption" from the user's measurement system.
class CFeature_Units : public CFeature_PlugIn {
public:
    CFeature_Units(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                   const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    std::string cachedDefault_;
};

// "RegionalPaperSetting": "DefaultOption" from the pre-configuration or the regional table.
class CFeature_RegionalPaperSetting : public CFeature_PlugIn {
public:
    CFeature_RegionalPaperSetting(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                  const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    std::string cachedDefault_;
};

// "SwitchPaperSize": "DefaultOption" from the pre-configuration or the regional table.
class CFeature_SwitchPaperSize : public CFeature_PlugIn {
public:
    CFeature_SwitchPaperSize(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                             const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    std::string cachedDefault_;
};

// "MarginShiftPosition": reads and writes skip the customisation rules.
class CFeature_MarginShiftPosition : public CFeature_PlugIn {
public:
    CFeature_MarginShiftPosition(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                 const DxdNodeRef& node);
    HRESULT GetValue(PCSTR* value) override;
    HRESULT SetValue(PCSTR value, DWORD* result) override;
};

// "InputBin": on the PostScript core kept in step with the core's "InputSlot".
class CFeature_InputBin : public CFeature_PlugIn {
public:
    CFeature_InputBin(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                      const DxdNodeRef& node);
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;

private:
    bool IsPostScript();
    // The first own bin mapped to slot that the HCF-tray macro does not exclude; null if none.
    PCSTR FindBinForSlot(const std::string& slot);
};

// "FormFolder": "DefaultOption" is the shared forms folder.
class CFeature_FormFolder : public CFeature_PlugIn {
public:
    CFeature_FormFolder(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                        const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;

private:
    std::string cachedDefault_;
};

// "wmLogfont": a LOGFONTW whose empty or zero form means the built-in default font.
class CFeature_LogFont : public CFeature_PlugIn {
public:
    CFeature_LogFont(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                     const DxdNodeRef& node);
    ~CFeature_LogFont() override;
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetData(void* buffer, DWORD* size) override;
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;
    HRESULT DoSetData(const void* data, DWORD size) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;

    const LOGFONTW& GetDefaultLogFont();

private:
    void BuildDefault();

    uint8_t defaultBuilt_ = 0;
    uint32_t logFontSize_ = sizeof(LOGFONTW);
    LOGFONTW defaultFont_{};
    std::string defaultText_;
    std::unique_ptr<CResourceHandler> resources_;
};

// "SpecialPagesSummary": "DefaultOption" is a zero-filled block of the "*DataType:" size.
class CFeature_SpecialPageSummary : public CFeature_PlugIn {
public:
    static constexpr uint32_t kDefaultSize = 8283;

    CFeature_SpecialPageSummary(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                                const DxdNodeRef& node);
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    uint32_t GetValueSize() const { return valueSize_; }

private:
    uint32_t valueSize_ = kDefaultSize;
    std::vector<BYTE> defaultValue_;
};

// "DefaultSource": "FormSource" when the device mode selects the form-source bin (15).
class CFeature_DefaultSource : public CFeature_PlugIn {
public:
    CFeature_DefaultSource(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                           const DxdNodeRef& node);
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;

private:
    char formSource_[16] = "FormSource";
};

}  // namespace Kwpf
