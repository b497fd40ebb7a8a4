// Stores 1 to 8 of the settings router: printer data, per-user information, values outside
// the device mode, temporary values and the device settings, plus the job-accounting portal.
//
// Locations: printer data "PrinterDriverData\DriverSettings", "\UserInfo", "\NonDev",
// "\DriverSettings\DeviceOptions", "\DriverSettings\DeviceCommunication" (with "UpdateTime"),
// "OEMJobAccountMode" (REG_DWORD) and "OEMJobAccountInfo" (REG_MULTI_SZ); the same sub-keys
// below the printer's per-user key; "Favorite\<hex name>" for named saved settings; section
// "NonDev" of the settings file named by "DocPropFileName" (keys and values hex-encoded).
#pragma once

#include <map>
#include <string>

#include "settings/driversettings.h"

namespace Kwpf {

// Job-accounting settings kept in two printer-data values.
class CDevicePortal {
public:
    CDevicePortal() = default;
    CDevicePortal(const CDevicePortal&) = delete;
    CDevicePortal& operator=(const CDevicePortal&) = delete;
    virtual ~CDevicePortal() = default;                                      // 0
    virtual bool GetValue(const std::u16string& name, std::u16string* out) const;  // 1
    virtual bool SetValue(const std::u16string& name, const std::u16string& text); // 2
    virtual bool Save(HANDLE printer);                                       // 3
    virtual bool Load(HANDLE printer);                                       // 4
    static bool IsPortalSetting(const std::u16string& name);

private:
    std::map<std::u16string, std::u16string> values_;
};

// Store 1: printer data "DriverSettings" (mode 0).
class CPreservation_PrinterData_PS : public CPreservation {
public:
    void Save(HANDLE printer, DWORD mode) override;
    void Load(HANDLE printer, DWORD mode, DWORD context) override;
    bool SaveValue(DWORD mode, const char* name, const std::string& text) override;
    bool LoadValue(DWORD mode, const char* name, std::string* text) override;
    CDevicePortal* GetPortal() { return &portal_; }

private:
    CDevicePortal portal_;
};

// Store 2: "UserInfo" in printer data (mode 0) or per user (mode 1).
class CPreservation_UserInfo_DocProp : public CPreservation {
public:
    bool SaveValue(DWORD mode, const char* name, const std::string& text) override;
    bool LoadValue(DWORD mode, const char* name, std::string* text) override;
    bool LoadPrinterDataWithNonDev(const char* name, std::u16string* out);
    bool LoadUserWithNonDev(const char* name, std::u16string* out);
};

// Stores 3 and 4: per-user "UserInfo" only (mode 1).
class CPreservation_UserInfo_UserOnly : public CPreservation {
public:
    bool SaveValue(DWORD mode, const char* name, const std::string& text) override;
    bool LoadValue(DWORD mode, const char* name, std::string* text) override;
};

// Store 5: "NonDev" in printer data, per user, a named saved setting or the settings file.
class CPreservation_NonDev : public CPreservation {
public:
    void Load(HANDLE printer, DWORD mode, DWORD context) override;
    bool SaveValue(DWORD mode, const char* name, const std::string& text) override;
    bool LoadValue(DWORD mode, const char* name, std::string* text) override;
    bool LoadFromUser(const std::u16string& subKey, const char* name, std::u16string* out) override;
    virtual bool LoadUserCache();  // 44

private:
    std::map<std::u16string, std::u16string> userCache_;
};

// Store 6: never written; starts at the default text.
class CPreservation_Temp : public CPreservation {
public:
    bool SaveValue(DWORD mode, const char* name, const std::string& text) override;
    bool LoadValue(DWORD mode, const char* name, std::string* text) override;
};

// Stores 7 and 8: "DriverSettings\DeviceOptions" or "\DeviceCommunication" (mode 6), a printer
// copy and a per-user copy, the newer one chosen by "UpdateTime".
class CPreservation_UserDriverSettings : public CPreservation {
public:
    explicit CPreservation_UserDriverSettings(bool deviceOptions);
    HRESULT SetFeatureValue(BYTE* area, const char* name, const char* text) override;
    void Save(HANDLE printer, DWORD mode) override;
    void Load(HANDLE printer, DWORD mode, DWORD context) override;
    bool SaveValue(DWORD mode, const char* name, const std::string& text) override;
    bool LoadValue(DWORD mode, const char* name, std::string* text) override;

    bool CanWritePrinterCopy() const;
    bool SaveDeviceValue(const char* name, const std::u16string& value);
    bool LoadDeviceValue(const char* name, std::u16string* out);
    bool LoadPrinterValue(const char* name, std::u16string* out);
    bool LoadPrinterTrayValue(const char* name, std::u16string* out);
    std::string MapTrayValueName(const char* name);
    void WriteUpdateTime();
    void ChooseUpdateTime();

    const std::u16string& GetSubKey() const { return subKey_; }
    const SYSTEMTIME& GetUpdateTime() const { return updateTime_; }
    bool IsUserCopyNewer() const { return newerUserCopy_; }
    bool IsDeviceOptions() const { return deviceOptions_; }

private:
    bool deviceOptions_;
    bool newerUserCopy_ = false;
    bool printerCopy_ = true;
    SYSTEMTIME updateTime_{};
    std::u16string subKey_;
};

// Tray numbers of "<prefix>_Tray<n>" values by the tray composition.
DWORD MapTrayNumber(bool is4TrayHC, DWORD tray);

}  // namespace Kwpf
