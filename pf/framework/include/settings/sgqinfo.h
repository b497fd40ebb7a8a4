// The security-marking settings record: an opaque block of bytes that the outside
// security-marking module produces and reads, kept in printer data, in the printer's per-user
// key or in the settings file named by "DocPropFileName".
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class IDeviceModelMgrLink;

// What the record needs of its device-model manager: a setting's current value as wide text.
class ISgqManagerLink {
public:
    virtual ~ISgqManagerLink() = default;
    virtual HRESULT GetFeatureValueW(const std::string& feature, std::u16string* value) = 0;
};

// The link over the framework's manager interface (its UTF-8 value widened).
class CSgqManagerLink final : public ISgqManagerLink {
public:
    explicit CSgqManagerLink(IDeviceModelMgrLink* manager) : manager_(manager) {}
    HRESULT GetFeatureValueW(const std::string& feature, std::u16string* value) override;

private:
    IDeviceModelMgrLink* manager_;
};

class CSgqInfo {
public:
    // Location kinds: 1 printer data, 2 per-user key (loads fall back to 1), 3 settings file
    // (loads fall back to 2), 4 loads as 3 and saves nothing.
    enum Location { kPrinterData = 1, kUser = 2, kFile = 3, kFileReadOnly = 4 };

    explicit CSgqInfo(ISgqManagerLink* manager) : manager_(manager) {}
    CSgqInfo(const CSgqInfo&) = delete;
    CSgqInfo& operator=(const CSgqInfo&) = delete;

    virtual ~CSgqInfo() = default;
    virtual bool Load(HANDLE printer, int kind);
    // Writes nothing and answers true until SetData was called.
    virtual bool Save(HANDLE printer, int kind);
    virtual const std::vector<BYTE>& GetData() const { return data_; }
    virtual void SetData(const std::vector<BYTE>& bytes);

    DWORD GetSize() const { return size_; }
    bool IsSet() const { return set_; }

protected:
    bool LoadFromPrinterData();
    bool LoadFromUser();
    bool LoadFromFile();
    bool SaveToPrinterData();
    bool SaveToUser();
    bool SaveToFile();
    // "DocPropFileName"; empty when it cannot be read or is not an allowed settings-file path.
    std::u16string SettingsFilePath();

    HANDLE printer_ = nullptr;
    ISgqManagerLink* manager_;
    std::vector<BYTE> data_;
    DWORD size_ = 0;
    bool set_ = false;
    const std::u16string section_ = u"SGQInfo";
    const std::u16string dataName_ = u"SGQInfo";
    const std::u16string sizeName_ = u"SGQInfoSize";
};

}  // namespace Kwpf
