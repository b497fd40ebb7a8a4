// The device models a manager asks for settings by feature name: the common interface
// CDeviceModel, the container holding the three models by index (0 plug-in, 1 core, 2 public)
// and the public model over eighteen fields of the public device mode.
//
// Attribute answers: type code (1 Boolean, 4 number, 5 narrow text, 6 wide text, 7 bytes,
// 8 size, 9 rectangle), value pointer, size in bytes. Every pointer handed out stays owned by
// the model, the description or the core; callers never free it.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "description/dxddescription.h"
#include "win/printcore.h"
#include "win/types.h"

namespace Kwpf {

struct PrivateDevmode;

// Virtual operations in slot order; the base answers are those a model keeps for what it
// does not hold.
class CDeviceModel {
public:
    CDeviceModel(const CDeviceModel&) = delete;
    CDeviceModel& operator=(const CDeviceModel&) = delete;

    virtual ~CDeviceModel() = default;
    virtual HRESULT EnumFeatureNodes(std::vector<DxdNodeRef>* nodes);
    virtual HRESULT Reserved2(DWORD, DWORD, DWORD, DWORD, DWORD);
    virtual HRESULT EnumFeatures(PCSTR** list, DWORD* count);
    virtual HRESULT EnumOptionsByNode(const DxdNodeRef* feature, PCSTR** list, DWORD* count);
    virtual HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count);
    virtual HRESULT GetFontSubstitution(PCWSTR trueTypeFace, PCWSTR* deviceFont);
    virtual HRESULT GetFeatureData(PCSTR feature, void* buffer, DWORD* size);
    virtual HRESULT GetOption(PCSTR feature, PCSTR* option);
    virtual HRESULT GetDevmodeOption(const DEVMODEW* devmode, DWORD size, PCSTR feature, PCSTR* option);
    virtual HRESULT SetFontSubstitution(PCWSTR trueTypeFace, PCWSTR deviceFont);
    virtual HRESULT SetFeatureData(PCSTR feature, const void* data, DWORD size);
    // result may be null.
    virtual HRESULT SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result);
    virtual HRESULT SetDevmodeOption(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION* pair, DWORD* result);
    virtual HRESULT SetOptions(DEVMODEW* devmode, DWORD size, BOOL resolveConflicts, const PRINT_FEATURE_OPTION* pairs,
                               DWORD count, DWORD* pairsWritten, DWORD* result);
    virtual HRESULT GetFeatureAttributeByNode(const DxdNodeRef* feature, PCSTR attribute, DWORD* type, PBYTE* value,
                                              DWORD* size);
    virtual HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetOptionAttributeByNode(const DxdNodeRef* feature, PCSTR option, PCSTR attribute, DWORD* type,
                                             PBYTE* value, DWORD* size);
    virtual HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                                       DWORD* size);
    virtual HRESULT Reserved20(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
    virtual HRESULT GetGlobalEntry(PCSTR keyword, CDDAttribute* entry);
    virtual HRESULT GetEntryByNode(const DxdNodeRef* node, PCSTR keyword, CDDAttribute* entry);
    virtual HRESULT GetFeatureEntry(PCSTR feature, PCSTR keyword, CDDAttribute* entry);
    virtual HRESULT GetOptionEntryByNode(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, CDDAttribute* entry);
    virtual HRESULT GetOptionEntry(PCSTR feature, PCSTR option, PCSTR keyword, CDDAttribute* entry);
    virtual void SaveSettings(HANDLE printer, int context);
    virtual void LoadSettings(HANDLE printer, int context);
    virtual void SetPublicDevmode(DEVMODEW* devmode);
    virtual void SetPrivateDevmode(PrivateDevmode* priv);
    virtual void SetCoreHelperPS(IPrintCoreHelperPS* helper);
    virtual void SetCoreHelperUni(IPrintCoreHelperUni* helper);
    virtual void SaveNamedSettings(HANDLE printer, std::string name);
    virtual void LoadNamedSettings(HANDLE printer, std::string name);
    virtual HRESULT EnumDeviceFonts(PCSTR** list, DWORD* count);
    virtual HRESULT Reserved35(DWORD, DWORD, DWORD);
    virtual HRESULT GetDeviceFontAttribute(PCSTR font, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetDeviceFontEntry(PCSTR font, PCSTR keyword, CDDAttribute* entry);
    // Value state of the feature in the store of that index (3 when the model keeps no store).
    virtual int GetStoredValueState(int store, PCSTR feature);

protected:
    CDeviceModel() = default;
};

// Owns the models of one manager.
class CDeviceModelContainer {
public:
    enum { kPlugInModel = 0, kCoreModel = 1, kPublicModel = 2 };

    CDeviceModelContainer() = default;
    CDeviceModelContainer(const CDeviceModelContainer&) = delete;
    CDeviceModelContainer& operator=(const CDeviceModelContainer&) = delete;

    virtual ~CDeviceModelContainer();
    virtual void Clear();
    virtual void CreateGpdModel(IPrintCoreHelperUni* helper);
    virtual void CreatePpdModel(IPrintCoreHelperPS* helper);
    virtual void CreatePlugInModel(CDeviceDescription_PlugIn* description, PrivateDevmode* priv, HANDLE printer);
    virtual void CreatePublicModel(DEVMODEW* devmode);
    virtual CDeviceModel* GetModel(int index);
    // True when the model was taken over; an occupied index keeps its model and the caller
    // keeps the one it offered.
    virtual bool AddModel(int index, CDeviceModel* model);
    virtual bool IsUnidrv();
    virtual void UpdatePublicDevmode(DEVMODEW* devmode);
    virtual void UpdatePrivateDevmode(PrivateDevmode* priv);
    virtual void UpdateCoreHelperPS(IPrintCoreHelperPS* helper);
    virtual void UpdateCoreHelperUni(IPrintCoreHelperUni* helper);

private:
    std::map<int, CDeviceModel*> models_;
    BYTE isUnidrv_ = 0;
};

}  // namespace Kwpf

// Eighteen fields of the public device mode as features. A field is read or written only
// when it lies inside the device mode's dmSize; otherwise the call answers E_FAIL.
class CDeviceModel_public : public Kwpf::CDeviceModel {
public:
    // 0 signed 16-bit number, 1 signed 32-bit number, 2 wide text of 32 characters,
    // 3 enumerated 16- or 32-bit number with an option table.
    enum FieldKind { kNumber16 = 0, kNumber32 = 1, kWideText = 2, kEnumerated = 3 };

    struct OptionValue {
        const char* name;  // null ends the table
        LONG value;
    };

    struct FieldRow {
        const char* feature;
        const char* const* optionNames;  // null for a non-enumerated field
        const char* defaultOption;
        FieldKind kind;
        size_t offset;  // in DEVMODEW
        size_t width;   // bytes
        const OptionValue* options;  // zero-ended; null for a non-enumerated field
        DWORD optionCount;
    };

    static constexpr DWORD kFieldCount = 18;
    static const FieldRow PublicFieldTable[kFieldCount];

    explicit CDeviceModel_public(DEVMODEW* devmode);
    ~CDeviceModel_public() override;

    HRESULT EnumFeatures(PCSTR** list, DWORD* count) override;
    HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override;
    HRESULT GetOption(PCSTR feature, PCSTR* option) override;
    HRESULT GetDevmodeOption(const DEVMODEW* devmode, DWORD size, PCSTR feature, PCSTR* option) override;
    HRESULT SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) override;
    HRESULT SetDevmodeOption(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION* pair, DWORD* result) override;
    HRESULT SetOptions(DEVMODEW* devmode, DWORD size, BOOL resolveConflicts, const PRINT_FEATURE_OPTION* pairs,
                       DWORD count, DWORD* pairsWritten, DWORD* result) override;
    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                               DWORD* size) override;
    void SetPublicDevmode(DEVMODEW* devmode) override;
    void SaveNamedSettings(HANDLE printer, std::string name) override;
    void LoadNamedSettings(HANDLE printer, std::string name) override;

    // The row of a feature name, null when there is none.
    static const FieldRow* FindRow(PCSTR feature);

private:
    // Keeps a wide copy of text; null when it does not convert.
    const WCHAR* KeepWide(const char* text, DWORD* bytes);

    DEVMODEW* devmode_;
    std::map<std::string, std::string> texts_;
    std::list<std::u16string> wideTexts_;
};
