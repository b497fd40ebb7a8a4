// User and computer name from the machine profile.
#include <cstring>
#include <string>

#include "common/internal.h"
#include "sandbox.h"
#include "win/system.h"

namespace {

// Reads the [system] values on every call and passes profile_get a fallback for each key.
std::u16string user_name() { return prt::to_utf16(prt::sandbox::profile_get("system", "UserName", "user")); }
std::u16string computer_name() {
    return prt::to_utf16(prt::sandbox::profile_get("system", "ComputerName", "PRTHOST"));
}

// Converts to the ANSI code page, sizing first with a null output. Empty input or a failed
// conversion gives an empty string.
std::string to_acp(const std::u16string& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string a(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), a.data(), n, nullptr, nullptr);
    return a;
}

// The user-name protocol: the size counts the NUL on success and on failure.
template <class C>
BOOL give_user(const std::basic_string<C>& value, C* buffer, LPDWORD size) {
    // For the name "user" the need is 5. A null or short buffer sets *size to 5 and fails with
    // ERROR_INSUFFICIENT_BUFFER, and success also leaves 5.
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD need = static_cast<DWORD>(value.size() + 1);
    if (!buffer || *size < need) {
        *size = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.c_str(), need * sizeof(C));
    *size = need;
    return TRUE;
}

// The computer-name protocol: ERROR_BUFFER_OVERFLOW with the size including the NUL;
// on success the length without it.
template <class C>
BOOL give_computer(const std::basic_string<C>& value, C* buffer, LPDWORD size) {
    // For a seven-character name the need is 8. A null or short buffer gets 8 back, while success
    // copies the NUL too and leaves 7.
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD need = static_cast<DWORD>(value.size() + 1);
    if (!buffer || *size < need) {
        *size = need;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, value.c_str(), need * sizeof(C));
    *size = need - 1;
    return TRUE;
}

}  // namespace

PRT_EXTERN_C BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) { return give_user(user_name(), buffer, size); }

// The ANSI form counts bytes of the converted name, which can differ from the UTF-16 length.
PRT_EXTERN_C BOOL GetUserNameA(LPSTR buffer, LPDWORD size) { return give_user(to_acp(user_name()), buffer, size); }

PRT_EXTERN_C BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    return give_computer(computer_name(), buffer, size);
}

PRT_EXTERN_C BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    return give_computer(to_acp(computer_name()), buffer, size);
}
