// The read-only system features "OSType", "CPUType" and "PluginType".
#include <stdexcept>

#include "model/devicemodel.h"
#include "model/feature.h"
#include "util/hostenv.h"

namespace Kwpf {

namespace {

// Each table is indexed by class minus one. For example, an OS class of 4 gives "WindowsVista".
PCSTR kOsTypes[] = {"Windows2000", "WindowsXP", "Windows2003", "WindowsVista", "Windows10OrLater"};
PCSTR kCpuTypes[] = {"Intelx86", "AMD64"};
PCSTR kPluginTypes[] = {"PScript", "UniDrv"};

}  // namespace

CFeature_System::CFeature_System(CDeviceModelMgr* manager, CDeviceModelContainer* container, const char* name)
    : CFeature(manager, container, name, 0, false) {}

// System features have no attributes and refuse writes, so these lookups and sets fail with
// E_FAIL.
HRESULT CFeature_System::GetOptionAttribute(PCSTR, PCSTR, DWORD*, PBYTE*, DWORD*) { return E_FAIL; }

HRESULT CFeature_System::DoGetAttribute(PCSTR, DWORD*, PBYTE*, DWORD*) { return E_FAIL; }

// Reads go through the devmode path with no devmode, so the answer never depends on a devmode.
HRESULT CFeature_System::DoGetValue(PCSTR* value) { return DoGetDevmodeValue(nullptr, 0, value); }

HRESULT CFeature_System::DoGetDevmodeValue(const DEVMODEW*, DWORD, PCSTR*) {
    throw std::logic_error("CFeature_System::DoGetDevmodeValue not implemented");
}

HRESULT CFeature_System::DoSetDevmodeValues(DEVMODEW*, DWORD, BOOL, const PRINT_FEATURE_OPTION*, DWORD, DWORD*,
                                            DWORD*) {
    return E_FAIL;
}

HRESULT CFeature_System::DoSetValue(PCSTR, DWORD*) { return E_FAIL; }

CFeature_OSType::CFeature_OSType(CDeviceModelMgr* manager, CDeviceModelContainer* container)
    : CFeature_System(manager, container, "OSType") {}

HRESULT CFeature_OSType::DoGetDevmodeValue(const DEVMODEW*, DWORD, PCSTR* value) {
    int kind = GetOsVersionClass();
    // Classes outside 1 to 5 give E_FAIL.
    if (!value || kind < 1 || kind > 5) return E_FAIL;
    *value = kOsTypes[kind - 1];
    return 0;
}

HRESULT CFeature_OSType::DoEnumOptions(PCSTR** list, DWORD* count) {
    if (!list || !count) return E_FAIL;
    *list = kOsTypes;
    *count = 5;
    return 0;
}

CFeature_CPUType::CFeature_CPUType(CDeviceModelMgr* manager, CDeviceModelContainer* container)
    : CFeature_System(manager, container, "CPUType") {}

HRESULT CFeature_CPUType::DoGetDevmodeValue(const DEVMODEW*, DWORD, PCSTR* value) {
    int kind = GetNativeArchitectureClass();
    // Classes outside 1 to 2 give E_FAIL.
    if (!value || kind < 1 || kind > 2) return E_FAIL;
    *value = kCpuTypes[kind - 1];
    return 0;
}

HRESULT CFeature_CPUType::DoEnumOptions(PCSTR** list, DWORD* count) {
    if (!list || !count) return E_FAIL;
    *list = kCpuTypes;
    *count = 2;
    return 0;
}

CFeature_PluginType::CFeature_PluginType(CDeviceModelMgr* manager, CDeviceModelContainer* container)
    : CFeature_System(manager, container, "PluginType") {}

// Answers the fixed list directly, with no macro filtering and no caching.
HRESULT CFeature_PluginType::GetOptions(PCSTR** list, DWORD* count, DWORD) {
    if (!list || !count) return E_FAIL;
    *list = kPluginTypes;
    *count = 2;
    return 0;
}

HRESULT CFeature_PluginType::DoGetDevmodeValue(const DEVMODEW*, DWORD, PCSTR* value) {
    if (!value) return E_FAIL;
    *value = container_ && container_->IsUnidrv() ? kPluginTypes[1] : kPluginTypes[0];
    return 0;
}

}  // namespace Kwpf
