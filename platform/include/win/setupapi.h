// Device installation (SetupAPI): INF files, device information sets with their selected
// driver and install parameters, and the wait for pending installations. The library
// "setupapi.dll" is also a pseudo-module, so GetProcAddress finds these by name.
//
// INF files: "[section]" headers (a section given twice is one section), lines
// "key = field, field, ..." or "field, ...", quoted fields ("" is a quote inside quotes),
// %name% replaced from [Strings] (%% is a percent sign), ';' comments, a '\' at the end of
// a line continues it on the next. ANSI (the ANSI code page), UTF-8 or UTF-16LE with BOM.
//
// Machine-profile keys (section [setupapi]):
//   PendingInstallEvents=none|timeout   what CMP_WaitNoPendingInstallEvents finds: no
//                                       pending installation (answers WAIT_OBJECT_0, the
//                                       default) or one that outlasts the wait (WAIT_TIMEOUT)
//   The export can be hidden with [modules] Hide=setupapi.dll!CMP_WaitNoPendingInstallEvents.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

using HDEVINFO = PVOID;
using HINF = PVOID;
using DI_FUNCTION = UINT;
using HSPFILEQ = PVOID;
using PSP_FILE_CALLBACK_W = UINT (*)(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);

#define LINE_LEN 256
#define MAX_INF_STRING_LENGTH 4096

// Install function codes.
#define DIF_SELECTDEVICE 0x00000001u
#define DIF_INSTALLDEVICE 0x00000002u
#define DIF_ASSIGNRESOURCES 0x00000003u
#define DIF_PROPERTIES 0x00000004u
#define DIF_REMOVE 0x00000005u
#define DIF_FIRSTTIMESETUP 0x00000006u
#define DIF_SELECTCLASSDRIVERS 0x00000008u
#define DIF_VALIDATECLASSDRIVERS 0x00000009u
#define DIF_INSTALLCLASSDRIVERS 0x0000000Au
#define DIF_CALCDISKSPACE 0x0000000Bu
#define DIF_DESTROYPRIVATEDATA 0x0000000Cu
#define DIF_REGISTERDEVICE 0x00000019u
#define DIF_SELECTBESTCOMPATDRV 0x00000017u
#define DIF_ALLOW_INSTALL 0x00000018u
#define DIF_INSTALLDEVICEFILES 0x00000015u
#define DIF_REGISTER_COINSTALLERS 0x00000022u
#define DIF_INSTALLINTERFACES 0x00000020u
#define DIF_NEWDEVICEWIZARD_FINISHINSTALL 0x0000001Eu
#define DIF_FINISHINSTALL_ACTION 0x0000002Au

// Device install parameter flags.
#define DI_NEEDRESTART 0x00000080u
#define DI_NEEDREBOOT 0x00000100u
#define DI_NOFILECOPY 0x01000000u
#define DI_DONOTCALLCONFIGMG 0x00020000u
#define DI_FLAGSEX_FINISHINSTALL_ACTION 0x00000008u

// Driver types.
#define SPDIT_NODRIVER 0x00000000u
#define SPDIT_CLASSDRIVER 0x00000001u
#define SPDIT_COMPATDRIVER 0x00000002u

// INF styles.
#define INF_STYLE_NONE 0x00000000u
#define INF_STYLE_OLDNT 0x00000001u
#define INF_STYLE_WIN4 0x00000002u

// SetupAPI error codes.
#define ERROR_EXPECTED_SECTION_NAME 0xE0000000u
#define ERROR_BAD_SECTION_NAME_LINE 0xE0000001u
#define ERROR_SECTION_NAME_TOO_LONG 0xE0000002u
#define ERROR_GENERAL_SYNTAX 0xE0000003u
#define ERROR_WRONG_INF_STYLE 0xE0000100u
#define ERROR_SECTION_NOT_FOUND 0xE0000101u
#define ERROR_LINE_NOT_FOUND 0xE0000102u
#define ERROR_NO_ASSOCIATED_CLASS 0xE0000200u
#define ERROR_CLASS_MISMATCH 0xE0000201u
#define ERROR_NO_DRIVER_SELECTED 0xE0000203u
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu
#define ERROR_INVALID_CLASS 0xE0000209u
#define ERROR_DI_DO_DEFAULT 0xE000020Eu
#define ERROR_DI_NOFILECOPY 0xE000020Fu
#define ERROR_DI_POSTPROCESSING_REQUIRED 0xE0000226u
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DRVINFO_DATA_W {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    DWORDLONG DriverVersion;
};
using PSP_DRVINFO_DATA_W = SP_DRVINFO_DATA_W*;
// The first version of the record ends after ProviderName.
#define SP_DRVINFO_DATA_V1_W_SIZE (offsetof(SP_DRVINFO_DATA_W, DriverDate))

struct SP_DRVINFO_DETAIL_DATA_W {
    DWORD cbSize;
    FILETIME InfDate;
    DWORD CompatIDsOffset;
    DWORD CompatIDsLength;
    ULONG_PTR Reserved;
    WCHAR SectionName[LINE_LEN];
    WCHAR InfFileName[MAX_PATH];
    WCHAR DrvDescription[LINE_LEN];
    WCHAR HardwareID[1];  // multi-string: the hardware id, then the compatible ids
};
using PSP_DRVINFO_DETAIL_DATA_W = SP_DRVINFO_DETAIL_DATA_W*;

struct SP_DEVINSTALL_PARAMS_W {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PSP_FILE_CALLBACK_W InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    HSPFILEQ FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    WCHAR DriverPath[MAX_PATH];
};
using PSP_DEVINSTALL_PARAMS_W = SP_DEVINSTALL_PARAMS_W*;

struct COINSTALLER_CONTEXT_DATA {
    BOOL PostProcessing;
    DWORD InstallResult;
    PVOID PrivateData;
};
using PCOINSTALLER_CONTEXT_DATA = COINSTALLER_CONTEXT_DATA*;

struct INFCONTEXT {
    PVOID Inf;
    PVOID CurrentInf;
    UINT Section;
    UINT Line;
};
using PINFCONTEXT = INFCONTEXT*;

// The co-installer entry's type.
using PCOINSTALLER_ENTRY = DWORD (*)(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA);

// INF files.
PRT_EXTERN_C HINF SetupOpenInfFileW(PCWSTR file_name, PCWSTR inf_class, DWORD inf_style, UINT* error_line);
PRT_EXTERN_C void SetupCloseInfFile(HINF inf);
PRT_EXTERN_C BOOL SetupFindFirstLineW(HINF inf, PCWSTR section, PCWSTR key, PINFCONTEXT context);
PRT_EXTERN_C BOOL SetupFindNextLine(const INFCONTEXT* context_in, PINFCONTEXT context_out);
PRT_EXTERN_C BOOL SetupFindNextMatchLineW(const INFCONTEXT* context_in, PCWSTR key, PINFCONTEXT context_out);
PRT_EXTERN_C BOOL SetupGetLineByIndexW(HINF inf, PCWSTR section, DWORD index, PINFCONTEXT context);
PRT_EXTERN_C LONG SetupGetLineCountW(HINF inf, PCWSTR section);
PRT_EXTERN_C DWORD SetupGetFieldCount(const INFCONTEXT* context);
PRT_EXTERN_C BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD field_index, PWSTR buffer, DWORD buffer_size,
                                       PDWORD required_size);
PRT_EXTERN_C BOOL SetupGetIntField(const INFCONTEXT* context, DWORD field_index, INT* value);
PRT_EXTERN_C BOOL SetupGetLineTextW(const INFCONTEXT* context, HINF inf, PCWSTR section, PCWSTR key, PWSTR buffer,
                                    DWORD buffer_size, PDWORD required_size);

// Device information sets.
PRT_EXTERN_C HDEVINFO SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND parent);
PRT_EXTERN_C BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
PRT_EXTERN_C BOOL SetupDiCreateDeviceInfoW(HDEVINFO set, PCWSTR device_name, const GUID* class_guid,
                                           PCWSTR device_description, HWND parent, DWORD creation_flags,
                                           PSP_DEVINFO_DATA device_info_data);
PRT_EXTERN_C BOOL SetupDiGetSelectedDriverW(HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DRVINFO_DATA_W driver);
PRT_EXTERN_C BOOL SetupDiGetDriverInfoDetailW(HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DRVINFO_DATA_W driver,
                                              PSP_DRVINFO_DETAIL_DATA_W detail, DWORD detail_size,
                                              PDWORD required_size);
PRT_EXTERN_C BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                 PSP_DEVINSTALL_PARAMS_W params);
PRT_EXTERN_C BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                 PSP_DEVINSTALL_PARAMS_W params);

// Waits until no device installation is pending: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
PRT_EXTERN_C DWORD CMP_WaitNoPendingInstallEvents(DWORD timeout);

namespace prt {

// The driver that the installation chose for a device, as the installer that drives the
// co-installers (the host's installation simulator, tests) sets it.
struct DriverChoice {
    std::u16string inf_path;     // Windows path of the INF file
    std::u16string section;      // install section of the model
    std::u16string description;  // model name
    std::u16string manufacturer;
    std::u16string provider;
    std::u16string hardware_id;
    DWORD driver_type = SPDIT_CLASSDRIVER;
};

// Makes choice the selected driver of the device (of the set when device is NULL).
PRT_API bool select_driver(HDEVINFO set, PSP_DEVINFO_DATA device, const DriverChoice& choice);

}  // namespace prt
