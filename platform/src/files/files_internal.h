// Pieces shared by the files area: Windows path parsing and the current directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace prt::files {

// An absolute Windows path taken apart: drive letter (upper case) and the components
// left after "." and ".." were resolved.
struct WinPath {
    char16_t drive = 0;
    std::vector<std::u16string> parts;
};

// Parses a Windows path (absolute, drive-relative or relative to the current directory).
// Fails with the last error the original gives: ERROR_INVALID_NAME for device names,
// bad characters or a bad drive, ERROR_BAD_PATHNAME for UNC paths.
bool parse(std::u16string_view path, WinPath& out, DWORD* error = nullptr);

// "C:\dir\file" form of a parsed path ("C:\" for the root).
std::u16string format(const WinPath& p);

// Native folder of a drive's root, with a trailing '/'.
std::string drive_root(char16_t drive);

// Native path of a parsed path, each existing component matched case-insensitively.
std::string to_native(const WinPath& p);

// The stand-in process's current directory ("C:\" unless changed).
std::u16string current_directory();
void set_current_directory(const std::u16string& full);

bool is_sep(char16_t c);

}  // namespace prt::files
