// The window manager's names the driver uses. For now only FindWindowW, over the top-level
// windows of other programs that the stand-in world knows of.
//
// Windows of other programs are kept in the sandbox folder "windows/", one file per window
// ("<id>.win" holding "class=" and "title=" lines in UTF-8), so every process of the sandbox
// sees the same ones. Their handles are 0x40000 + 4 * id.
#pragma once

#include <string_view>

#include "win/types.h"

PRT_EXTERN_C HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);

namespace prt {

// Opens a top-level window of another program with the given title and class, as an
// installer's wizard would. Returns its handle, or NULL when the sandbox cannot hold it.
PRT_API HWND open_foreign_window(std::u16string_view title, std::u16string_view class_name = {});

// Closes a window opened by open_foreign_window, in any process of the sandbox.
PRT_API bool close_foreign_window(HWND hwnd);

// How many times this process has called FindWindowW, so tests can see a polling loop turn.
PRT_API unsigned long long find_window_calls();

}  // namespace prt
