// Protected values: settings that must not be stored as plain text (user identifiers,
// passcodes) are combined with a 4-byte key by exclusive-or and then Base64-encoded.
//
// The key is a setting: the 4-byte REG_BINARY (or REG_DWORD, little-endian) value
// "ProtectedValueKey" under HKLM\<driver settings key>. When it is missing or has another
// size, the built-in key is used, so values stored before the setting existed stay readable.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "win/types.h"

namespace Kwpf {

using ProtectionKey = std::array<uint8_t, 4>;

// The key every protected value of the system uses unless the setting overrides it.
inline constexpr ProtectionKey kDefaultProtectionKey = {0x4B, 0x77, 0x50, 0x66};
inline constexpr const char16_t* kProtectionKeyValueName = u"ProtectedValueKey";
inline constexpr const char16_t* kDefaultSettingsKeyPath = u"Software\\Undefined\\Print Driver Data";

// Results of the buffer routines.
inline constexpr int kProtectOk = 0;
inline constexpr int kProtectNullArgument = -1;
inline constexpr int kProtectBadLength = -2;
inline constexpr int kProtectNoRoom = -3;

// The HKLM key (below HKEY_LOCAL_MACHINE) whose "ProtectedValueKey" value holds the key.
// The description loader sets it to the driver's settings key; until then the default path.
void SetProtectionKeySettingsPath(const std::u16string& path);
std::u16string GetProtectionKeySettingsPath();
// The key in force: the setting when it is readable and 4 bytes long, else the built-in key.
ProtectionKey GetProtectionKey();

int ScrambleBytes(const uint8_t* input, int inputLength, uint8_t* output, int* outLength, int capacity,
                  const ProtectionKey& key);
int ScrambleBytes(const uint8_t* input, int inputLength, uint8_t* output, int* outLength, int capacity);
int Base64Encode(const uint8_t* input, int inputLength, char* output, int* outLength, int capacity);
int Base64Decode(const char* input, int inputLength, uint8_t* output, int* outLength, int capacity);

std::string EncodeProtectedString(const std::string& text, const ProtectionKey& key);
std::string DecodeProtectedString(const std::string& text, const ProtectionKey& key);
std::string EncodeProtectedString(const std::string& text);
std::string DecodeProtectedString(const std::string& text);

}  // namespace Kwpf
