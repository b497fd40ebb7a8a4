// prthost describe: parses description files into one tree, compiles it to an image file,
// or prints the tree.
#pragma once

namespace prthost {

// argv holds the arguments after the command word. Exit 0 on success, 1 on failure, 2 on bad usage.
int cmd_describe(int argc, char** argv);

}  // namespace prthost
