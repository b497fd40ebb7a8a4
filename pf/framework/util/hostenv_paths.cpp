// The settings-file path rule shared by every reader and writer of settings files.
#include <vector>

#include "util/hostenv.h"
#include "win/files.h"

namespace Kwpf {

namespace {

WCHAR FoldAscii(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

std::u16string Normalise(std::u16string path) {
    for (auto& c : path)
        if (c == u'/') c = u'\\';
    return path;
}

bool HasDotDotSegment(const std::u16string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        if (path.compare(start, end - start, u"..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// path lies below folder (a drive path); both normalised, folder compared without case.
bool IsInsideFolder(const std::u16string& path, std::u16string folder) {
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    if (folder.size() < 3 || folder[1] != u':') return false;
    if (path.size() <= folder.size() + 1 || path[folder.size()] != u'\\') return false;
    for (size_t i = 0; i < folder.size(); ++i)
        if (FoldAscii(path[i]) != FoldAscii(folder[i])) return false;
    return true;
}

std::u16string TempFolder() {
    WCHAR buffer[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return {};
    return Normalise(std::u16string(buffer, n));
}

std::u16string DocumentsFolder() {
    WCHAR buffer[MAX_PATH] = {};
    // The folder need not exist yet for a path to lie inside it.
    constexpr int kDontVerify = 0x4000;
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL | kDontVerify, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return {};
    return Normalise(std::u16string(buffer));
}

}  // namespace

bool IsAllowedSettingsFilePath(const std::u16string& raw) {
    if (raw.empty() || raw.find(u'\0') != std::u16string::npos) return false;
    std::u16string path = Normalise(raw);
    if (HasDotDotSegment(path)) return false;
    if (path.find_first_of(u"\\:") == std::u16string::npos) return true;  // a plain file name
    // Only "X:\..." below one of the two folders; UNC, device and relative paths never.
    if (path.size() < 4 || path[1] != u':' || path[2] != u'\\') return false;
    if (path.find(u':', 2) != std::u16string::npos) return false;
    for (const std::u16string& folder : {TempFolder(), DocumentsFolder()})
        if (!folder.empty() && IsInsideFolder(path, folder)) return true;
    return false;
}

}  // namespace Kwpf
