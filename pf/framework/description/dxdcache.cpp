/*
 * Builds and caches the compiled device description for a printer's driver, and stores feature
 * blobs in printer data. CDxdFileInfo collects the driver's description files in a fixed extension
 * order and supplies the candidate paths for a compiled cache file. CDXDSingleton keys each loaded
 * description by its folded file-set paths. On a miss it hashes the files' attributes, tries each
 * cache location, and otherwise parses the files plus generated preconfiguration text, then writes
 * the result back. Singleton state is guarded by one lock that is never destroyed.
 * CFeatureDataCache treats stored blobs as valid only while a four-byte id in printer data equals
 * the caller's hash.
 */
#include "description/dxdcache.h"

#include <memory>
#include <stdexcept>

#include "description/dxddescription.h"
#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "description/preconfig.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/files.h"
#include "win/spooler.h"

namespace Kwpf {

namespace {

// Used when the temp path cannot be read, and as the folder for every cache location past 1.
const char16_t kFallbackTemp[] = u"C:\\temp\\";

CCriticalSection2& SingletonLock() {
    // Never destroyed: the release at exit still takes it.
    static CCriticalSection2* lock = new CCriticalSection2();
    return *lock;
}

// Owned here; created lazily under SingletonLock and deleted by Reset or at exit.
CDXDSingleton* gInstance = nullptr;
// Counts real parses only (cache misses), so a test can tell whether a cache file was used.
std::atomic<unsigned> gParseCount{0};

// Static object whose destructor frees the singleton during static teardown.
struct InstanceCleanup {
    ~InstanceCleanup() {
        CLock2 hold(SingletonLock());
        delete gInstance;
        gInstance = nullptr;
    }
} gInstanceCleanup;

// The dependent files of the printer's driver, in list order; false when they cannot be read.
bool DependentFiles(HANDLE printer, std::vector<std::u16string>* files) {
    CDriverInfo3 info(printer);
    auto* d = reinterpret_cast<DRIVER_INFO_3W*>(info.GetBuffer());
    // A null buffer means the driver info could not be read; a driver with no dependent files
    // still returns true with an empty list.
    if (!d) return false;
    if (d->pDependentFiles)
        for (const WCHAR* p = d->pDependentFiles; *p; p = NextMultiSzString(p)) files->emplace_back(p);
    return true;
}

// The result keeps the dot, for example "C:\\d\\a.DXD" gives ".DXD"; a name with no dot gives an
// empty string.
std::u16string ExtensionOf(const std::u16string& path) {
    size_t dot = path.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : path.substr(dot);
}

// The file set's identity: its folded paths, the customisation file last.
std::u16string FileSetKey(const CDxdFileInfo& files, const std::u16string& cfg) {
    // For example files "c:\\d\\a.dxd" and cfg "c:\\d\\x.cfg" give "C:\\D\\A.DXD|C:\\D\\X.CFG", so
    // paths differing only in ASCII case share one entry.
    std::u16string key;
    for (DWORD i = 0; i < files.GetFileCount(); ++i) {
        std::u16string p;
        files.GetFilePath(&p, i);
        key += p + u'|';
    }
    key += cfg;
    for (char16_t& c : key)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return key;
}

}  // namespace

// ---- file set ---------------------------------------------------------------------------

CDxdFileInfo::CDxdFileInfo(HANDLE printer) : printer_(printer) {
    // Any std::exception becomes invalid_argument; if the dependent files cannot be read, the list
    // simply stays empty.
    try {
        std::vector<std::u16string> dependent;
        if (!DependentFiles(printer, &dependent)) return;
        // Three passes keep .dxdb/.dxd files first, then .dxdt, then .dxds, each in driver list
        // order, so index 0 is the base file whenever one exists.
        const std::vector<std::vector<std::u16string>> passes = {{u".dxdb", u".dxd"}, {u".dxdt"}, {u".dxds"}};
        for (const auto& extensions : passes)
            for (const auto& file : dependent) {
                std::u16string ext = ExtensionOf(file);
                for (const auto& e : extensions)
                    if (!ext.empty() && CompareTextNoCaseW(ext.c_str(), e.c_str()) == 0) {
                        files_.push_back(file);
                        break;
                    }
            }
        if (!files_.empty()) {
            // folder_ keeps the trailing backslash and serves as cache location 0; it stays empty
            // when no file was found.
            size_t slash = files_[0].rfind(u'\\');
            if (slash != std::u16string::npos) folder_ = files_[0].substr(0, slash + 1);
        }
    } catch (const std::exception&) {
        throw std::invalid_argument("CDxdFileInfo");
    }
}

// An index out of range clears the output instead of failing, so reading index 0 of an empty set
// yields an empty path.
void CDxdFileInfo::GetFilePath(std::u16string* out, DWORD index) const {
    if (!out) return;
    if (index < files_.size()) *out = files_[index];
    else out->clear();
}

// Uses the file-name part of the first dependent file ending in .dxdc, skipping entries without a
// backslash. Otherwise it uses the driver name plus ".dxdc". A failed dependent-file read just
// falls through to that name.
std::u16string CDxdFileInfo::getCacheFileName() const {
    try {
        std::vector<std::u16string> dependent;
        DependentFiles(printer_, &dependent);
        for (const auto& file : dependent) {
            std::u16string ext = ExtensionOf(file);
            if (ext.empty() || CompareTextNoCaseW(ext.c_str(), u".dxdc") != 0) continue;
            size_t slash = file.rfind(u'\\');
            if (slash == std::u16string::npos) continue;
            return file.substr(slash + 1);
        }
        return GetDriverName(printer_) + u".dxdc";
    } catch (const std::exception&) {
        throw std::invalid_argument("getCacheFileName");
    }
}

// Location 0 is the driver folder, 1 the temp folder, anything else C:\temp\. GetTempPathW returns
// 0 on failure, or a length of at least the buffer size when the buffer is too small; both cases
// fall back.
void CDxdFileInfo::GetCacheFilePath(std::u16string* out, DWORD location) const {
    if (!out) return;
    std::u16string folder;
    if (location == 0) {
        folder = folder_;
    } else if (location == 1) {
        std::unique_ptr<WCHAR[]> buffer(new WCHAR[8192]());
        DWORD n = GetTempPathW(8192, buffer.get());
        folder = (n != 0 && n < 8192) ? std::u16string(buffer.get(), n) : std::u16string(kFallbackTemp);
    } else {
        folder = kFallbackTemp;
    }
    *out = folder + getCacheFileName();
}

// ---- process-wide cache -----------------------------------------------------------------

CDXDSingleton* CDXDSingleton::GetInstance() {
    CLock2 hold(SingletonLock());
    if (!gInstance) gInstance = new CDXDSingleton();
    return gInstance;
}

CDXDSingleton::~CDXDSingleton() {
    CLock2 hold(SingletonLock());
    for (auto& [key, description] : descriptions_) delete description;
    descriptions_.clear();
}

// Deletes every cached description with the instance, so pointers returned earlier by
// GetDescription must not be used afterwards.
void CDXDSingleton::Reset() {
    CLock2 hold(SingletonLock());
    delete gInstance;
    gInstance = nullptr;
    gParseCount = 0;
}

unsigned CDXDSingleton::GetParseCount() { return gParseCount.load(); }

// Each path, the cfg path included, adds one inner hash of path, attributes, low write-time word
// and low size word. A missing or empty path adds the hash of nothing, so positions still count.
// Touching or resizing any file changes the result.
uint32_t CDXDSingleton::ComputeFileSetHash(const CDxdFileInfo& files, const std::u16string& cfgPath) {
    std::vector<std::u16string> list;
    for (DWORD i = 0; i < files.GetFileCount(); ++i) {
        std::u16string p;
        files.GetFilePath(&p, i);
        list.push_back(p);
    }
    list.push_back(cfgPath);
    CMyHash outer;
    for (const auto& path : list) {
        CMyHash inner;
        WIN32_FIND_DATAW data{};
        if (!path.empty() && FindFileData(path, &data)) {
            inner.AddWideString(path.c_str());
            inner.AddDword(data.dwFileAttributes);
            inner.AddDword(data.ftLastWriteTime.dwLowDateTime);
            inner.AddDword(data.nFileSizeLow);
        }
        outer.AddDword(inner.GetValue());
    }
    return outer.GetValue();
}

// Locations are tried in order and the first image whose stored hash matches wins; the caller owns
// the returned image.
DxdImage* CDXDSingleton::ReadCache(const CDxdFileInfo& files, uint32_t hash) {
    for (DWORD location = 0; location < files.GetCacheLocationCount(); ++location) {
        std::u16string path;
        files.GetCacheFilePath(&path, location);
        std::unique_ptr<DxdImage> image(DxdImage::LoadFromFile(path));
        // A damaged file loads as the empty image, which never matches.
        if (image && !image->IsEmpty() && image->header->fileSetHash == hash) return image.release();
    }
    return nullptr;
}

// Saves to the first location that accepts it, for example falling to the temp folder when the
// driver folder is read-only; failure everywhere is silent.
void CDXDSingleton::WriteCache(const CDxdFileInfo& files, DxdImage* image, uint32_t hash) {
    for (DWORD location = 0; location < files.GetCacheLocationCount(); ++location) {
        std::u16string path;
        files.GetCacheFilePath(&path, location);
        if (image->SaveToFile(path, hash)) return;
    }
}

// Holds the lock throughout. A hit returns the same pointer, which stays owned by the singleton.
// Because the key holds only paths, a file edited while the process runs is not re-read until
// Reset.
CDeviceDescription_PlugIn_bin* CDXDSingleton::GetDescription(HANDLE printer) {
    CLock2 hold(SingletonLock());
    printer_ = printer;
    CDxdFileInfo files(printer);
    std::u16string cfg = FindDependentFile(printer, u".cfg");
    std::u16string key = FileSetKey(files, cfg);
    auto it = descriptions_.find(key);
    if (it != descriptions_.end()) return it->second;
    // If loading throws, nothing is stored under the key.
    CDeviceDescription_PlugIn_bin* description = LoadDescription(files, cfg);
    descriptions_[key] = description;
    return description;
}

// A cache hit wraps the loaded image. Otherwise the tree starts from file 0, adds the rest in
// order, then adds any generated preconfiguration text, and is compiled into a new image that is
// also written back.
CDeviceDescription_PlugIn_bin* CDXDSingleton::LoadDescription(const CDxdFileInfo& files, const std::u16string& cfg) {
    uint32_t hash = ComputeFileSetHash(files, cfg);
    std::u16string first;
    files.GetFilePath(&first, 0);
    std::unique_ptr<CDeviceDescription_PlugIn_bin> description;
    if (DxdImage* cached = ReadCache(files, hash)) {
        description = std::make_unique<CDeviceDescription_PlugIn_bin>(cached);
    } else {
        auto tree = std::make_unique<CDxdTree>(first);
        for (DWORD i = 1; i < files.GetFileCount(); ++i) {
            std::u16string p;
            files.GetFilePath(&p, i);
            tree->AddFile(p);
        }
        CPreConfigInfo preconfig(files.GetPrinter(), cfg.empty() ? nullptr : cfg.c_str());
        std::u16string generated;
        if (preconfig.WriteGeneratedText(&generated)) {
            // The generated file is deleted whether adding it succeeds or throws.
            try {
                tree->AddFile(generated);
            } catch (...) {
                DeleteFileByName(generated);
                throw;
            }
            DeleteFileByName(generated);
        }
        std::unique_ptr<DxdImage> image(DxdImage::BuildFromTree(*tree));
        tree.reset();
        // Incremented only on this parse path, never on a cache hit.
        ++gParseCount;
        WriteCache(files, image.get(), hash);
        description = std::make_unique<CDeviceDescription_PlugIn_bin>(image.release());
    }
    // Records the first file's folder, which CDDAttribute later uses to find resource libraries.
    description->SetSourceFolder(first);
    description->SetContentHash(hash);
    return description.release();
}

// ---- feature-data cache -----------------------------------------------------------------

bool CFeatureDataCache::IsFeatureDataCacheCurrent(HANDLE printer, uint32_t hash) {
    // With no readable id, the cache counts as current only for hash 0. The first call passes no
    // buffer just to learn the size. The first four bytes are read little-endian: bytes 78 56 34
    // 12 give 0x12345678.
    BYTE stored[4] = {};
    DWORD size = sizeof stored;
    DWORD type = 0, needed = 0;
    DWORD rc = GetPrinterDataExW(printer, kPrinterDriverDataKey, u"FeatureDataCache_ID", &type, nullptr, 0, &needed);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return hash == 0;
    std::vector<BYTE> value(needed ? needed : 1);
    if (GetPrinterDataExW(printer, kPrinterDriverDataKey, u"FeatureDataCache_ID", &type, value.data(), needed,
                          &needed) != ERROR_SUCCESS)
        return hash == 0;
    // A value shorter than one word cannot name a hash.
    if (needed < size) return false;
    std::copy(value.begin(), value.begin() + 4, stored);
    // The top byte is widened before the 24-bit shift so that it does not shift into the sign of
    // an int.
    uint32_t word = stored[0] | (stored[1] << 8) | (stored[2] << 16) | (static_cast<uint32_t>(stored[3]) << 24);
    return word == hash;
}

BYTE* CFeatureDataCache::ReadFeatureDataCache(HANDLE printer, const WCHAR* name, DWORD* size, uint32_t hash) {
    // Returns nothing unless the stored id matches the hash; the returned buffer comes from
    // GetPrinterDataAlloc.
    if (!name || !IsFeatureDataCacheCurrent(printer, hash)) return nullptr;
    return GetPrinterDataAlloc(printer, name, size);
}

bool CFeatureDataCache::WriteFeatureDataCache(HANDLE printer, const WCHAR* name, const BYTE* data, DWORD size) {
    return SetPrinterDataBytes(printer, name, data, size);
}

// Skips the write when the id already matches; the bytes go out little-endian, the layout
// IsFeatureDataCacheCurrent reads back.
bool CFeatureDataCache::UpdateFeatureDataCacheId(HANDLE printer, uint32_t hash) {
    if (IsFeatureDataCacheCurrent(printer, hash)) return true;
    BYTE bytes[4] = {static_cast<BYTE>(hash), static_cast<BYTE>(hash >> 8), static_cast<BYTE>(hash >> 16),
                     static_cast<BYTE>(hash >> 24)};
    return SetPrinterDataBytes(printer, u"FeatureDataCache_ID", bytes, 4);
}

// Uses the first top-level "*RegSubKey:" value, so "Vendor\\Data" gives "Software\\Vendor\\Data";
// otherwise it returns a fixed default.
std::u16string GetSettingsRegistryPath(HANDLE printer) {
    CDeviceDescription_PlugIn* description = CDXDSingleton::GetInstance()->GetDescription(printer);
    const char* text = nullptr;
    DWORD size = 0;
    if (description && description->GetKeywordValue(nullptr, &text, &size, "*RegSubKey:", 0) == 0 && text)
        return u"Software\\" + Utf8ToWide(text);
    return u"Software\\Undefined\\Print Driver Data";
}

}  // namespace Kwpf
