// Driver customisation: per-feature customise flags, the customised-driver mark and the
// device-mode emulation sections ("DME,<n>") of the customisation file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class IDeviceModelMgrLink;
class IDMLiteAccessLink;

// Flag bit 2 marks a customised default and bit 4 a value that may not be changed. Any non-zero
// flags count as parsed, so a state left with no bits set reads as unparsed.
class CCustomizeState {
public:
    void Parse(const std::string& text);
    bool HasCustomizedDefault() const { return (flags_ & 2) != 0; }
    bool IsNotChangeable() const { return (flags_ & 4) != 0; }
    bool IsParsed() const { return flags_ != 0; }
    uint16_t GetFlags() const { return flags_; }

private:
    uint16_t flags_ = 0;
};

// Per-feature queries over the customisation data. The two links are only stored; the default
// destructor does not delete them.
class CCustomizeInfo {
public:
    CCustomizeInfo(IDeviceModelMgrLink* manager, IDMLiteAccessLink* lite) : manager_(manager), lite_(lite) {}
    virtual ~CCustomizeInfo() = default;
    HRESULT GetAttribute(const std::string& feature, const std::string& attribute, std::vector<std::string>* values);
    bool GetCustomizeFlag(const std::string& feature, std::string* text);
    bool GetCustomizedDefault(const std::string& feature, std::string* text);
    bool GetCustomizeState(const std::string& feature, CCustomizeState* state);
    bool IsNotChangeable(const std::string& feature);
    bool HasCustomizedDefault(const std::string& feature);
    bool IsFixedToValue(const std::string& feature, const std::string& value);
    bool IsCurrentCustomizedDefault(const std::string& feature, const std::string& value);

private:
    IDeviceModelMgrLink* manager_;
    IDMLiteAccessLink* lite_;
};

// The links and the printer handle are only stored and are not released by the destructor.
// GetValue returns value_, which stays 0 until set.
class CDriverCustomizeInfo {
public:
    CDriverCustomizeInfo(IDeviceModelMgrLink* manager, HANDLE printer, IDMLiteAccessLink* lite)
        : manager_(manager), lite_(lite), printer_(printer) {}
    virtual ~CDriverCustomizeInfo() = default;
    bool ReadFromDescription();
    bool Load();
    bool IsCustomizedDriver(bool* loaded = nullptr);
    bool WriteCustomizedDriverFlag();
    DWORD GetValue() const { return value_; }

private:
    IDeviceModelMgrLink* manager_;
    IDMLiteAccessLink* lite_;
    HANDLE printer_;
    uint8_t loaded_ = 0;
    DWORD value_ = 0;
};

// One entry of an item's list: the key that MapValue looks up and the value paired with it.
struct DmeMapping {
    uint32_t value;
    uint32_t key;
    uint8_t changed;
};

struct DmeItem {
    uint16_t id;
    uint16_t merge;
    uint16_t defaultValue;
    uint16_t mode;
    uint16_t windowsValue;
    std::vector<DmeMapping> mappings;
};

// itemCount starts at 6, the size of items, which the kItem constants 0 to 5 index.
struct DmeTable {
    uint16_t sectionFound = 0;
    uint8_t formDbMode = 0;
    uint16_t itemCount = 6;
    DmeItem items[6];
};

class CDevmodeEmulationCfg {
public:
    // Status codes: 1 for success, negative values for errors.
    static constexpr int kOk = 1;
    static constexpr int kMissing = -1;
    static constexpr int kNotAllowed = -2;
    static constexpr int kNoMemory = -3;
    static constexpr int kItemFields = 0, kItemCollate = 1, kItemResolution = 2, kItemBin = 3, kItemMedia = 4,
                         kItemColor = 5;

    CDevmodeEmulationCfg() = default;
    // Copying is deleted because the object owns table_ and frees it on destruction; two copies
    // would free one table twice.
    CDevmodeEmulationCfg(const CDevmodeEmulationCfg&) = delete;
    CDevmodeEmulationCfg& operator=(const CDevmodeEmulationCfg&) = delete;
    ~CDevmodeEmulationCfg() { Free(); }

    int Load(const std::u16string& path, int mode);
    // HasSection and IsFormDbModeOn answer 0 and false while no table is held.
    int HasSection() const { return table_ ? table_->sectionFound : 0; }
    bool IsFormDbModeOn() const { return table_ && table_->formDbMode == 1; }
    // The merge value of items 1 to 4.
    int GetItemMode(int index, uint16_t* out) const;
    // The mode value of items 2 and 5.
    int GetItemDefault(int index, uint16_t* out) const;
    int ApplyToDevmode(DEVMODEW* devmode) const;
    int ComputeDmFields(DWORD dmFields, int collate, DWORD* out) const;
    // Entries set by list lines, as {value, key} pairs in a new[] array the caller frees.
    int GetWindowsValueList(int index, DWORD* count, uint32_t** list) const;
    void Free();

    // The answer for an application's value through an item.
    uint32_t MapValue(int index, uint32_t key) const;
    const DmeTable* GetTable() const { return table_; }

private:
    // Null until a table is loaded; owned by this object, and the destructor releases it through
    // Free.
    DmeTable* table_ = nullptr;
};

}  // namespace Kwpf
