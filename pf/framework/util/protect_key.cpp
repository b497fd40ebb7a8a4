/*
 * Holds the registry path where the protection key is looked up, and reads the key from it. The
 * path lives in a function-local static guarded by g_pathLock, and setting an empty path restores
 * kDefaultSettingsKeyPath. GetProtectionKey copies the path under the lock, then reads from
 * HKEY_LOCAL_MACHINE without holding the lock.
 */
#include <mutex>

#include "util/protect.h"
#include "win/registry.h"

namespace Kwpf {

namespace {

std::mutex g_pathLock;
std::u16string& SettingsPath() {
    static std::u16string path = kDefaultSettingsKeyPath;
    return path;
}

}  // namespace

void SetProtectionKeySettingsPath(const std::u16string& path) {
    std::lock_guard<std::mutex> lock(g_pathLock);
    SettingsPath() = path.empty() ? std::u16string(kDefaultSettingsKeyPath) : path;
}

std::u16string GetProtectionKeySettingsPath() {
    std::lock_guard<std::mutex> lock(g_pathLock);
    return SettingsPath();
}

ProtectionKey GetProtectionKey() {
    std::u16string path = GetProtectionKeySettingsPath();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return kDefaultProtectionKey;
    uint8_t bytes[8] = {};
    DWORD type = 0;
    DWORD size = sizeof bytes;
    LONG rc = RegQueryValueExW(key, kProtectionKeyValueName, nullptr, &type, bytes, &size);
    RegCloseKey(key);
    // Only a four-byte REG_BINARY or REG_DWORD value is used. A missing key, a value over eight
    // bytes (the query then fails) or any other size falls back to kDefaultProtectionKey.
    if (rc != ERROR_SUCCESS || size != 4 || (type != REG_BINARY && type != REG_DWORD)) return kDefaultProtectionKey;
    return ProtectionKey{bytes[0], bytes[1], bytes[2], bytes[3]};
}

}  // namespace Kwpf
