// The prthost command dispatcher and the shared conventions of its commands:
// exit 0 on success, 1 on failure with one line on stderr, 2 on bad usage.
#pragma once

#include <string>

namespace prthost {

int run(int argc, char** argv);

// Prints "prthost: <message>" on stderr and returns 1.
int fail(const std::string& message);
// Prints "prthost <command>: <message>" and the hint to use --help on stderr and returns 2.
int usage_error(const std::string& command, const std::string& message);
// True when argv (after the command word) asks for help.
bool wants_help(int argc, char** argv);

}  // namespace prthost
