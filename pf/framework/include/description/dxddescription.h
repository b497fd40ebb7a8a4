// Keyword queries on a compiled description, the typed accessor over them and the entry
// cursor that resolves resource references.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/sync.h"
#include "win/types.h"

namespace Kwpf {

class DxdImage;
class CResourceHandler;

// A re-entrant Win32 critical section owned by one object.
class CCriticalSection2 {
public:
    CCriticalSection2() { InitializeCriticalSection(&cs_); }
    ~CCriticalSection2() { DeleteCriticalSection(&cs_); }
    CCriticalSection2(const CCriticalSection2&) = delete;
    CCriticalSection2& operator=(const CCriticalSection2&) = delete;
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_{};
};

class CLock2 {
public:
    explicit CLock2(CCriticalSection2& cs) : cs_(cs) { cs_.Enter(); }
    ~CLock2() { cs_.Leave(); }
    CLock2(const CLock2&) = delete;
    CLock2& operator=(const CLock2&) = delete;

private:
    CCriticalSection2& cs_;
};

// One entry of the compiled description; index 1 is the first top-level entry. A null
// pointer where a parent is taken means the top level.
struct DxdNodeRef {
    uint32_t reserved = 0;
    uint32_t index = 0;
};
static_assert(sizeof(DxdNodeRef) == 8);

class CDeviceDescription_PlugIn {
public:
    CDeviceDescription_PlugIn() = default;
    CDeviceDescription_PlugIn(const CDeviceDescription_PlugIn&) = delete;
    CDeviceDescription_PlugIn& operator=(const CDeviceDescription_PlugIn&) = delete;
    virtual ~CDeviceDescription_PlugIn() = default;
    virtual HRESULT FindNodes(const DxdNodeRef* parent, const char* keyword, std::vector<DxdNodeRef>* list);
    virtual HRESULT EnumChildNames(const DxdNodeRef* parent, std::vector<std::string>* list, const char* keyword,
                                   bool prefix) = 0;
    virtual HRESULT EnumKeywordValues(const DxdNodeRef* parent, const char* const** list, DWORD* count,
                                      const char* keyword, bool prefix) = 0;
    virtual HRESULT FindEntry(const DxdNodeRef* parent, DxdNodeRef* out, const char* keyword, const char* value) = 0;
    virtual HRESULT FindKeyword(const DxdNodeRef* parent, DxdNodeRef* out, const char* keyword, DWORD occurrence) = 0;
    virtual const char* GetTextByIndex(uint32_t index);
    virtual const char* GetNodeValue(const DxdNodeRef* node);
    virtual HRESULT GetNodeValueSize(const DxdNodeRef* node, const char** text, DWORD* size) = 0;
    virtual HRESULT GetKeywordValue(const DxdNodeRef* parent, const char** text, DWORD* size, const char* keyword,
                                    DWORD occurrence) = 0;
    virtual bool SplitValueList(const char* text, std::vector<std::string>* list);
    virtual void SetContentHash(uint32_t hash) { contentHash_ = hash; }
    virtual uint32_t GetContentHash() const { return contentHash_; }
    virtual void SetSourceFolder(const std::u16string& path);
    virtual void GetSourceFolder(std::u16string* out) const { *out = sourceFolder_; }

protected:
    std::u16string sourceFolder_;
    uint32_t contentHash_ = 0;
};

class CDeviceDescription_PlugIn_bin : public CDeviceDescription_PlugIn {
public:
    // Takes ownership of the image.
    explicit CDeviceDescription_PlugIn_bin(DxdImage* image);
    ~CDeviceDescription_PlugIn_bin() override;
    HRESULT FindNodes(const DxdNodeRef* parent, const char* keyword, std::vector<DxdNodeRef>* list) override;
    HRESULT EnumChildNames(const DxdNodeRef* parent, std::vector<std::string>* list, const char* keyword,
                           bool prefix) override;
    HRESULT EnumKeywordValues(const DxdNodeRef* parent, const char* const** list, DWORD* count, const char* keyword,
                              bool prefix) override;
    HRESULT FindEntry(const DxdNodeRef* parent, DxdNodeRef* out, const char* keyword, const char* value) override;
    HRESULT FindKeyword(const DxdNodeRef* parent, DxdNodeRef* out, const char* keyword, DWORD occurrence) override;
    const char* GetTextByIndex(uint32_t index) override;
    const char* GetNodeValue(const DxdNodeRef* node) override;
    HRESULT GetNodeValueSize(const DxdNodeRef* node, const char** text, DWORD* size) override;
    HRESULT GetKeywordValue(const DxdNodeRef* parent, const char** text, DWORD* size, const char* keyword,
                            DWORD occurrence) override;
    virtual DWORD CountEntries(const DxdNodeRef* parent, const char*** list, const char* keyword, bool prefix);
    virtual void GetRoot(DxdNodeRef* out);
    virtual bool GetFirstChild(const DxdNodeRef* parent, DxdNodeRef* out);

    // The keyword text of a node; empty for an index outside the image.
    const char* GetNodeKeyword(uint32_t index) const;
    const DxdImage* GetImage() const { return image_; }

private:
    // First node of the run under parent; 0 when there is none.
    uint32_t RunStart(const DxdNodeRef* parent) const;
    // Next node of the run after index, 0 at its end.
    uint32_t RunNext(uint32_t index) const;
    bool KeywordMatches(uint32_t index, const char* keyword, size_t length, uint16_t hash, bool prefix) const;

    DxdImage* image_;
    uint32_t nodeCount_ = 0;
    std::map<std::string, std::pair<const char**, DWORD>> listCache_;
    std::unordered_map<std::string, uint32_t> featureIndex_;
    bool featureIndexBuilt_ = false;
    CCriticalSection2 lock_;
};

// Typed access: the pointer-and-count answers copied into standard strings and lists.
class CDXDAccess {
public:
    explicit CDXDAccess(CDeviceDescription_PlugIn* description) : description_(description) {}
    virtual ~CDXDAccess() = default;
    virtual int FindAllEntries(const DxdNodeRef* parent, const std::string& keyword, std::vector<DxdNodeRef>* list);
    virtual int FindAllEntriesList(const DxdNodeRef* parent, const std::string& keyword, std::list<DxdNodeRef>* list);
    virtual bool GetValues(const DxdNodeRef* parent, const std::string& keyword, std::vector<std::string>* list,
                           bool prefix);
    virtual bool GetValuesList(const DxdNodeRef* parent, const std::string& keyword, std::list<std::string>* list,
                               bool prefix);
    virtual bool FindEntry(const DxdNodeRef* parent, const std::string& keyword, const std::string& value,
                           DxdNodeRef* out);
    virtual bool FindKeyword(const DxdNodeRef* parent, const std::string& keyword, DWORD occurrence, DxdNodeRef* out);
    virtual bool GetNodeText(const DxdNodeRef* node, std::string* out);
    virtual bool GetKeywordText(const DxdNodeRef* parent, const std::string& keyword, DWORD occurrence,
                                std::string* out);
    CDeviceDescription_PlugIn* GetDescription() const { return description_; }

protected:
    CDeviceDescription_PlugIn* description_;
};

// Parser of resource references "RESDLL.<option>.<number>"; installed by the plug-in model.
// Without one, references are decoded by the plain form of that syntax.
using ResourceReferenceParser = bool (*)(const std::string& value, std::string* option, UINT* id);
void SetResourceReferenceParser(ResourceReferenceParser parser);
bool ParseResourceReference(const std::string& value, std::string* option, UINT* id);

// A cursor on one entry; follows child entries and resolves resource references.
class CDDAttribute {
public:
    CDDAttribute() = default;
    CDDAttribute(CDeviceDescription_PlugIn* description, const DxdNodeRef& node);
    CDDAttribute(const CDDAttribute&) = delete;
    CDDAttribute& operator=(const CDDAttribute&) = delete;
    virtual ~CDDAttribute();
    virtual HRESULT GetChild(const char* keyword, CDDAttribute* child);
    virtual HRESULT GetValue(const char* keyword, std::string* out);
    virtual HRESULT GetResolvedValues(const char* keyword, std::vector<std::string>* list);
    virtual HRESULT GetResolvedWideValues(const char* keyword, std::vector<std::u16string>* list);

    // Points the cursor at another entry (of any description).
    void Assign(CDeviceDescription_PlugIn* description, const DxdNodeRef& node);
    const DxdNodeRef& GetNode() const { return node_; }

private:
    CDeviceDescription_PlugIn* description_ = nullptr;
    DxdNodeRef node_{};
    CResourceHandler* resources_ = nullptr;
};

// Byte-wise order of the value texts of two entries.
bool EntryNameLess(CDeviceDescription_PlugIn* description, const DxdNodeRef& a, const DxdNodeRef& b);

}  // namespace Kwpf
