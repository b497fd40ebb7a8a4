// Control of the stand-in world for tests and the host: where the sandbox lives,
// its machine profile (machine.ini) and the record of what was started.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "win/types.h"

namespace prt::sandbox {

// The sandbox folder: PRT_SANDBOX, else $XDG_STATE_HOME/prthost, else ~/.local/state/prthost.
PRT_API std::string root();

// Points this process at dir (sets PRT_SANDBOX), creates the layout if it is missing
// and drops every cached state of the platform (open databases, profile caches).
PRT_API bool use(const std::string& dir);

// Empties dir and lays out a new sandbox there: machine.ini with defaults, fs/c/, objects/.
PRT_API bool create(const std::string& dir);

// Empties the current sandbox and lays it out anew.
PRT_API bool reset();

// Creates a fresh sandbox in a new folder under the system temporary folder and uses it.
// Tests call this once per test; remove_temp() deletes it again.
PRT_API std::string make_temp();
PRT_API void remove_temp(const std::string& dir);

// The machine profile, an INI text in UTF-8. Sections and keys compare case-insensitively.
// Each platform area documents the keys it reads beside its code; a missing key means
// that area's default.
PRT_API std::string profile_get(std::string_view section, std::string_view key, std::string_view def = {});
PRT_API long long profile_get_int(std::string_view section, std::string_view key, long long def);
PRT_API bool profile_set(std::string_view section, std::string_view key, std::string_view value);
PRT_API bool profile_erase(std::string_view section, std::string_view key);

// Called with no argument whenever use(), create() or reset() switches or empties the sandbox,
// so an area can drop its cached state. Registration normally happens in a static initializer.
PRT_API void on_reset(std::function<void()> hook);

// calls.log: one line per process started, shell or help call, message box.
PRT_API void record_call(std::string_view line);
PRT_API std::string calls_log();

// Native path of a file inside the sandbox, e.g. native_path("registry.db").
PRT_API std::string native_path(std::string_view relative);

}  // namespace prt::sandbox
