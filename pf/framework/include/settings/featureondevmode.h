// Value objects of stored features (a typed field at the entry's offset of a value area) and
// the device-mode store, whose value area is the feature part of the private device mode.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "settings/driversettings.h"

namespace Kwpf {

class CFeatureOnDevmode {
public:
    CFeatureOnDevmode(const StoreEntry& entry, CDeviceDescription_PlugIn* description)
        : entry_(entry), description_(description) {}
    CFeatureOnDevmode(const CFeatureOnDevmode&) = delete;
    CFeatureOnDevmode& operator=(const CFeatureOnDevmode&) = delete;
    virtual ~CFeatureOnDevmode() = default;                                    // 0
    virtual bool IsPickOne() const = 0;                                       // 1
    // Encodes a UTF-8 text into the field at area + offset.
    virtual bool WriteValue(BYTE* area, const char* text) = 0;                // 2
    // Decodes the field; the text stays valid while the object lives.
    virtual bool ReadValue(const BYTE* area, const char** text) = 0;          // 3
    virtual bool WriteText(BYTE* area, const WCHAR* units, DWORD byteLength); // 4
    virtual bool WriteReal(BYTE* area, double value);                         // 5
    virtual bool WriteUnsigned(BYTE* area, uint32_t value);                   // 6
    virtual bool WriteSigned(BYTE* area, int32_t value);                      // 7
    virtual bool WriteBytes(BYTE* area, const void* bytes, DWORD length);     // 8
    virtual bool ReadText(const BYTE* area, WCHAR* units, DWORD byteLength);  // 9
    virtual bool ReadReal(const BYTE* area, double* value);                   // 10
    virtual bool ReadUnsigned(const BYTE* area, uint32_t* value);             // 11
    virtual bool ReadSigned(const BYTE* area, int32_t* value);                // 12
    virtual bool ReadBytes(const BYTE* area, void* buffer, DWORD length);     // 13
    virtual void SetValueText(const std::string& text);                       // 14
    // The kept text; when empty, first the default option's text.
    virtual bool GetValueText(std::string* text);                             // 15
    virtual bool IsProtected() const = 0;                                     // 16
    virtual bool IsRawText() const = 0;                                       // 17
    virtual void SetState(DWORD state) { state_ = state; }                    // 18
    virtual DWORD GetState() const { return state_; }                         // 19
    virtual bool HasState() const { return state_ != kValueNotLoaded; }       // 20
    virtual void ResetState() { state_ = kValueNotLoaded; }                   // 21
    virtual DWORD GetCount() const { return entry_.count; }                   // 22
    virtual DWORD GetByteSize() const;                                        // 23
    virtual DWORD GetOffset() const { return entry_.offset; }                 // 24
    virtual DWORD GetDataType() const { return entry_.dataType; }             // 25

    const StoreEntry& GetEntry() const { return entry_; }

protected:
    StoreEntry entry_;
    CDeviceDescription_PlugIn* description_;
    DWORD state_ = kValueNotLoaded;
    std::string valueText_;
};

// Numbers, texts and byte arrays.
class CFeatureOnDevmode_any : public CFeatureOnDevmode {
public:
    using CFeatureOnDevmode::CFeatureOnDevmode;
    bool IsPickOne() const override { return false; }
    bool WriteValue(BYTE* area, const char* text) override;
    bool ReadValue(const BYTE* area, const char** text) override;
    bool IsProtected() const override { return entry_.isProtected != 0; }
    bool IsRawText() const override { return entry_.dataType == kTypeByte && entry_.count > 1; }

private:
    const char* Keep(const std::string& text);
    std::set<std::string> texts_;
    std::string hexText_;
};

// "*InputType:" "PickOne": the field holds the option's number.
class CFeatureOnDevmode_pickOne : public CFeatureOnDevmode {
public:
    using CFeatureOnDevmode::CFeatureOnDevmode;
    bool IsPickOne() const override { return true; }
    bool WriteValue(BYTE* area, const char* text) override;
    bool ReadValue(const BYTE* area, const char** text) override;
    bool IsProtected() const override { return false; }
    bool IsRawText() const override { return false; }

    void BuildOptionNumbers();
    bool FindOptionNumber(const char* name, int32_t* number);
    const char* FindOptionName(int32_t number);

private:
    bool built_ = false;
    std::map<int32_t, const char*> names_;
};

// Store 0: the values live in the private device mode; only named saved settings (store
// mode 2) are read and written elsewhere.
class CPreservation_Devmode : public CPreservation {
public:
    bool SaveValue(DWORD mode, const char* name, const std::string& text) override;  // 29
    bool LoadValue(DWORD mode, const char* name, std::string* text) override;        // 30
    void SortEntries(std::vector<StoreEntry>* entries) override;                     // 41
    bool SaveNamedSetting(DWORD mode, const char* name, const std::string& text) { return SaveValue(mode, name, text); }
    bool LoadNamedSetting(DWORD mode, const char* name, std::string* text) { return LoadValue(mode, name, text); }
};

}  // namespace Kwpf
