// Resource libraries named by the description: string and layout libraries beside the
// description files, loaded once per process and kept until it ends.
#pragma once

#include <map>
#include <string>

#include "win/types.h"

namespace Kwpf {

class CDeviceDescription_PlugIn;
class CDXDAccess;

class IResourceHandler {
public:
    virtual ~IResourceHandler() = default;
    virtual HMODULE FindResourceModule(const std::u16string& libraries, UINT id, LPCWSTR type, DWORD reserved) = 0;
    virtual void SetFolder(const std::u16string& folder) = 0;
    virtual bool LoadString(CDeviceDescription_PlugIn* description, UINT id, std::u16string* out) = 0;
    virtual bool LoadStringFromDlls(const std::u16string& libraries, UINT id, std::u16string* out) = 0;
};

// The process-wide library cache. Libraries are kept by their full path, so two models whose
// libraries share a name each get their own.
class CResourceAccess {
public:
    CResourceAccess() = default;
    CResourceAccess(const CResourceAccess&) = delete;
    CResourceAccess& operator=(const CResourceAccess&) = delete;
    virtual ~CResourceAccess();

    // The shared instance, created on first use.
    static CResourceAccess* Get();
    // Frees every library and forgets the shared instance and the default lists (tests).
    static void Reset();

    void SetFolder(const std::u16string& folder);
    std::u16string GetFolder();
    // The module of a library in the shared folder; null when it cannot be loaded (remembered).
    HMODULE LoadModule(const std::u16string& name);

private:
    std::u16string folder_;
    std::map<std::u16string, HMODULE> modules_;
};

class CResourceHandler : public IResourceHandler {
public:
    explicit CResourceHandler(const std::u16string& folder);
    ~CResourceHandler() override = default;
    HMODULE FindResourceModule(const std::u16string& libraries, UINT id, LPCWSTR type, DWORD reserved) override;
    void SetFolder(const std::u16string& folder) override;
    bool LoadString(CDeviceDescription_PlugIn* description, UINT id, std::u16string* out) override;
    bool LoadStringFromDlls(const std::u16string& libraries, UINT id, std::u16string* out) override;

protected:
    CResourceAccess* access_;
    std::u16string stringLibraries_;
};

// A handler over a description's folder that keeps the description and a sub-folder string id.
class CDescResourceHandler : public CResourceHandler {
public:
    CDescResourceHandler(CDeviceDescription_PlugIn* description, UINT subFolderId);
    CDeviceDescription_PlugIn* GetDescription() const { return description_; }
    UINT GetSubFolderId() const { return subFolderId_; }

private:
    CDeviceDescription_PlugIn* description_;
    UINT subFolderId_;
};

// Kind "String" or "Layout": the library list of the option the description names as default.
bool GetDefaultResourceDll(CDeviceDescription_PlugIn* description, const std::u16string& kind, std::u16string* out);
bool LookupDefaultResourceDll(CDXDAccess* access, const std::u16string& kind, std::u16string* out);
bool ResolveResDll(CDXDAccess* access, const std::string& keyword, std::u16string* out);

}  // namespace Kwpf
