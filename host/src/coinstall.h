// prthost coinstall: a driver installation that calls the co-installer as SetupAPI does.
#pragma once

#include <cstdio>
#include <string>

namespace prthost {

// prthost coinstall --inf FILE --printer NAME: arguments after the command word.
int cmd_coinstall(int argc, char** argv);

// Installs the first model of the INF (a native path) for a new printer in the current
// sandbox: stages the driver package with a stand-in installer where the INF's "ZKCoInfo"
// says its source is, then calls CoInstallerMain of prtsetup.dll for install-device
// (pre-processing, the printer created, post-processing), the new-device wizard's finish
// and, when asked for, the finish-install action, and waits for the programs it started.
// Each step is reported on out. False with error set when the installation cannot run.
bool run_installation(const std::string& inf, const std::u16string& printer, FILE* out, std::string& error);

}  // namespace prthost
