// The co-installer entry: which system path runs, and the install-device handling.
#include "coinstaller.h"

#include "win/system.h"

#ifndef VER_PLATFORM_WIN32_WINDOWS
// Fallback for headers that lack the 9x platform id, which GetOsGeneration compares against.
#define VER_PLATFORM_WIN32_WINDOWS 1
#endif

namespace prtsetup {
namespace {

// Pre-processing takes the snapshot; post-processing finds the new printer in it and, on
// NT 6, stores its name for the finish-install action, elsewhere starts the installer.
DWORD HandleInstallDevice(HDEVINFO set, PSP_DEVINFO_DATA device, PCOINSTALLER_CONTEXT_DATA context, bool nt6) {
    // Without a context there is nowhere to keep the snapshot, so the call does nothing and
    // reports success.
    if (!context) return NO_ERROR;
    if (!context->PostProcessing) {
        context->PrivateData = nullptr;
        PrinterSnapshotRecord* snapshot = nullptr;
        // If no snapshot can be taken, returning NO_ERROR instead of a post-processing request
        // means SetupAPI does not call back, so no name is stored and no installer is started.
        if (!CPrinterSnapshot::Take(&snapshot)) return NO_ERROR;
        context->PrivateData = snapshot;
        // Makes SetupAPI call again after the device is installed, with PostProcessing set and
        // this PrivateData handed back.
        return ERROR_DI_POSTPROCESSING_REQUIRED;
    }
    auto* snapshot = static_cast<PrinterSnapshotRecord*>(context->PrivateData);
    // The installation's own result is returned unchanged. A failed install skips the printer
    // lookup but still frees the snapshot.
    DWORD result = context->InstallResult;
    if (result == NO_ERROR && snapshot) {
        std::u16string name;
        if (CPrinterSnapshot::FindNewPrinter(*snapshot, name)) {
            if (nt6)
                WriteNewPrinterName(set, device, name);
            else
                CInstallerStarter::LaunchInstallerLegacy(set, device, name);
        }
    }
    CPrinterSnapshot::Free(snapshot);
    // Cleared so that no later call sees the freed record.
    context->PrivateData = nullptr;
    return result;
}

}  // namespace

// Major versions above 6 map to -1, so those systems take the legacy path in CoInstallerMain.
int GetOsGeneration() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info)) return -1;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return 0;
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return -1;
    switch (info.dwMajorVersion) {
        case 3: return 1;
        case 4: return 2;
        case 5: return 3;
        case 6: return 4;
        default: return -1;
    }
}

DWORD HandleDifNt6(DI_FUNCTION install_function, HDEVINFO set, PSP_DEVINFO_DATA device,
                   PCOINSTALLER_CONTEXT_DATA context) {
    switch (install_function) {
        case DIF_INSTALLDEVICE:
            return HandleInstallDevice(set, device, context, true);
        case DIF_NEWDEVICEWIZARD_FINISHINSTALL: {
            // Asks SetupAPI for DIF_FINISHINSTALL_ACTION once the wizard is done.
            SP_DEVINSTALL_PARAMS_W params{};
            params.cbSize = sizeof(params);
            // If the parameters cannot be read, the flag is never set and no
            // DIF_FINISHINSTALL_ACTION follows. A failed write is ignored in the same way.
            if (SetupDiGetDeviceInstallParamsW(set, device, &params)) {
                params.FlagsEx |= DI_FLAGSEX_FINISHINSTALL_ACTION;
                SetupDiSetDeviceInstallParamsW(set, device, &params);
            }
            return NO_ERROR;
        }
        case DIF_FINISHINSTALL_ACTION:
            // Its result is dropped, so SetupAPI always sees NO_ERROR from the action.
            CInstallerStarter::RunFinishInstallAction(set, device);
            return NO_ERROR;
        default:
            return NO_ERROR;
    }
}

}  // namespace prtsetup

PRT_EXTERN_C DWORD CoInstallerMain(DI_FUNCTION install_function, HDEVINFO device_info_set,
                                   PSP_DEVINFO_DATA device_info_data, PCOINSTALLER_CONTEXT_DATA context) {
    using namespace prtsetup;
    // Only generation 4 handles the wizard-finish and finish-install requests. Every other value,
    // -1 included, reacts only to DIF_INSTALLDEVICE and starts the installer directly through the
    // legacy path.
    if (GetOsGeneration() == 4) return HandleDifNt6(install_function, device_info_set, device_info_data, context);
    if (install_function != DIF_INSTALLDEVICE) return NO_ERROR;
    return HandleInstallDevice(device_info_set, device_info_data, context, false);
}

PRT_EXTERN_C BOOL CoInstallerDllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
