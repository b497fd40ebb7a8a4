// prthost describe: parses description files into one tree, compiles it to an image file,
// or prints the tree.
#pragma once

#include <string>

namespace prthost {

// Compiles each resource script (*.rc) of a model folder into a container of the same name
// with ".dll" in the installed driver directory. False with one line in error on failure.
bool compile_model_resources(const std::string& model_dir, std::string* error);

// argv holds the arguments after the command word. Exit 0 on success, 1 on failure, 2 on bad usage.
int cmd_describe(int argc, char** argv);

}  // namespace prthost
