// What the files and profile areas take from the environment and the ANSI code page.
#include "common/internal.h"
#include "files/files_internal.h"
#include "sandbox.h"

namespace prt::files {

std::u16string user_name() { return to_utf16(sandbox::profile_get("system", "UserName", "user")); }

bool env_get(std::u16string_view name, std::u16string& value) {
    std::string v = sandbox::profile_get("environment", to_utf8(name), {});
    if (!v.empty()) {
        value = to_utf16(v);
        return true;
    }
    if (iequals(name, u"TEMP") || iequals(name, u"TMP")) {
        value = u"C:\\Users\\" + user_name() + u"\\AppData\\Local\\Temp";
        return true;
    }
    return false;
}

std::u16string ansi_to_wide(std::string_view s) { return to_utf16(s); }
std::string wide_to_ansi(std::u16string_view s) { return to_utf8(s); }

}  // namespace prt::files
