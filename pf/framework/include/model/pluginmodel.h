// Model 0 of every manager: the features of the device description. Feature lists, option
// lists, attributes, display names, bitmaps and device fonts come from the loaded description;
// resource references ("RESDLL.<option>.<id>") are resolved through the description's resource
// libraries; current values are read and written through the settings router, which keeps
// each feature in its store.
//
// Every value handed out points into the description, into the model's value cache, into its
// interned wide names or to static data; it stays valid until the model is destroyed.
#pragma once

#include <list>
#include <string>

#include "model/devicemodel.h"

namespace Kwpf {

class CPrinterDriverSettings;
class CResourceHandler;
class CDataCache;
struct PrivateDevmode;

class CDeviceModel_PlugIn : public CDeviceModel {
public:
    // Throws std::invalid_argument("CDeviceModel_PlugIn") without a description.
    CDeviceModel_PlugIn(CDeviceDescription_PlugIn* description, PrivateDevmode* priv, HANDLE printer);
    ~CDeviceModel_PlugIn() override;

    HRESULT EnumFeatureNodes(std::vector<DxdNodeRef>* nodes) override;
    HRESULT EnumFeatures(PCSTR** list, DWORD* count) override;
    HRESULT EnumOptionsByNode(const DxdNodeRef* feature, PCSTR** list, DWORD* count) override;
    HRESULT EnumOptions(PCSTR feature, PCSTR** list, DWORD* count) override;
    HRESULT GetFeatureData(PCSTR feature, void* buffer, DWORD* size) override;
    HRESULT GetOption(PCSTR feature, PCSTR* option) override;
    HRESULT GetDevmodeOption(const DEVMODEW* devmode, DWORD size, PCSTR feature, PCSTR* option) override;
    HRESULT SetFeatureData(PCSTR feature, const void* data, DWORD size) override;
    HRESULT SetOption(const PRINT_FEATURE_OPTION* pair, DWORD* result) override;
    HRESULT SetDevmodeOption(DEVMODEW* devmode, DWORD size, const PRINT_FEATURE_OPTION* pair, DWORD* result) override;
    HRESULT SetOptions(DEVMODEW* devmode, DWORD size, BOOL resolveConflicts, const PRINT_FEATURE_OPTION* pairs,
                       DWORD count, DWORD* pairsWritten, DWORD* result) override;
    HRESULT GetFeatureAttributeByNode(const DxdNodeRef* feature, PCSTR attribute, DWORD* type, PBYTE* value,
                                      DWORD* size) override;
    HRESULT GetFeatureAttribute(PCSTR feature, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetGlobalAttribute(PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetOptionAttributeByNode(const DxdNodeRef* feature, PCSTR option, PCSTR attribute, DWORD* type,
                                     PBYTE* value, DWORD* size) override;
    HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, DWORD* type, PBYTE* value,
                               DWORD* size) override;
    HRESULT GetGlobalEntry(PCSTR keyword, CDDAttribute* entry) override;
    HRESULT GetEntryByNode(const DxdNodeRef* node, PCSTR keyword, CDDAttribute* entry) override;
    HRESULT GetFeatureEntry(PCSTR feature, PCSTR keyword, CDDAttribute* entry) override;
    HRESULT GetOptionEntryByNode(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, CDDAttribute* entry) override;
    HRESULT GetOptionEntry(PCSTR feature, PCSTR option, PCSTR keyword, CDDAttribute* entry) override;
    void SaveSettings(HANDLE printer, int context) override;
    void LoadSettings(HANDLE printer, int context) override;
    void SetPrivateDevmode(PrivateDevmode* priv) override;
    HRESULT EnumDeviceFonts(PCSTR** list, DWORD* count) override;
    HRESULT GetDeviceFontAttribute(PCSTR font, PCSTR attribute, DWORD* type, PBYTE* value, DWORD* size) override;
    HRESULT GetDeviceFontEntry(PCSTR font, PCSTR keyword, CDDAttribute* entry) override;
    int GetStoredValueState(int store, PCSTR feature) override;

    // Own operations. Names ending in Text answer wide text (type 6), in Keyword narrow text
    // (type 5), unless said otherwise.
    virtual HRESULT GetWaterMarkListAttribute(const DxdNodeRef* feature, PCSTR option, PCSTR attribute, DWORD* type,
                                              PBYTE* value, DWORD* size);
    virtual HRESULT GetGlobalKeyword(PCSTR keyword, PBYTE* value, DWORD* size);
    virtual HRESULT GetNodeText(const DxdNodeRef* node, PCSTR keyword, PBYTE* value, DWORD* size);
    virtual HRESULT GetNodeKeyword(const DxdNodeRef* node, PCSTR keyword, PBYTE* value, DWORD* size);
    virtual HRESULT GetOptionText(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, PBYTE* value, DWORD* size);
    virtual HRESULT GetOptionKeyword(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, PBYTE* value,
                                     DWORD* size);
    virtual HRESULT GetOptionKeywordByName(PCSTR feature, PCSTR option, PCSTR keyword, PBYTE* value, DWORD* size);
    virtual HRESULT GetBooleanKeyword(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetBinaryKeyword(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetFeatureDisplayName(const DxdNodeRef* feature, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetOptionDisplayName(const DxdNodeRef* feature, PCSTR option, DWORD* type, PBYTE* value,
                                         DWORD* size);
    virtual HRESULT GetOptionRegisterName(const DxdNodeRef* feature, PCSTR option, DWORD* type, PBYTE* value,
                                          DWORD* size);
    virtual HRESULT GetDefaultOption(const DxdNodeRef* node, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetCustomImageableArea(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetCustomPaperDimension(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetHWMargins(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetMaxMediaHeight(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetMaxMediaWidth(PCSTR feature, PCSTR option, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetFeatureBitmap(const DxdNodeRef* feature, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetOptionBitmap(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, DWORD* type, PBYTE* value,
                                    DWORD* size);
    virtual HRESULT GetEntry(const DxdNodeRef* parent, PCSTR keyword, CDDAttribute* entry);
    virtual HRESULT GetText(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT GetKeyword(const DxdNodeRef* node, PCSTR keyword, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT LookupFeatureDisplayName(const DxdNodeRef* feature, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT LookupOptionDisplayName(const DxdNodeRef* feature, PCSTR option, DWORD* type, PBYTE* value,
                                            DWORD* size);
    virtual HRESULT LookupOptionRegisterName(const DxdNodeRef* feature, PCSTR option, DWORD* type, PBYTE* value,
                                             DWORD* size);
    virtual HRESULT LookupFeatureBitmap(const DxdNodeRef* feature, DWORD* type, PBYTE* value, DWORD* size);
    virtual HRESULT LookupOptionBitmap(const DxdNodeRef* feature, PCSTR option, PCSTR keyword, DWORD* type,
                                       PBYTE* value, DWORD* size);
    // "*" + name + ":"; empty without a name.
    virtual std::string BuildKeyword(PCSTR name);
    // "*%*" a "*%*" b "*%*" c "*%*"; a null part adds nothing.
    virtual std::string BuildCacheKey(PCSTR a, PCSTR b, PCSTR c);
    // "RESDLL.<option>.<id>" anywhere in text: the option's "*Name:" library and the id.
    virtual bool ParseResourceRef(const std::string& text, std::u16string* library, UINT* id);
    virtual HRESULT GetDeviceFontText(PCSTR font, PCSTR keyword, PBYTE* value, DWORD* size);
    virtual HRESULT LookupDeviceFontDisplayName(PCSTR font, DWORD* type, PBYTE* value, DWORD* size);
    // The kept wide copy of a UTF-8 text.
    virtual const WCHAR* InternWideString(const std::string& text);

    // The cached display name of a device font; "unknown" when it has none.
    HRESULT GetDeviceFontDisplayName(PCSTR font, DWORD* type, PBYTE* value, DWORD* size);

    CDeviceDescription_PlugIn* GetDescription() const { return description_; }
    CPrinterDriverSettings* GetSettings() const { return router_; }

private:
    // A cached answer under key; true when found.
    bool FromCache(const std::string& key, DWORD* type, PBYTE* value, DWORD* size);
    // Hands a new[] buffer to the cache under key and answers it.
    void ToCache(const std::string& key, DWORD type, PBYTE value, DWORD size, DWORD* outType, PBYTE* outValue,
                 DWORD* outSize);
    HRESULT FindFeature(PCSTR feature, DxdNodeRef* node);
    HRESULT FindOption(const DxdNodeRef* feature, PCSTR option, DxdNodeRef* node);
    HRESULT FindDeviceFont(PCSTR font, DxdNodeRef* node);
    // A bitmap reference "<feature>.<option>.<id>" as "<library>=<id>" in a new[] buffer.
    HRESULT ResolveBitmapRef(const char* text, PBYTE* value, DWORD* size);
    // A fixed answer of the custom paper sizes, cached under (feature, option, attribute).
    HRESULT FixedAnswer(PCSTR feature, PCSTR option, PCSTR attribute, DWORD type, const void* data, DWORD bytes,
                        DWORD* outType, PBYTE* value, DWORD* size);
    const char* FeatureNameOf(const DxdNodeRef* feature);

    CDeviceDescription_PlugIn* description_;
    CPrinterDriverSettings* router_;
    CResourceHandler* resources_;
    CDataCache* cache_;
    std::list<std::u16string> wideNames_;
};

}  // namespace Kwpf
