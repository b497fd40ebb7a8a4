// Model 1 of a manager: the core driver's own features and options, reached through the core
// helper the core hands to the plug-in (raster core: CDeviceModel_Gpd, PostScript core:
// CDeviceModel_Ppd). The helper is not owned and no reference is taken on it.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "model/devicemodel.h"

namespace Kwpf {

class CDeviceModel_GpdPpd : public CDeviceModel {
public:
    ~CDeviceModel_GpdPpd() override;

    HRESULT EnumFeatures(PCSTR** list, DWORD* count) override;
    HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override;
    HRESULT GetFontSubstitution(PCWSTR trueTypeFace, PCWSTR* deviceFont) override;
    HRESULT GetOption(PCSTR feature, PCSTR* option) override;
    HRESULT GetDevmodeOption(const DEVMODEW* devmode, DWORD size, PCSTR feature, PCSTR* option) override;
    HRESULT SetFontSubstitution(PCWSTR trueTypeFace, PCWSTR deviceFont) override;
    HRESULT SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) override;
    HRESULT SetOptions(DEVMODEW* devmode, DWORD size, BOOL resolveConflicts, const PRINT_FEATURE_OPTION* pairs,
                       DWORD count, DWORD* pairsWritten, DWORD* result) override;
    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override = 0;
    HRESULT GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override = 0;
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                               DWORD* size) override = 0;
    void SaveNamedSettings(HANDLE printer, std::string name) override;
    void LoadNamedSettings(HANDLE printer, std::string name) override;

    // The core's document settings: its features in its order without the public device-mode
    // fields and without installable options. False when the core's features cannot be listed.
    virtual bool EnumSavedFeatures(std::vector<std::string>* list);

protected:
    explicit CDeviceModel_GpdPpd(IPrintCoreHelper* helper) : helper_(helper) {}

    IPrintCoreHelper* helper_;
    std::list<std::u16string> displayNames_;
};

class CDeviceModel_Gpd : public CDeviceModel_GpdPpd {
public:
    explicit CDeviceModel_Gpd(IPrintCoreHelperUni* helper) : CDeviceModel_GpdPpd(helper) {}

    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                               DWORD* size) override;
    void SetCoreHelperUni(IPrintCoreHelperUni* helper) override;
};

class CDeviceModel_Ppd : public CDeviceModel_GpdPpd {
public:
    explicit CDeviceModel_Ppd(IPrintCoreHelperPS* helper) : CDeviceModel_GpdPpd(helper) {}

    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                               DWORD* size) override;
    void SetCoreHelperPS(IPrintCoreHelperPS* helper) override;

private:
    // Keeps a wide copy of a synthesised feature's or option's name as its display name.
    bool AnswerDisplayName(PCSTR name, DWORD* type, PBYTE* value, DWORD* size);
    IPrintCoreHelperPS* PS() const { return static_cast<IPrintCoreHelperPS*>(helper_); }
};

}  // namespace Kwpf
