// The file boundary: Windows paths the driver uses, mapped to native paths.
// Implemented by the files area (platform/src/files/).
#pragma once

#include <string>
#include <string_view>

namespace prt {

// Maps "C:\dir\file" to "<sandbox>/fs/c/dir/file" and "Z:\x\y" to "/x/y", resolving each
// existing component case-insensitively. Relative paths are taken from the current
// directory of the stand-in process (C:\ unless changed). Forward slashes are accepted
// as separators. Returns an empty string for a path that cannot be mapped (bad drive,
// UNC, device names).
std::string map_path(std::u16string_view windows_path);

// The reverse, for native paths inside the sandbox's drives or anywhere else (Z:).
std::u16string unmap_path(std::string_view native_path);

}  // namespace prt
