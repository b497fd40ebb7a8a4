// The stand-in process environment: defaults built from the profile, the profile's
// [environment] section over them, and what this process set over both.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/internal.h"
#include "sandbox.h"
#include "system/system_internal.h"
#include "win/system.h"

namespace {

struct Overrides {
    std::mutex lock;
    std::map<std::u16string, std::optional<std::u16string>> values;  // keyed by folded name; nullopt: deleted
};

Overrides& overrides() {
    // Allocated once and never freed; the sandbox reset hook clears every override.
    static Overrides* o = [] {
        auto* p = new Overrides;
        prt::sandbox::on_reset([p] {
            std::lock_guard<std::mutex> g(p->lock);
            p->values.clear();
        });
        return p;
    }();
    return *o;
}

// Builds its values from the profile on each call, falling back to fixed strings for the user
// name, the Windows folder and the computer name. Names are matched with prt::iequals.
bool default_value(std::u16string_view name, std::u16string& out) {
    const std::u16string user = prt::to_utf16(prt::sandbox::profile_get("system", "UserName", "user"));
    const std::u16string profile = u"C:\\Users\\" + user;
    const std::u16string windows = prt::to_utf16(prt::sandbox::profile_get("drives", "Windows", "C:\\Windows"));
    struct Entry {
        const char16_t* name;
        std::u16string value;
    };
    const Entry entries[] = {
        {u"USERPROFILE", profile},
        {u"TEMP", profile + u"\\AppData\\Local\\Temp"},
        {u"TMP", profile + u"\\AppData\\Local\\Temp"},
        {u"APPDATA", profile + u"\\AppData\\Roaming"},
        {u"LOCALAPPDATA", profile + u"\\AppData\\Local"},
        {u"SystemRoot", windows},
        {u"windir", windows},
        {u"SystemDrive", u"C:"},
        {u"ProgramFiles", u"C:\\Program Files"},
        {u"ProgramData", u"C:\\ProgramData"},
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {u"COMPUTERNAME", prt::to_utf16(prt::sandbox::profile_get("system", "ComputerName", "PRTHOST"))},
        {u"USERNAME", user},
        {u"OS", u"Windows_NT"},
    };
    for (const auto& e : entries) {
        if (prt::iequals(e.name, name)) {
            out = e.value;
            return true;
        }
    }
    return false;
}

// Example: "=C:" passes, while "A=B" and an empty name fail.
bool valid_name(std::u16string_view name) {
    // '=' may only lead a name (the per-drive current directories).
    return !name.empty() && name.find(u'=', 1) == std::u16string_view::npos;
}

}  // namespace

namespace prt {

// Looks up this process's overrides first, then the profile's [environment] section, then the
// built-in defaults. A deleted override hides both lower layers.
bool env_get(std::u16string_view name, std::u16string& value) {
    if (!valid_name(name)) return false;
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> g(o.lock);
        auto it = o.values.find(fold(name));
        if (it != o.values.end()) {
            if (!it->second) return false;
            value = *it->second;
            return true;
        }
    }
    std::string key = to_utf8(name);
    // Passed as the fallback, so a profile entry with an empty value still counts as set and is
    // told apart from a missing one.
    const std::string missing = "\x01";
    std::string v = sandbox::profile_get("environment", key, missing);
    if (v != missing) {
        value = to_utf16(v);
        return true;
    }
    return default_value(name, value);
}

}  // namespace prt

PRT_EXTERN_C DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    std::u16string value;
    if (!name || !prt::env_get(name, value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // Values too long to count in the returned DWORD fail.
    if (value.size() >= 0x7FFFFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    DWORD need = static_cast<DWORD>(value.size() + 1);
    // A null or short buffer gets the size needed including the terminator. For example, "abc"
    // needs 4: size 3 returns 4, while size 4 copies it and returns 3.
    if (!buffer || size < need) return need;
    std::memcpy(buffer, value.c_str(), need * sizeof(WCHAR));
    if (value.empty()) SetLastError(ERROR_SUCCESS);  // tells an empty value from a missing one
    return need - 1;
}

PRT_EXTERN_C BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    if (!name || !valid_name(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Overrides& o = overrides();
    std::lock_guard<std::mutex> g(o.lock);
    // A null value stores a deletion rather than erasing the entry, so the profile and default
    // values stay hidden.
    if (value) o.values[prt::fold(name)] = std::u16string(value);
    else o.values[prt::fold(name)] = std::nullopt;
    return TRUE;
}
