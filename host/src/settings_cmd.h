// prthost settings: a printer's settings through a device-model manager.
#pragma once

namespace prthost {

int cmd_settings(int argc, char** argv);

}  // namespace prthost
