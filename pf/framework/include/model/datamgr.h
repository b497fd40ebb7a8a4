// The data-manager facade of the user interface, and the operations it and the customisation
// readers need of the device-model manager, the constraint handler and the light device-mode
// access. The manager, the handler and the light access implement these link interfaces.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class IResourceHandler;
class CWhyInfo;
class CFinalSolutions;

// What the framework calls on a device-model manager.
class IDeviceModelMgrLink {
public:
    virtual ~IDeviceModelMgrLink() = default;
    virtual HRESULT GetFeatureValue(const std::string& feature, std::string* value) = 0;
    virtual HANDLE GetPrinterHandle() = 0;
    virtual void SetPrinterHandle(HANDLE printer) = 0;
    virtual HRESULT SaveSettings(HANDLE printer, int context) = 0;
    // Text of a device-level keyword; E_INVALIDARG when it is not text.
    virtual HRESULT GetGlobalAttribute(const std::string& keyword, std::string* value) = 0;
    virtual HRESULT GetFeatureAttributeList(const std::string& feature, const std::string& keyword,
                                            std::vector<std::string>* values) = 0;
};

// What the framework calls on the device-mode handler's light access.
class IDMLiteAccessLink {
public:
    virtual ~IDMLiteAccessLink() = default;
    virtual HRESULT GetFeatureKeywordList(const std::string& feature, const std::string& keyword,
                                          std::vector<std::string>* values) = 0;
    virtual HRESULT GetGlobalKeyword(const std::string& keyword, std::string* value) = 0;
};

// What the facade calls on a constraint handler.
class ICstHandlerLink {
public:
    virtual ~ICstHandlerLink() = default;
    virtual HRESULT CheckChangeDefault(int ctx1, int ctx2, const std::string& feature, const std::string& option,
                                       CWhyInfo* why) = 0;
    // True when the check reports a change.
    virtual bool CheckChange(int ctx1, int ctx2, const std::string& feature, const std::string& option,
                             CFinalSolutions* solutions) = 0;
    virtual bool ResolveSecondary(int ctx1, int ctx2, const std::string& feature, const std::string& option,
                                  CFinalSolutions* solutions) = 0;
};

class CLayoutHandler;

// Bound to one manager; forwards to it and to the optional handlers, owning none of them.
class CDataMgr {
public:
    explicit CDataMgr(IDeviceModelMgrLink* manager, ICstHandlerLink* constraints = nullptr,
                      CLayoutHandler* layout = nullptr, IResourceHandler* resources = nullptr)
        : manager_(manager), constraints_(constraints), layout_(layout), resources_(resources) {}
    virtual ~CDataMgr() = default;

    HRESULT GetValue(const std::string& feature, std::string* value);
    HANDLE GetPrinterHandle();
    IDeviceModelMgrLink* GetDeviceModelMgr() const { return manager_; }
    void SetPrinterHandle(HANDLE printer);
    HRESULT SaveSettings(HANDLE printer, int context);
    HRESULT GetDeviceKeyword(const std::string& keyword, std::string* value);
    HRESULT IsConstrained(int ctx1, int ctx2, const std::string& feature, const std::string& option, CWhyInfo* why);
    bool ApplyConstraintActions(int ctx1, int ctx2, const std::string& feature, const std::string& option,
                                CFinalSolutions* solutions);

    ICstHandlerLink* GetConstraintHandler() const { return constraints_; }
    CLayoutHandler* GetLayoutHandler() const { return layout_; }
    IResourceHandler* GetResourceHandler() const { return resources_; }

private:
    IDeviceModelMgrLink* manager_;
    ICstHandlerLink* constraints_;
    CLayoutHandler* layout_;
    IResourceHandler* resources_;
};

}  // namespace Kwpf
