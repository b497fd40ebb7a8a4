// Pieces shared by the files area: Windows path parsing and the current directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

struct stat;
struct timespec;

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

// Helpers over native paths.
bool is_dir(const std::string& native);
bool exists(const std::string& native);
std::string parent_of(const std::string& native);
DWORD not_found(const std::string& native);
DWORD from_errno(int e, const std::string& native);
// Maps path for a Win32 call; false with the call's last error set when it cannot be mapped.
bool map_for_call(LPCWSTR path, std::string& native);
FILETIME to_filetime(const struct timespec& ts);
struct timespec from_filetime(const FILETIME& ft);
DWORD attributes_of(const struct stat& st);
// The creation time: the one SetFileTime kept beside the file, else the last-write time.
// fd is used when it is not -1, else native.
FILETIME creation_time(int fd, const std::string& native, const struct stat& st);
bool wildcard_match(std::u16string_view pattern, std::u16string_view name);


// The environment, the user and the ANSI code page as the other areas provide them.
std::u16string user_name();
bool env_get(std::u16string_view name, std::u16string& value);
std::u16string ansi_to_wide(std::string_view s);
std::string wide_to_ansi(std::u16string_view s);

// Creates the folder and the missing ones above it.
DWORD create_chain(const WinPath& p);

}  // namespace prt::files
