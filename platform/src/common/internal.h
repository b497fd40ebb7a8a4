// Helpers shared by the platform areas; not part of the driver-facing headers.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace prt {

// UTF-16 <-> UTF-8 without any code page; unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view s);
std::u16string to_utf16(std::string_view s);
inline std::u16string_view wview(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }
inline std::string_view view(LPCSTR s) { return s ? std::string_view(s) : std::string_view(); }

// Simple case folding of ASCII and Latin-1/Latin Extended letters, as the registry,
// INI files and file names compare them.
char16_t fold_char(char16_t c);
std::u16string fold(std::u16string_view s);
std::string fold_ascii(std::string_view s);
bool iequals(std::u16string_view a, std::u16string_view b);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace prt
