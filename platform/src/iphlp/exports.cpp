// The pseudo-modules "iphlpapi.dll" and "inetmib1.dll" (exports by name).
#define PRT_WINSOCK_PREFIX_ONLY 1
#include "win/iphlp.h"

#include "module/pseudo.h"

namespace {

// Casts any function pointer to void* so that exports with different signatures fit one table
// entry type.
void* fn(auto f) { return reinterpret_cast<void*>(f); }

// The lambda runs once during static initialization of this translation unit, so both
// pseudo-modules are registered before main starts; the flag itself is never read.
[[maybe_unused]] const bool registered = [] {
    // Each entry pairs an export name with its implementation; the middle field is 0 in every
    // entry of both tables.
    prt::register_pseudo_module("iphlpapi.dll", {
                                                    {"GetNumberOfInterfaces", 0, fn(&GetNumberOfInterfaces)},
                                                    {"GetIfTable", 0, fn(&GetIfTable)},
                                                    {"GetIpAddrTable", 0, fn(&GetIpAddrTable)},
                                                    {"GetIpForwardTable", 0, fn(&GetIpForwardTable)},
                                                    {"GetAdaptersInfo", 0, fn(&GetAdaptersInfo)},
                                                    {"GetAdaptersAddresses", 0, fn(&GetAdaptersAddresses)},
                                                    {"GetBestInterfaceEx", 0, fn(&GetBestInterfaceEx)},
                                                });
    prt::register_pseudo_module("inetmib1.dll", {
                                                    {"SnmpExtensionInit", 0, fn(&SnmpExtensionInit)},
                                                    {"SnmpExtensionInitEx", 0, fn(&SnmpExtensionInitEx)},
                                                    {"SnmpExtensionQuery", 0, fn(&SnmpExtensionQuery)},
                                                    {"SnmpExtensionTrap", 0, fn(&SnmpExtensionTrap)},
                                                });
    // Returning true only gives the lambda a value to initialize the constant with.
    return true;
}();

}  // namespace
