// rescomp IN.rc -o OUT: compiles a resource script into a resource container.
#include <cstdio>
#include <cstring>
#include <string>

#include "rescomp.h"

static int usage() {
    std::fprintf(stderr, "usage: rescomp IN.rc -o OUT\n");
    return 2;
}

// Takes one input and one -o output in either order. A second input or -o, a -o without a value,
// or any other dash argument exits 2 through usage; --help or -h prints to stdout and exits 0.
int main(int argc, char** argv) {
    std::string in, out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0) {
            if (++i >= argc || !out.empty()) return usage();
            out = argv[i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: rescomp IN.rc -o OUT\nCompiles a resource script into a resource container.\n");
            return 0;
        } else if (argv[i][0] == '-' || !in.empty()) {
            return usage();
        } else {
            in = argv[i];
        }
    }
    if (in.empty() || out.empty()) return usage();
    std::string error;
    // On failure compile fills error, which is printed with a rescomp: prefix, and the exit code
    // is 1.
    if (!prt::rescomp::compile(in, out, error)) {
        std::fprintf(stderr, "rescomp: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
