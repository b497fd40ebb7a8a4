// Control of the stand-in world for tests and the host: where the sandbox lives,
// its machine profile (machine.ini) and the record of what was started.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Spooler administration, as an installer would do it: install a driver from a model
// folder and add printers that use it.
//
// A model folder (models/<name>/) holds the files of one driver and its driver.ini, a UTF-8
// INI file:
//   [Driver]
//   Name=Demo Color MFP               the driver's name (required)
//   DriverFile=prtrender.dll          the rendering plug-in (required)
//   ConfigFile=prtui.dll              the configuration plug-in
//   DataFile=demo.dxdb                the driver's data file
//   HelpFile=                         help file, may be empty
//   DependentFiles=a.dxdb,b.dxdt      further files, comma-separated (blanks around names ignored)
//   MonitorName=                      language monitor, may be empty
//   DefaultDataType=RAW               (default RAW)
// Lines starting with ';' or '#' are comments. Every file of the folder (sub-folders too) is
// copied into the driver directory C:\Windows\System32\spool\drivers\x64\3\ of the
// sandbox. File names in driver.ini must be plain names: a drive, a path separator or ".."
// makes the install fail.
class PRT_API SpoolerAdmin {
public:
    // Copies the model's files and registers (or re-registers) the driver; the driver's name
    // is handed back through driver_name when given.
    static bool install_driver(const std::string& model_dir, std::u16string* driver_name = nullptr);
    // Adds a local printer using an installed driver; false when the driver is unknown, the
    // name is taken or not a valid printer name (empty, with '\\' or ',').
    static bool add_printer(std::u16string_view printer_name, std::u16string_view driver_name,
                            std::u16string_view port = u"LPT1:");
    // Removes a printer with its device modes, printer data and jobs.
    static bool remove_printer(std::u16string_view printer_name);
    // The printers' names, in the order EnumPrintersW gives them.
    static std::vector<std::u16string> list_printers();
};

}  // namespace prt::sandbox
