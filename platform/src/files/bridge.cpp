// What the files and profile areas take from the environment and the ANSI code page.
#include <vector>

#include "common/internal.h"
#include "files/files_internal.h"
#include "sandbox.h"
#include "win/system.h"
#include "win/text.h"

namespace prt::files {

// Looks up "UserName" in the "system" profile section through the sandbox, with "user" as the
// third argument, and widens the result with to_utf16.
std::u16string user_name() { return to_utf16(sandbox::profile_get("system", "UserName", "user")); }

// Returns false when the variable is absent or its second read fails; a variable that is set but
// empty returns true with an empty value.
bool env_get(std::u16string_view name, std::u16string& value) {
    std::u16string n(name);
    WCHAR small[MAX_PATH];
    // Clearing the last error first keeps a stale ERROR_ENVVAR_NOT_FOUND from an earlier call from
    // making an empty variable look absent.
    SetLastError(ERROR_SUCCESS);
    DWORD r = GetEnvironmentVariableW(n.c_str(), small, MAX_PATH);
    if (r == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        // A zero result with any other error is taken as an existing, empty variable.
        value.clear();
        return true;
    }
    // When the value fits, r is its length without the terminator, so it is copied as is.
    if (r < MAX_PATH) {
        value.assign(small, r);
        return true;
    }
    // Otherwise r is the size needed including the terminator; for a 300-unit value r is 301, so
    // the buffer gets one spare unit.
    std::u16string big(r, u'\0');
    DWORD got = GetEnvironmentVariableW(n.c_str(), big.data(), r);
    // A second result of zero, or one still not smaller than r (the value grew between the two
    // reads), reports the variable as absent.
    if (got == 0 || got >= r) return false;
    // Drops the slot that held the terminator.
    big.resize(got);
    value = std::move(big);
    return true;
}

// Converts in two passes: the first call measures the output, the second fills it.
std::u16string ansi_to_wide(std::string_view s) {
    if (s.empty()) return {};
    // Lengths beyond the int range the API accepts give an empty result.
    if (s.size() > 0x7FFFFFFF) return {};
    int len = static_cast<int>(s.size());
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), len, nullptr, 0);
    // When the code page cannot measure the text, it is widened with to_utf16 instead.
    if (n <= 0) return to_utf16(s);
    std::u16string out(static_cast<size_t>(n), u'\0');
    n = MultiByteToWideChar(CP_ACP, 0, s.data(), len, out.data(), n);
    // A failing second pass leaves an empty string.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Mirrors ansi_to_wide: measures, then fills, falling back to to_utf8 when the measuring call
// fails.
std::string wide_to_ansi(std::u16string_view s) {
    if (s.empty()) return {};
    if (s.size() > 0x7FFFFFFF) return {};
    int len = static_cast<int>(s.size());
    int n = WideCharToMultiByte(CP_ACP, 0, s.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return to_utf8(s);
    std::string out(static_cast<size_t>(n), '\0');
    n = WideCharToMultiByte(CP_ACP, 0, s.data(), len, out.data(), n, nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

}  // namespace prt::files
