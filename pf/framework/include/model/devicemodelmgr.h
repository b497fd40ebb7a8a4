// The device-model manager: the one object through which both plug-ins read and change settings
// by feature name. It serves one printer and one pair of device modes (the public DEVMODEW and
// the plug-ins' private part), owns the three device models of its container, one feature per
// feature name, the security-marking record and the device-mode emulation table.
//
// Settings contexts (LoadSettings, SaveSettings): 0 device-mode defaults, 1 and 2 the settings
// accessor's printer-wide and per-user settings, 4 printing, 5 a named saved setting, 6 a
// settings file, 7 memory only, 8 before the first load.
// Init modes (Initialize): 1 from the user-interface plug-in and its document-event handlers,
// 0 from the rendering plug-in and the settings accessor.
// Store kinds (GetFeatureStoreKind): 1 printer data, 2 document-property user information,
// 3 printer-property user information, 4 pop-up user information, 5 non-device, 6 temporary,
// 7 device options, 8 device communication, 9 no store.
//
// Description features whose names have a class of their own (paper sizes, special features)
// are made by the feature factories installed with AddFeatureFactory; a class that no factory
// makes is built as a plain description feature.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "description/dxddescription.h"
#include "model/datamgr.h"
#include "win/types.h"

struct IPrintCoreHelperPS;
struct IPrintCoreHelperUni;
struct PRINT_FEATURE_OPTION;

namespace Kwpf {

class CDeviceModelContainer;
class CDevmodeEmulationCfg;
class CFeature;
class CSgqInfo;
class CSgqManagerLink;
class ICstHandler;
class CFinalSolutionsInfo;
struct PrivateDevmode;
class CDeviceModelMgr;

// What a feature factory is given to make one description feature.
struct FeatureCreateArgs {
    CDeviceModelMgr* manager;
    CDeviceModelContainer* container;
    const char* name;        // the feature name; points into the description
    DxdNodeRef node;         // its "*Feature:" entry
    const char* className;   // the class the name calls for, e.g. "CFeature_PaperSize_Uni"
    BYTE needOptionUpdate;   // 1 for the paper-size classes
};

// Makes the feature of args.className, or answers null when it does not make that class.
using FeatureFactory = CFeature* (*)(const FeatureCreateArgs& args);
// Factories are asked in the order they were added; adding one twice keeps the first place.
void AddFeatureFactory(FeatureFactory factory);
void RemoveFeatureFactory(FeatureFactory factory);

using FeatureSnapshot = std::map<std::string, std::string>;

// Virtual operations in slot order (rows 0 to 63).
class IDeviceModelMgr {
public:
    virtual ~IDeviceModelMgr() = default;
    virtual void SetCoreHelperPS(IPrintCoreHelperPS* helper) = 0;
    virtual void SetCoreHelperUni(IPrintCoreHelperUni* helper) = 0;
    virtual void SetDeviceDescription(CDeviceDescription_PlugIn* description) = 0;
    virtual void SetPublicDevmode(DEVMODEW* devmode) = 0;
    virtual void SetPrivateDevmode(PrivateDevmode* priv) = 0;
    virtual HRESULT Initialize(BYTE initMode) = 0;
    virtual HRESULT GetFeatureData(const std::string& name, void* buffer, DWORD* size) = 0;
    virtual HRESULT GetFeatureValueW(const std::string& name, std::u16string* value) = 0;
    virtual HRESULT GetFeatureValueInt(const std::string& name, int* value) = 0;
    virtual HRESULT GetFeatureValue(const std::string& name, std::string* value) = 0;
    virtual HRESULT GetFeatureValuePtr(PCSTR name, PCSTR* value) = 0;
    virtual HRESULT GetDevmodeFeatureValue(const DEVMODEW* devmode, DWORD size, PCSTR name, PCSTR* value) = 0;
    virtual HRESULT SetDevmodeFeatureValues(DEVMODEW* devmode, DWORD size, BOOL resolve,
                                            const PRINT_FEATURE_OPTION* pairs, DWORD count, DWORD* written,
                                            DWORD* result) = 0;
    virtual HRESULT SetFeatureData(const std::string& name, const void* data, DWORD size) = 0;
    virtual HRESULT SetFeatureValueW(const std::string& name, const std::u16string& value) = 0;
    virtual HRESULT SetFeatureValueInt(const std::string& name, int value) = 0;
    virtual HRESULT SetFeatureValue(const std::string& name, const std::string& value) = 0;
    virtual HRESULT SetFeatureValuePair(const PRINT_FEATURE_OPTION& pair, DWORD* result) = 0;
    virtual HRESULT SetFeatureValuePtr(PCSTR name, PCSTR value, DWORD* result) = 0;
    virtual HRESULT SetDevmodeFeatureValue(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION& pair) = 0;
    virtual HRESULT GetFeatureNames(std::vector<std::string>* names) = 0;
    virtual HRESULT GetFeatureNameList(std::list<std::string>* names) = 0;
    virtual HRESULT EnumFeatures(PCSTR** names, DWORD* count) = 0;
    virtual HRESULT GetOptionNames(const std::string& name, std::vector<std::string>* options, int filter) = 0;
    virtual HRESULT GetOptionNameList(const std::string& name, std::list<std::string>* options, int filter) = 0;
    virtual HRESULT EnumOptions(PCSTR name, PCSTR** options, DWORD* count, int filter) = 0;
    virtual HRESULT GetGlobalAttribute(const std::string& keyword, std::string* value) = 0;
    virtual HRESULT GetGlobalAttributePtr(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) = 0;
    virtual HRESULT GetGlobalEntry(PCSTR keyword, CDDAttribute* entry) = 0;
    virtual HRESULT GetFeatureAttributeList(const std::string& name, const std::string& keyword,
                                            std::vector<std::string>* values) = 0;
    virtual HRESULT GetFeatureAttribute(PCSTR name, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) = 0;
    virtual HRESULT GetOptionAttributeList(const std::string& name, const std::string& option,
                                           const std::string& keyword, std::vector<std::string>* values) = 0;
    virtual HRESULT GetOptionAttribute(PCSTR name, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                       DWORD* size) = 0;
    virtual int GetFeatureScope(const std::string& name) = 0;
    virtual int GetFeatureScopePtr(PCSTR name) = 0;
    virtual int GetFeatureInputType(const std::string& name) = 0;
    virtual int GetFeatureInputTypePtr(PCSTR name) = 0;
    virtual int GetOptionIndex(const std::string& name, const std::string& option) = 0;
    virtual int GetOptionIndexPtr(PCSTR name, PCSTR option) = 0;
    virtual bool GetFeatureDisplayName(const std::string& name, std::u16string* value) = 0;
    virtual HRESULT GetFeatureDisplayNamePtr(PCSTR name, PCWSTR* value) = 0;
    virtual bool GetOptionDisplayName(const std::string& name, const std::string& option,
                                      std::u16string* value) = 0;
    virtual HRESULT GetOptionDisplayNamePtr(PCSTR name, PCSTR option, PCWSTR* value) = 0;
    // The caller deletes the snapshot.
    virtual FeatureSnapshot* SnapshotFeatureValues() = 0;
    virtual void RestoreFeatureValues(const FeatureSnapshot& snapshot) = 0;
    virtual HRESULT SaveSettings(HANDLE printer, int context) = 0;
    virtual void LoadSettings(HANDLE printer, int context, bool markLoaded) = 0;
    virtual void SetPrinterHandle(HANDLE printer) = 0;
    virtual HANDLE GetPrinterHandle() = 0;
    virtual CDeviceDescription_PlugIn* GetDeviceDescription() = 0;
    virtual bool IsLoaded() = 0;
    virtual HRESULT GetFontSubstitution(PCWSTR font, PCWSTR* deviceFont) = 0;
    virtual HRESULT SetFontSubstitution(PCWSTR font, PCWSTR deviceFont) = 0;
    virtual DEVMODEW* GetPublicDevmode() = 0;
    virtual HRESULT GetDeviceFontNames(std::vector<std::string>* names) = 0;
    virtual HRESULT GetFontSubstitutionNames(const std::string& font, std::vector<std::u16string>* names) = 0;
    virtual HRESULT GetDeviceFontAttributeList(const std::string& font, const std::string& keyword,
                                               std::vector<std::string>* values) = 0;
    virtual HRESULT GetDeviceFontAttribute(PCSTR font, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) = 0;
    virtual int GetSettingsMode() = 0;
    virtual BYTE GetInitMode() = 0;
    virtual bool IsFormDatabaseEmulated() = 0;
    virtual CSgqInfo* GetSgqInfo() = 0;
    virtual bool IsCustomizedDriver() = 0;
};

class CDeviceModelMgr : public IDeviceModelMgr, public IDeviceModelMgrLink {
public:
    static constexpr int kContextDefaults = 0;
    static constexpr int kContextNamedSetting = 5;
    static constexpr int kContextSettingsFile = 6;
    static constexpr int kContextNotLoaded = 8;
    static constexpr DWORD kNoStore = 9;

    CDeviceModelMgr();
    CDeviceModelMgr(const CDeviceModelMgr&) = delete;
    CDeviceModelMgr& operator=(const CDeviceModelMgr&) = delete;
    ~CDeviceModelMgr() override;

    // Rows 1 to 63.
    void SetCoreHelperPS(IPrintCoreHelperPS* helper) override;
    void SetCoreHelperUni(IPrintCoreHelperUni* helper) override;
    void SetDeviceDescription(CDeviceDescription_PlugIn* description) override;
    void SetPublicDevmode(DEVMODEW* devmode) override;
    void SetPrivateDevmode(PrivateDevmode* priv) override;
    HRESULT Initialize(BYTE initMode) override;
    HRESULT GetFeatureData(const std::string& name, void* buffer, DWORD* size) override;
    HRESULT GetFeatureValueW(const std::string& name, std::u16string* value) override;
    HRESULT GetFeatureValueInt(const std::string& name, int* value) override;
    HRESULT GetFeatureValue(const std::string& name, std::string* value) override;
    HRESULT GetFeatureValuePtr(PCSTR name, PCSTR* value) override;
    HRESULT GetDevmodeFeatureValue(const DEVMODEW* devmode, DWORD size, PCSTR name, PCSTR* value) override;
    HRESULT SetDevmodeFeatureValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                                    DWORD count, DWORD* written, DWORD* result) override;
    HRESULT SetFeatureData(const std::string& name, const void* data, DWORD size) override;
    HRESULT SetFeatureValueW(const std::string& name, const std::u16string& value) override;
    HRESULT SetFeatureValueInt(const std::string& name, int value) override;
    // 0, or E_FAIL for every other answer (a refusal by the driver customisation included).
    HRESULT SetFeatureValue(const std::string& name, const std::string& value) override;
    HRESULT SetFeatureValuePair(const PRINT_FEATURE_OPTION& pair, DWORD* result) override;
    // 0 set, 1 refused by the driver customisation, negative on failure. result may be null.
    HRESULT SetFeatureValuePtr(PCSTR name, PCSTR value, DWORD* result) override;
    HRESULT SetDevmodeFeatureValue(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION& pair) override;
    HRESULT GetFeatureNames(std::vector<std::string>* names) override;
    HRESULT GetFeatureNameList(std::list<std::string>* names) override;
    // The manager's own array, valid for its life: description features, then core-only ones.
    HRESULT EnumFeatures(PCSTR** names, DWORD* count) override;
    HRESULT GetOptionNames(const std::string& name, std::vector<std::string>* options, int filter) override;
    HRESULT GetOptionNameList(const std::string& name, std::list<std::string>* options, int filter) override;
    HRESULT EnumOptions(PCSTR name, PCSTR** options, DWORD* count, int filter) override;
    HRESULT GetGlobalAttribute(const std::string& keyword, std::string* value) override;
    HRESULT GetGlobalAttributePtr(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetGlobalEntry(PCSTR keyword, CDDAttribute* entry) override;
    HRESULT GetFeatureAttributeList(const std::string& name, const std::string& keyword,
                                    std::vector<std::string>* values) override;
    HRESULT GetFeatureAttribute(PCSTR name, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetOptionAttributeList(const std::string& name, const std::string& option, const std::string& keyword,
                                   std::vector<std::string>* values) override;
    HRESULT GetOptionAttribute(PCSTR name, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                               DWORD* size) override;
    int GetFeatureScope(const std::string& name) override;
    int GetFeatureScopePtr(PCSTR name) override;
    int GetFeatureInputType(const std::string& name) override;
    int GetFeatureInputTypePtr(PCSTR name) override;
    int GetOptionIndex(const std::string& name, const std::string& option) override;
    int GetOptionIndexPtr(PCSTR name, PCSTR option) override;
    bool GetFeatureDisplayName(const std::string& name, std::u16string* value) override;
    HRESULT GetFeatureDisplayNamePtr(PCSTR name, PCWSTR* value) override;
    bool GetOptionDisplayName(const std::string& name, const std::string& option, std::u16string* value) override;
    HRESULT GetOptionDisplayNamePtr(PCSTR name, PCSTR option, PCWSTR* value) override;
    FeatureSnapshot* SnapshotFeatureValues() override;
    void RestoreFeatureValues(const FeatureSnapshot& snapshot) override;
    HRESULT SaveSettings(HANDLE printer, int context) override;
    void LoadSettings(HANDLE printer, int context, bool markLoaded) override;
    void SetPrinterHandle(HANDLE printer) override;
    HANDLE GetPrinterHandle() override;
    CDeviceDescription_PlugIn* GetDeviceDescription() override;
    bool IsLoaded() override;
    HRESULT GetFontSubstitution(PCWSTR font, PCWSTR* deviceFont) override;
    HRESULT SetFontSubstitution(PCWSTR font, PCWSTR deviceFont) override;
    DEVMODEW* GetPublicDevmode() override;
    HRESULT GetDeviceFontNames(std::vector<std::string>* names) override;
    HRESULT GetFontSubstitutionNames(const std::string& font, std::vector<std::u16string>* names) override;
    HRESULT GetDeviceFontAttributeList(const std::string& font, const std::string& keyword,
                                       std::vector<std::string>* values) override;
    HRESULT GetDeviceFontAttribute(PCSTR font, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    int GetSettingsMode() override;
    BYTE GetInitMode() override;
    bool IsFormDatabaseEmulated() override;
    CSgqInfo* GetSgqInfo() override;
    bool IsCustomizedDriver() override;

    // Rows 64 to 94.
    virtual HRESULT RebindDevmodes(BYTE initMode);
    // The DDM operations answer without effect here (E_FAIL, nothing, 0, false).
    virtual HRESULT SetDdmDword(DEVMODEW* devmode, DWORD size, WORD id, DWORD value);
    virtual HRESULT GetDdmDword(DEVMODEW* devmode, DWORD size, WORD id, DWORD* value);
    virtual HRESULT SetDdmStringA(DEVMODEW* devmode, DWORD size, WORD id, PCSTR text, DWORD length);
    virtual HRESULT GetDdmStringA(DEVMODEW* devmode, DWORD size, WORD id, PCSTR* text);
    virtual HRESULT GetDdmStringABuffer(DEVMODEW* devmode, DWORD size, WORD id, char* buffer, DWORD* length);
    virtual HRESULT SetDdmLogFontW(WORD id, LOGFONTW font);
    virtual HRESULT SetDdmLogFontA(WORD id, LOGFONTA font);
    virtual HRESULT GetDdmLogFontW(WORD id, LOGFONTW* font);
    virtual HRESULT GetDdmLogFontA(WORD id, LOGFONTA* font);
    virtual void GetDdmIds(std::vector<WORD>* ids);
    virtual int GetDdmValueSize(WORD id, int* type);
    virtual bool GetDdmValueList(WORD id, std::vector<DWORD>* values);
    // Print-time constraint operations; without the constraint engine no handler is made.
    virtual bool ResolvePrintTimeConstraints();
    virtual bool EnsureConstraintHandler();
    virtual bool IsFeatureEnabled(const std::string& name);
    virtual void SetRequestedPaperSize(int16_t paperSize, int32_t isSet);
    virtual void GetRequestedPaperSize(int16_t* paperSize, int32_t* isSet);
    virtual void* GetPrintTimeBlocker();
    virtual bool ApplyStartPrintingConstraints(CFinalSolutionsInfo* solutions);
    virtual bool ApplyFinalSolutions(CFinalSolutionsInfo* solutions);
    virtual int SetSettingsMode(int context);
    // A text beginning with "@" becomes the first result of that constraint macro; false when
    // the macro cannot be evaluated (the text stays).
    virtual bool ExpandMacroValue(std::string* text);
    virtual void CreatePublicFeatures();
    virtual void ResetDefaultFeatures(int context);
    virtual void ResetToDefaults(int context);
    virtual void ResetAllFeatures();
    virtual bool IsResettableToDefault(const std::string& name);
    virtual bool IsSpecialFeature(const std::string& name);
    virtual void ResetFeatureToDefault(const std::string& name);
    virtual bool GetFeatureStoreKind(DWORD* kind, const std::string& name);

    // Not slots.
    CDeviceModelContainer* GetContainer() { return container_.get(); }
    // The feature object of a name, null when the manager has none.
    CFeature* FindFeature(const std::string& name) const;
    bool IsInitialized() const { return initialized_ != 0; }

private:
    bool BuildFeatures();
    CFeature* CreateDescriptionFeature(const char* name, const DxdNodeRef& node, bool* ownClass);
    void RebindModels();

    int settingsContext_ = kContextNotLoaded;
    HANDLE printer_ = nullptr;
    BYTE loaded_ = 0;
    DEVMODEW* publicDevmode_ = nullptr;
    IPrintCoreHelperPS* helperPS_ = nullptr;
    IPrintCoreHelperUni* helperUni_ = nullptr;
    CDeviceDescription_PlugIn* description_ = nullptr;
    PrivateDevmode* privateDevmode_ = nullptr;
    std::unique_ptr<CDeviceModelContainer> container_;
    std::unordered_map<std::string, CFeature*> features_;
    std::vector<std::string> ownClassFeatures_;
    std::vector<PCSTR> featureNames_;
    std::vector<std::string> coreOnlyNames_;
    int firstCoreOnlyIndex_ = 0;
    ICstHandler* cstHandler_ = nullptr;
    int16_t requestedPaperSize_ = 0;
    int32_t requestedPaperSizeSet_ = 0;
    CSgqInfo* sgqInfo_ = nullptr;
    std::unique_ptr<CSgqManagerLink> sgqLink_;
    CDevmodeEmulationCfg* emulation_ = nullptr;
    BYTE initMode_ = 0;
    BYTE initialized_ = 0;
    BYTE customizedDriver_ = 0;
};

}  // namespace Kwpf
