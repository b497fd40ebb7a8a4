// The stand-in cores' helper interfaces, answering from a model's core file: the raster core
// (IPrintCoreHelperUni, GPD-like file) and the PostScript core (IPrintCoreHelperPS, PPD-like
// file). The core file is the DataFile of the printer's driver; a ".ppd" file makes the
// PostScript core, any other the raster core.
//
// Each helper keeps one current option per feature, starting at the file's defaults; a
// device mode passed to GetOption or SetOptions is not read or written. The choices can be
// taken out and put back as "feature=option" lines, which is how the host keeps them for the
// next run in place of the core's own part of the device mode. The PostScript core
// adds the features it synthesises itself ("%PageOrder", "%PagePerSheet", "%Orientation").
// Tests can make a call fail with a given result or fault (an access violation inside the
// core, thrown as prt::StructuredException).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corehelper/corefile.h"
#include "win/printcore.h"

namespace prthost {

enum class CoreCall {
    GetOption,
    SetOptions,
    EnumFeatures,
    EnumOptions,
    GetFontSubstitution,
    SetFontSubstitution,
    GetGlobalAttribute,
    GetFeatureAttribute,
    GetOptionAttribute,
};

class CoreHelper {
public:
    virtual ~CoreHelper() = default;

    // From core file text; null with the reason in error when the text is malformed.
    static std::unique_ptr<CoreHelper> FromText(std::string_view text, bool postScript, std::string* error);
    // From the core file of the printer's driver.
    static std::unique_ptr<CoreHelper> FromPrinter(HANDLE printer, std::string* error);

    virtual bool IsPostScript() const = 0;
    virtual IPrintCoreHelper* Helper() = 0;
    // Null for the other kind of core.
    virtual IPrintCoreHelperUni* Uni() = 0;
    virtual IPrintCoreHelperPS* PS() = 0;

    // From now on the call answers result without doing anything.
    virtual void FailCall(CoreCall call, HRESULT result) = 0;
    // From now on the call faults.
    virtual void FaultCall(CoreCall call) = 0;
    virtual void ClearFailures() = 0;
    // How often a call was made (failed and faulted ones included).
    virtual int CallCount(CoreCall call) const = 0;

    virtual const CoreFile& File() const = 0;

    // The current option of every feature, one "feature=option" line each, in file order.
    virtual std::string SavedOptions() const = 0;
    // Takes the lines whose feature and option the core file has; the rest are ignored.
    virtual void RestoreOptions(std::string_view lines) = 0;
    // The device mode a set without one shows its paper in (the session's public device mode).
    virtual void BindDevmode(DEVMODEW* devmode) = 0;
};

}  // namespace prthost
