// prthost snmp get|set|walk: the SNMP client library driven through its two exports.
#pragma once

namespace prthost {

// argv: the words after "snmp". Exit 0 success, 1 failure, 2 bad usage.
int cmd_snmp(int argc, char** argv);

}  // namespace prthost
