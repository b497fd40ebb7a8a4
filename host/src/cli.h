// The prthost command dispatcher.
#pragma once

namespace prthost {
int run(int argc, char** argv);
}
