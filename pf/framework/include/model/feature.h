// Features: one object per feature name of a device-model manager. A feature holds no value of
// its own; it asks the container's models in turn (0 plug-in, 1 core, 2 public device mode)
// and adds the driver customisation rules (customised default, lock against changes), the
// option filtering by the constraint macro "@CM_<name>" and, for description features, the
// mapping onto a feature of the core driver ("*GPDKeywordMap:" / "*PPDKeywordMap:").
//
// Results: 0 success, E_FAIL failure, 1 for a change refused by customisation. Values handed
// out point into the feature or the models and stay valid until the feature changes again or
// the manager is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "description/customize.h"
#include "description/dxddescription.h"
#include "win/types.h"

struct PRINT_FEATURE_OPTION;

namespace Kwpf {

class CDeviceModelContainer;
class CDeviceModelMgr;

// Evaluation of option macros ("@CM_<feature>") by the constraint engine.
class IOptionMacroEvaluator {
public:
    virtual ~IOptionMacroEvaluator() = default;
    // True when the macro exists and applies; allowed then receives the values it permits.
    // False leaves every option in place.
    virtual bool EvaluateMacroForManager(CDeviceModelMgr* manager, const std::string& macro,
                                         const std::string& argument, std::vector<std::string>* allowed) = 0;
};

// Used until the constraint engine installs its evaluator: no macro applies.
class CNoOptionMacroEvaluator : public IOptionMacroEvaluator {
public:
    bool EvaluateMacroForManager(CDeviceModelMgr* manager, const std::string& macro, const std::string& argument,
                                 std::vector<std::string>* allowed) override;
};

// The process-wide evaluator; null restores the stand-in. Not owned.
void SetOptionMacroEvaluator(IOptionMacroEvaluator* evaluator);
IOptionMacroEvaluator* GetOptionMacroEvaluator();

// The customisation of one feature as read at its construction.
struct CFeatureCustomizeInfo {
    CCustomizeState state;          // parsed "*CustomizeFlag:"
    std::string flagText;           // "*CustomizeFlag:" as read
    std::string customizedDefault;  // decoded when the feature is protected
    int32_t type = 0;               // attribute type of the customised default
    uint32_t size = 0;              // its size in bytes
};

class CFeature {
public:
    // owningModel answers attribute, option-attribute and option-list questions.
    CFeature(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name, DWORD owningModel,
             bool needOptionUpdate);
    CFeature(const CFeature&) = delete;
    CFeature& operator=(const CFeature&) = delete;
    virtual ~CFeature();

    // Public operations, called by the manager.
    // The filtered option list (cached); filter is for the features that understand one.
    virtual HRESULT GetOptions(PCSTR** list, DWORD* count, DWORD filter);
    virtual HRESULT GetData(void* buffer, DWORD* size);
    virtual HRESULT GetValue(PCSTR* value);
    virtual HRESULT GetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value);
    virtual HRESULT SetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                                     DWORD count, DWORD* written, DWORD* result);
    virtual HRESULT SetData(const void* data, DWORD size);
    // result may be null; the model that takes the value writes its set result there.
    virtual HRESULT SetValue(PCSTR value, DWORD* result);
    virtual HRESULT GetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetEntry(PCSTR keyword, CDDAttribute* entry);
    virtual HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetOptionEntry(PCSTR option, PCSTR keyword, CDDAttribute* entry);
    // 0 unknown, 1 document, 2 printer.
    virtual int GetScope();
    // 11 none, 6 pick-one, 2 integer, 7 text, 8 action.
    virtual int GetInputType();
    virtual PCSTR GetName();

    // Overridable implementations.
    virtual HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT DoGetData(void* buffer, DWORD* size);
    virtual HRESULT DoGetValue(PCSTR* value);
    virtual HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value);
    virtual HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                                       DWORD count, DWORD* written, DWORD* result);
    virtual HRESULT DoSetData(const void* data, DWORD size);
    virtual HRESULT DoSetValue(PCSTR value, DWORD* result);
    virtual HRESULT GetNeedOptionUpdate(DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT DoGetAttributePair(PCSTR keyword, PBYTE* value);
    // The owning model's unfiltered option list.
    virtual HRESULT DoEnumOptions(PCSTR** list, DWORD* count);
    // Erases the options that the macro "@CM_" + feature does not allow.
    virtual HRESULT RemoveOptionsByMacro(const std::string& feature, std::vector<std::string>* options);
    // Replaces out by the options of list that the macro "@CM_" + name allows, in list order.
    virtual HRESULT FilterOptionsByMacro(PCSTR* list, DWORD count, std::vector<PCSTR>* out);
    // True when model 2's "DMFields" of the device mode has a bit of mask.
    virtual bool IsDmFieldSet(const DEVMODEW* devmode, DWORD size, DWORD mask);

    CDeviceModelMgr* GetManager() const { return manager_; }
    CDeviceModelContainer* GetContainer() const { return container_; }
    DWORD GetOwningModel() const { return owningModel_; }
    const CFeatureCustomizeInfo& GetCustomizeInfo() const { return customize_; }

protected:
    bool IsNotChangeable() const { return customize_.state.IsNotChangeable(); }
    // The manager's customised-driver flag; false without a manager.
    bool IsCustomizedDriver() const;
    // Asks the macro evaluator; false when the macro does not apply.
    bool EvaluateOptionMacro(const std::string& feature, std::vector<std::string>* allowed);

    CDeviceModelContainer* container_;
    const char* name_;
    DWORD owningModel_;
    CDeviceModelMgr* manager_;
    std::vector<PCSTR> optionCache_;
    uint8_t needOptionUpdate_;
    CFeatureCustomizeInfo customize_;
    std::string noneText_;

private:
    void LoadCustomization();
};

// A feature of the device description (owning model 0).
class CFeature_PlugIn : public CFeature {
public:
    CFeature_PlugIn(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name,
                    const DxdNodeRef& featureNode, bool needOptionUpdate = false);
    ~CFeature_PlugIn() override;

    HRESULT GetEntry(PCSTR keyword, CDDAttribute* entry) override;
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetOptionEntry(PCSTR option, PCSTR keyword, CDDAttribute* entry) override;
    int GetScope() override;
    int GetInputType() override;
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetData(void* buffer, DWORD* size) override;
    HRESULT DoGetValue(PCSTR* value) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;
    HRESULT DoSetData(const void* data, DWORD size) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;
    HRESULT DoEnumOptions(PCSTR** list, DWORD* count) override;

    // core receives own first; true when the map holds own, core then holding the core option.
    virtual bool MapCoreKeyword(const std::string& own, std::string* core);
    // The core feature keyword; empty when the feature is not mapped.
    virtual const std::string& GetCoreKeyword();
    virtual void InitKeywordMap(CDeviceModelContainer* container);
    virtual HRESULT EnumMappedOptions(PCSTR** list, DWORD* count);
    virtual HRESULT EnumOwnOptions(PCSTR** list, DWORD* count);

    const DxdNodeRef& GetFeatureNode() const { return featureNode_; }

protected:
    // "*GPDKeywordMap:" with the GPD core, else "*PPDKeywordMap:".
    const char* KeywordMapName() const;
    // The own option that a core answer maps back to; the answer itself when none does.
    PCSTR MapBackToOwn(PCSTR coreOption);

    std::map<std::string, std::string> optionMap_;
    std::string coreKeyword_;
    std::vector<PCSTR> ownOptionCache_;
    DxdNodeRef featureNode_;
};

// A feature of the core driver that the description does not define (owning model 1).
class CFeature_GpdPpd : public CFeature {
public:
    CFeature_GpdPpd(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name);
    int GetScope() override;
    int GetInputType() override;
};

// Read-only features answered from the running system (owning model 0).
class CFeature_System : public CFeature {
public:
    CFeature_System(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name);
    HRESULT GetOptionAttribute(PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetAttribute(PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT DoGetValue(PCSTR* value) override;
    // Each system feature answers its own; this one throws std::logic_error.
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoSetDevmodeValues(DEVMODEW* devmode, DWORD size, BOOL resolve, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* written, DWORD* result) override;
    HRESULT DoSetValue(PCSTR value, DWORD* result) override;
};

// "OSType": "Windows2000", "WindowsXP", "Windows2003", "WindowsVista", "Windows10OrLater".
class CFeature_OSType : public CFeature_System {
public:
    CFeature_OSType(CDeviceModelMgr* manager, CDeviceModelContainer* container);
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoEnumOptions(PCSTR** list, DWORD* count) override;
};

// "CPUType": "Intelx86", "AMD64".
class CFeature_CPUType : public CFeature_System {
public:
    CFeature_CPUType(CDeviceModelMgr* manager, CDeviceModelContainer* container);
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
    HRESULT DoEnumOptions(PCSTR** list, DWORD* count) override;
};

// "PluginType": "PScript", "UniDrv".
class CFeature_PluginType : public CFeature_System {
public:
    CFeature_PluginType(CDeviceModelMgr* manager, CDeviceModelContainer* container);
    HRESULT GetOptions(PCSTR** list, DWORD* count, DWORD filter) override;
    HRESULT DoGetDevmodeValue(const DEVMODEW* devmode, DWORD size, PCSTR* value) override;
};

}  // namespace Kwpf
