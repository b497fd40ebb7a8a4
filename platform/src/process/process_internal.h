// Pieces shared by the process area.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace prt {

bool is_blank(char16_t c);

// Length of the program token at the start of s (quoted: through the closing quote;
// else up to the first blank), storing the name without quotes in out when given.
size_t skip_program_token(std::u16string_view s, std::u16string* out);

// The running program as a Windows path.
std::u16string current_program_path();

// Memory that LocalFree releases.
void* local_alloc(size_t bytes);

}  // namespace prt
