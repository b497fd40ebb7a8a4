// The wait for pending device installations, as the machine profile sets it.
#include "common/internal.h"
#include "module/pseudo.h"
#include "sandbox.h"
#include "win/setupapi.h"
#include "win/sync.h"

// The DWORD argument is ignored. The result depends only on the profile key
// setupapi/PendingInstallEvents, whose default is "none".
PRT_EXTERN_C DWORD CMP_WaitNoPendingInstallEvents(DWORD) {
    std::string pending = prt::sandbox::profile_get("setupapi", "PendingInstallEvents", "none");
    // The last error is cleared on both paths, so a caller that checks it after WAIT_TIMEOUT still
    // finds ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    // An installation that outlasts any wait: the caller sees its time-out.
    if (prt::iequals_ascii(pending, "timeout")) return WAIT_TIMEOUT;
    // Every value other than "timeout", compared ignoring ASCII case, counts as no pending
    // installation. That includes the default "none" and any unrecognized text.
    return WAIT_OBJECT_0;
}

namespace {

// Each entry pairs the function's name, as a string, with its address.
#define PRT_EXPORT(name) prt::PseudoExport{#name, 0, reinterpret_cast<void*>(&name)}

// The call runs while this translation unit's statics are initialized, and the flag holds its
// result. The list gathers the INF entry points from inf_api.cpp and the device-info ones from
// devinfo.cpp.
const bool registered = prt::register_pseudo_module(
    "setupapi.dll", {
                        PRT_EXPORT(CMP_WaitNoPendingInstallEvents),
                        PRT_EXPORT(SetupOpenInfFileW),
                        PRT_EXPORT(SetupCloseInfFile),
                        PRT_EXPORT(SetupFindFirstLineW),
                        PRT_EXPORT(SetupFindNextLine),
                        PRT_EXPORT(SetupFindNextMatchLineW),
                        PRT_EXPORT(SetupGetLineByIndexW),
                        PRT_EXPORT(SetupGetLineCountW),
                        PRT_EXPORT(SetupGetFieldCount),
                        PRT_EXPORT(SetupGetStringFieldW),
                        PRT_EXPORT(SetupGetIntField),
                        PRT_EXPORT(SetupGetLineTextW),
                        PRT_EXPORT(SetupDiCreateDeviceInfoList),
                        PRT_EXPORT(SetupDiDestroyDeviceInfoList),
                        PRT_EXPORT(SetupDiCreateDeviceInfoW),
                        PRT_EXPORT(SetupDiGetSelectedDriverW),
                        PRT_EXPORT(SetupDiGetDriverInfoDetailW),
                        PRT_EXPORT(SetupDiGetDeviceInstallParamsW),
                        PRT_EXPORT(SetupDiSetDeviceInstallParamsW),
                    });

#undef PRT_EXPORT

}  // namespace
