// The environment of the stand-in process, for other areas (path expansion, temp folder).
#pragma once

#include <string>
#include <string_view>

namespace prt {

// The value of an environment variable; false when it is not set.
bool env_get(std::u16string_view name, std::u16string& value);

}  // namespace prt
