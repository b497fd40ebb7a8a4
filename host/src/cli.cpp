#include "cli.h"

#include <cstdio>

namespace prthost {
int run(int, char**) {
    std::fprintf(stderr, "prthost: no command\n");
    return 2;
}
}  // namespace prthost
