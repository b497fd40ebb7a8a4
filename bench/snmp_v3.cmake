# Net-SNMP is linked after prtstatus so that prtstatus's USM entry points stay ahead of its own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
target_link_libraries(${name} PRIVATE prtstatus platform PkgConfig::NETSNMP dl)
