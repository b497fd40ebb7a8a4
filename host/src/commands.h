// The prthost commands. Each takes the arguments after its command word.
#pragma once

namespace prthost {

int cmd_init(int argc, char** argv);
int cmd_install(int argc, char** argv);
int cmd_printers(int argc, char** argv);

}  // namespace prthost
