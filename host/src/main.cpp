// prthost: the stand-in print system's command line.
#include "cli.h"

int main(int argc, char** argv) { return prthost::run(argc, argv); }
