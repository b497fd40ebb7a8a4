// ANSI conversions for the narrow entry points of this area, over the text area.
#pragma once

#include <string>
#include <string_view>

namespace prt::mod {

std::u16string from_acp(const char* s);
std::string to_acp(std::u16string_view s);

}  // namespace prt::mod
