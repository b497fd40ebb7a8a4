// The description of a printer driver, loaded once per process for each driver file set:
// the driver's description files, a hash over their directory data, the compiled ".dxdc" cache
// beside the driver files or in the temporary folder, and the feature-data cache identifier.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class DxdImage;
class CDeviceDescription_PlugIn;
class CDeviceDescription_PlugIn_bin;

class CDxdFileInfo {
public:
    // Throws std::invalid_argument("CDxdFileInfo") when reading the driver's files fails.
    explicit CDxdFileInfo(HANDLE printer);
    virtual ~CDxdFileInfo() = default;
    virtual DWORD GetFileCount() const { return static_cast<DWORD>(files_.size()); }
    virtual void GetFilePath(std::u16string* out, DWORD index) const;
    virtual DWORD GetCacheLocationCount() const { return 2; }
    // Location 0: the description files' folder; 1: the temporary folder.
    virtual void GetCacheFilePath(std::u16string* out, DWORD location) const;
    // Throws std::invalid_argument("getCacheFileName").
    std::u16string getCacheFileName() const;
    const std::u16string& GetFolder() const { return folder_; }
    HANDLE GetPrinter() const { return printer_; }

private:
    std::vector<std::u16string> files_;
    std::u16string folder_;
    HANDLE printer_;
};

class CDXDSingleton {
public:
    static CDXDSingleton* GetInstance();
    CDXDSingleton(const CDXDSingleton&) = delete;
    CDXDSingleton& operator=(const CDXDSingleton&) = delete;
    virtual ~CDXDSingleton();
    // The description of the printer's driver file set, loaded on the first request for that
    // set. Throws std::invalid_argument for parse errors; the caller never deletes it.
    virtual CDeviceDescription_PlugIn_bin* GetDescription(HANDLE printer);
    virtual uint32_t ComputeFileSetHash(const CDxdFileInfo& files, const std::u16string& cfgPath);

    // The first cache image carrying the hash, or null.
    DxdImage* ReadCache(const CDxdFileInfo& files, uint32_t hash);
    // Writes the image to the first location that takes it.
    void WriteCache(const CDxdFileInfo& files, DxdImage* image, uint32_t hash);

    // Deletes every loaded description and zeroes the parse count (tests).
    static void Reset();
    // Descriptions parsed from text in this process.
    static unsigned GetParseCount();

private:
    CDXDSingleton() = default;
    CDeviceDescription_PlugIn_bin* LoadDescription(const CDxdFileInfo& files, const std::u16string& cfgPath);

    std::map<std::u16string, CDeviceDescription_PlugIn_bin*> descriptions_;
    HANDLE printer_ = nullptr;
};

// Feature data that the stores keep in printer data, tied to the description's content hash.
class CFeatureDataCache {
public:
    virtual ~CFeatureDataCache() = default;
    static bool IsFeatureDataCacheCurrent(HANDLE printer, uint32_t hash);
    // A new[] buffer the caller frees; null when missing or stale.
    static BYTE* ReadFeatureDataCache(HANDLE printer, const WCHAR* name, DWORD* size, uint32_t hash);
    static bool WriteFeatureDataCache(HANDLE printer, const WCHAR* name, const BYTE* data, DWORD size);
    static bool UpdateFeatureDataCacheId(HANDLE printer, uint32_t hash);
};

// "Software\<*RegSubKey:>", or "Software\Undefined\Print Driver Data" without one.
std::u16string GetSettingsRegistryPath(HANDLE printer);

}  // namespace Kwpf
