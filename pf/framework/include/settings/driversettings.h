// The settings router of the plug-in device model and the base of its nine stores.
//
// Every feature of the description with "*OEMDataType:" is kept by exactly one store; the
// store is chosen by that word and by "*Featuretype:" or "*FeatureProperty:". Each store keeps
// its values as typed fields in a value area (store 0: the feature values of the private
// device mode) and loads them lazily from its location after its store mode changed.
//
// Printer data used ("PrinterDriverData" of the printer, REG_BINARY): "FeatureDataCache_ID"
// (the description's file-set hash) and one "FeatureDataCache_<store>" value per store holding
// its StoreEntry records, so that later routers do not walk the description again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "description/dxddescription.h"
#include "settings/privdevmode.h"
#include "win/types.h"

namespace Kwpf {

class CFeatureOnDevmode;

// Store indexes (for 1 to 8 also the store kinds); 9 means no store.
inline constexpr DWORD kStoreDevmode = 0;
inline constexpr DWORD kStorePrinterData = 1;
inline constexpr DWORD kStoreUserInfoDocProp = 2;
inline constexpr DWORD kStoreUserInfoPrnProp = 3;
inline constexpr DWORD kStoreUserInfoPopUp = 4;
inline constexpr DWORD kStoreNonDev = 5;
inline constexpr DWORD kStoreTemp = 6;
inline constexpr DWORD kStoreDeviceOptions = 7;
inline constexpr DWORD kStoreDeviceCommunication = 8;
inline constexpr DWORD kStoreCount = 9;
inline constexpr DWORD kNoStore = 9;

// Store modes: where a store loads from and saves to now.
inline constexpr DWORD kStoreModePrinterData = 0;
inline constexpr DWORD kStoreModeUser = 1;
inline constexpr DWORD kStoreModeNamedSetting = 2;
inline constexpr DWORD kStoreModeFile = 4;
inline constexpr DWORD kStoreModeDevice = 6;
inline constexpr DWORD kStoreModeMemory = 7;

// Settings contexts handed to LoadSettings/SaveSettings.
inline constexpr DWORD kContextDefaults = 0;
inline constexpr DWORD kContextAccessorPrinter = 1;
inline constexpr DWORD kContextAccessorUser = 2;
inline constexpr DWORD kContextPrinting = 4;
inline constexpr DWORD kContextNamedSetting = 5;
inline constexpr DWORD kContextFile = 6;
inline constexpr DWORD kContextMemory = 7;
inline constexpr DWORD kContextNone = 8;

// Value states of a value object.
inline constexpr DWORD kValueFromDefault = 0;
inline constexpr DWORD kValueLoaded = 1;
inline constexpr DWORD kValueSet = 2;
inline constexpr DWORD kValueNotLoaded = 3;

// Data type codes of "*DataType:".
enum DataTypeCode : uint32_t {
    kTypeChar = 0,
    kTypeShort = 1,
    kTypeLong = 2,
    kTypeFloat = 3,
    kTypeDouble = 4,
    kTypeBool = 5,
    kTypeBit = 6,
    kTypeByte = 7,
    kTypeWord = 8,
    kTypeDword = 9,
    kTypeStr = 10,
};
inline constexpr uint32_t kDataTypeCount = 11;
// Name and element size of a type code; false for an unknown code.
bool GetDataTypeInfo(uint32_t code, const char** name, uint32_t* elementSize);
// Code of a type name (exact, case included); false for an unknown name.
bool FindDataType(const std::string& name, uint32_t* code, uint32_t* elementSize);

// One stored feature; also the record format of the feature-data cache values.
#pragma pack(push, 1)
struct StoreEntry {
    uint32_t featureIndex;  // the "*Feature:" entry
    uint32_t defaultIndex;  // "*DefaultOption:", else the first "*Option:"
    uint32_t orderIndex;    // "*DMOrder:", 0 without one
    uint32_t dataType;
    uint32_t elementSize;
    uint32_t count;
    uint32_t offset;  // in the store's value area
    uint8_t isPickOne;
    uint8_t isProtected;
    uint8_t reserved[2];
};
#pragma pack(pop)
static_assert(sizeof(StoreEntry) == 32);
static_assert(offsetof(StoreEntry, offset) == 24);
static_assert(offsetof(StoreEntry, isPickOne) == 28);
static_assert(offsetof(StoreEntry, isProtected) == 29);

// One row of the routing table; a null word means "no such word".
struct RoutingRow {
    DWORD store;
    const char* dataType;         // "*OEMDataType:"
    const char* featureType;      // "*Featuretype:"
    const char* featureProperty;  // "*FeatureProperty:"
};
extern const RoutingRow kRoutingTable[kStoreCount];

// The order of the device-mode fields: entries with "*DMOrder:" by their order texts compared
// byte by byte ("10" before "9"), entries without one after them; equal keys keep description
// order. The device-mode handler and field access lay out private device modes by it too.
bool DevmodeEntryLess(CDeviceDescription_PlugIn* description, const StoreEntry& a, const StoreEntry& b);
void SortDevmodeEntries(CDeviceDescription_PlugIn* description, std::vector<StoreEntry>* entries);

// The model group of the description: numeric "*ModelID:" with its low four bits cleared.
uint16_t GetModelGroup(CDeviceDescription_PlugIn* description);
bool IsModelGroupSetA(uint16_t group);
bool IsModelGroupSetB(uint16_t group);

class CPreservingMemory {
public:
    CPreservingMemory() = default;
    CPreservingMemory(const CPreservingMemory&) = delete;
    CPreservingMemory& operator=(const CPreservingMemory&) = delete;
    virtual ~CPreservingMemory() { Release(); }
    virtual void Release();
    BYTE* Allocate(DWORD size);
    void Attach(BYTE* pointer, DWORD size);
    BYTE* GetPointer() const { return pointer_; }
    DWORD GetSize() const { return size_; }

private:
    BYTE* pointer_ = nullptr;
    DWORD size_ = 0;
    bool owned_ = false;
};

// The store base: entries, value objects, store mode and the location operations.
class CPreservation {
public:
    CPreservation() = default;
    CPreservation(const CPreservation&) = delete;
    CPreservation& operator=(const CPreservation&) = delete;
    virtual ~CPreservation();                                                           // 0
    virtual void SetPrinter(HANDLE printer);                                            // 1
    virtual bool Build(CDeviceDescription_PlugIn* description, HANDLE printer, const char* dataType,
                       const char* featureType, const char* featureProperty, bool writeCache);  // 2
    virtual void CreateEntries(const std::vector<StoreEntry>& entries);                 // 3
    virtual bool SelectFeatures(const char* dataType, const char* featureType, const char* featureProperty,
                                std::vector<DxdNodeRef>* features);                     // 4
    virtual bool FillEntry(const DxdNodeRef& feature, StoreEntry* entry);               // 5
    virtual bool ParseDataType(const DxdNodeRef& feature, StoreEntry* entry);           // 6
    virtual void ParseInputType(const DxdNodeRef& feature, StoreEntry* entry);          // 7
    virtual void ParseSecurity(const DxdNodeRef& feature, StoreEntry* entry);           // 8
    virtual bool FindDefaultIndex(const DxdNodeRef& feature, StoreEntry* entry);        // 9
    virtual void FindOrderIndex(const DxdNodeRef& feature, StoreEntry* entry);          // 10
    virtual const char16_t* GetCacheId(const char* dataType, const char* featureType,
                                       const char* featureProperty);                    // 11
    virtual bool ComputeEntries(const char* dataType, const char* featureType, const char* featureProperty,
                                std::vector<StoreEntry>* entries);                      // 12
    virtual void SetStoreMode(DWORD mode);                                              // 13
    virtual void Clear();                                                               // 14
    virtual DWORD GetValueSize() const;                                                 // 15
    virtual bool SetBuffer(BYTE* area, DWORD size);                                     // 16
    virtual HRESULT SetFeatureValue(BYTE* area, const char* name, const char* text);    // 17
    virtual HRESULT GetFeatureValue(BYTE* area, const char* name, const char** text);   // 18
    virtual void Save(HANDLE printer, DWORD mode);                                      // 19
    virtual void Load(HANDLE printer, DWORD mode, DWORD context);                       // 20
    virtual void SetContext(DWORD context);                                             // 21
    virtual DWORD GetContext() const;                                                   // 22
    virtual DWORD GetValueState(const char* name) const;                                // 23
    virtual BYTE GetOriginMark() const;                                                 // 24
    virtual bool ParseDataTypeValue(const char* value, uint32_t* code, uint32_t* elementSize,
                                    uint32_t* count);                                   // 25
    virtual const char* GetCachedAttribute(const DxdNodeRef& feature, const char* keyword);  // 26
    virtual bool WriteEntryValue(BYTE* area, CFeatureOnDevmode* value, const char* text);   // 27
    virtual void ResetValueStates();                                                    // 28
    // Value texts are UTF-8; location texts are wide.
    virtual bool SaveValue(DWORD mode, const char* name, const std::string& text);      // 29
    virtual bool LoadValue(DWORD mode, const char* name, std::string* text);            // 30
    virtual bool LoadFromFile(const std::u16string& section, const char* name, std::u16string* out);        // 31
    virtual bool LoadFromFileOrUser(const std::u16string& section, const char* name, std::u16string* out);  // 32
    virtual bool LoadFromUser(const std::u16string& subKey, const char* name, std::u16string* out);         // 33
    virtual bool LoadFromUserOrDefault(const std::u16string& subKey, const char* name, std::u16string* out); // 34
    virtual bool LoadFromPrinterData(const std::u16string& subKey, const char* name, std::u16string* out);   // 35
    virtual bool GetDefaultValue(const char* name, std::u16string* out);                // 36
    virtual bool Reserved37();                                                          // 37
    virtual bool SaveToFile(const std::u16string& section, const char* name, const std::u16string& value);   // 38
    virtual bool SaveToUser(const std::u16string& subKey, const char* name, const std::u16string& value);    // 39
    virtual bool SaveToPrinterData(const std::u16string& subKey, const char* name,
                                   const std::u16string& value);                        // 40
    virtual void SortEntries(std::vector<StoreEntry>* entries);                         // 41
    virtual void AssignOffsets(std::vector<StoreEntry>* entries);                       // 42
    virtual bool LoadEntry(DWORD mode, const char* name, CFeatureOnDevmode* value);     // 43

    // Named context values: "SettingName", "DocPropFileName", "PrinterPreference".
    void SetNamedValue(const std::u16string& name, const std::u16string& value) { named_[name] = value; }
    bool GetNamedValue(const std::u16string& name, std::u16string* out) const;
    DWORD GetStoreMode() const { return storeMode_; }
    BYTE* GetArea() const { return area_; }
    DWORD GetAreaSize() const { return areaSize_; }
    HANDLE GetPrinter() const { return printer_; }
    CDeviceDescription_PlugIn* GetDescription() const { return description_; }
    // The value object of a feature of this store, or null.
    CFeatureOnDevmode* FindValue(const char* name) const;
    const std::map<std::string, CFeatureOnDevmode*>& GetValues() const { return values_; }
    // The settings file named by "DocPropFileName" when it is known, not empty and allowed
    // (IsAllowedSettingsFilePath).
    bool GetSettingsFilePath(std::u16string* path) const;

protected:
    // Checks cached records against the description; false when any does not fit.
    bool CachedEntriesFit(const std::vector<StoreEntry>& entries) const;

    DWORD storeMode_ = kStoreModeMemory;
    std::map<std::string, CFeatureOnDevmode*> values_;
    HANDLE printer_ = nullptr;
    CDeviceDescription_PlugIn* description_ = nullptr;
    BYTE originMark_ = 3;
    DWORD valueSize_ = 65536;
    BYTE* area_ = nullptr;
    DWORD areaSize_ = 0;
    std::map<std::u16string, std::u16string> named_;
    DWORD context_ = kContextNone;
};

// The router: nine stores and their value areas.
class CPrinterDriverSettings {
public:
    // Builds the stores from the description and binds store 0 to the private part (may be null).
    CPrinterDriverSettings(CDeviceDescription_PlugIn* description, HANDLE printer, PrivateDevmode* privateDevmode);
    CPrinterDriverSettings(const CPrinterDriverSettings&) = delete;
    CPrinterDriverSettings& operator=(const CPrinterDriverSettings&) = delete;
    virtual ~CPrinterDriverSettings();                                                   // 0
    // Binds store 0 to the feature values 28 bytes behind the part's start (null: no change).
    virtual void SetPrivateDevmode(PrivateDevmode* privateDevmode);                      // 1
    virtual HRESULT GetFeatureData(const char* name, void* buffer, DWORD* size);         // 2
    // The text stays valid while the router lives (byte arrays: until the next such read).
    virtual HRESULT GetOption(DEVMODEW* devmode, DWORD size, const char* name, const char** text);  // 3
    virtual HRESULT SetFeatureData(const char* name, const void* bytes, DWORD length);   // 4
    virtual HRESULT SetOption(DEVMODEW* devmode, DWORD size, const char* name, const char* text);   // 5
    virtual bool SaveSettings(HANDLE printer, int context);                              // 6
    virtual bool LoadSettings(HANDLE printer, int context);                              // 7
    // 0 to 3; 3 for a store index outside 0 to 8 or a feature the store does not keep.
    virtual int GetStoredValueState(int store, const char* name);                        // 8
    virtual bool ResolveBuffer(DEVMODEW* devmode, DWORD size, DWORD store, BYTE** area); // 9

    CPreservation* GetStore(DWORD index) const { return index < kStoreCount ? stores_[index] : nullptr; }
    // The index of the store that keeps the feature, kNoStore when none does.
    DWORD FindStoreOf(const char* name) const;

    // Store modes by settings context (columns: store index).
    static DWORD SaveModeFor(int context, DWORD store);
    static DWORD LoadModeFor(int context, DWORD store);

private:
    void CopyNamedValues(bool loading);

    CPreservation* stores_[kStoreCount] = {};
    CPreservingMemory blocks_[kStoreCount];
};

// Attribute values of feature entries, process-wide, per description.
class CAttributeCache_Singleton {
public:
    static CAttributeCache_Singleton* GetInstance(CDeviceDescription_PlugIn* description);
    CAttributeCache_Singleton(const CAttributeCache_Singleton&) = delete;
    CAttributeCache_Singleton& operator=(const CAttributeCache_Singleton&) = delete;
    virtual ~CAttributeCache_Singleton() = default;
    virtual void Add(CDeviceDescription_PlugIn* description, uint32_t entry, const char* keyword, const char* value);
    virtual const char* Find(CDeviceDescription_PlugIn* description, uint32_t entry, const char* keyword);
    // Forgets every value (tests; descriptions that were deleted).
    static void Reset();

private:
    CAttributeCache_Singleton() = default;
    static int MapIndex(const char* keyword);
    std::map<std::pair<const void*, uint32_t>, const char*> maps_[7];
};

}  // namespace Kwpf
