# Net-SNMP is linked here only, to measure our requests against its own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
target_link_libraries(${name} PRIVATE prtstatus platform PkgConfig::NETSNMP)
