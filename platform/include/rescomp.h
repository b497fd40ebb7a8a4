// The resource compiler: an .rc-like script to a resource container (see win/module.h).
//
// Statements: STRINGTABLE [LANGUAGE x, y] BEGIN id "text" ... END; LANGUAGE x, y (default
// for what follows, 0x0409 at the start); id RCDATA "file" | BEGIN "text", 0x12, 7L ... END;
// id BITMAP "file.bmp"; id ICON "file.ico"; id <type number> "file" | BEGIN ... END;
// 1 VERSIONINFO with FILEVERSION/PRODUCTVERSION/FILEFLAGSMASK/FILEFLAGS/FILEOS/FILETYPE/
// FILESUBTYPE and nested BLOCK/VALUE. Preprocessor: #define NAME value, #undef, #include "x.h"
// (in .h files only directives count), #ifdef/#ifndef/#if/#else/#endif, #pragma (ignored);
// // and /* */ comments. Scripts are UTF-8; ids may be numbers, defines or simple expressions.
// An id that is no number and no define is a string name. File names are taken relative to
// the script's folder first, then the current folder.
#pragma once

#include <string>

#include "win/types.h"

namespace prt::rescomp {

// Compiles rc_path into the container out_path. On failure returns false with one line in
// error, "file:line: message" where the failure has a place.
PRT_API bool compile(const std::string& rc_path, const std::string& out_path, std::string& error);

}  // namespace prt::rescomp
