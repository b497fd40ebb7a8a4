// Stand-in for the maker's printer software installer: it appends the arguments it was
// started with to "setup_installer.log" in the sandbox, one run a block:
//   run <argc>
//   [0] <argv[0]>
//   [1] <argv[1]> ...
// Line breaks inside an argument are written as \n so every argument keeps one line.
#include <cstdio>
#include <string>

#include "sandbox.h"

int main(int argc, char** argv) {
    std::string path = prt::sandbox::native_path("setup_installer.log");
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return 1;
    std::string text = "run " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) {
        std::string arg;
        for (const char* p = argv[i]; *p; ++p) {
            if (*p == '\n') arg += "\\n";
            else if (*p == '\r') arg += "\\r";
            else arg += *p;
        }
        text += "[" + std::to_string(i) + "] " + arg + "\n";
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
