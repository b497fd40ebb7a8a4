/*
 * Dispatches the prthost command line: run takes the first argument as a command word, matches it
 * against a fixed table and hands the remaining arguments to that command's handler. The same
 * table drives the usage text, so one row both registers a command and lists it. fail and
 * usage_error print one line on stderr and return the exit codes 1 and 2, which handlers pass back
 * as their own result.
 */
#include "cli.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "coinstall.h"
#include "describe.h"
#include "settings_cmd.h"
#include "snmp_cmd.h"

namespace prthost {

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

// Built once on first call. The row order is both the listing order and the matching order, and
// names match exactly, case included.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"init", "create or reset the sandbox", cmd_init},
        {"install", "install a model as a driver and add a printer", cmd_install},
        {"printers", "list the installed printers", cmd_printers},
        {"describe", "compile or dump device-description files", cmd_describe},
        {"settings", "list, get and set a printer's settings through a manager", cmd_settings},
        {"coinstall", "run a driver installation through the co-installer", cmd_coinstall},
        {"snmp", "get, set or walk SNMP objects through prtstatus", cmd_snmp},
    };
    return table;
}

void print_usage(FILE* out) {
    std::fprintf(out, "usage: prthost <command> [options]\n\ncommands:\n");
    // Names fill a 10-character left-aligned column; a longer name pushes its summary right.
    for (auto& c : commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\nRun 'prthost <command> --help' for the options of a command.\n");
}

}  // namespace

int fail(const std::string& message) {
    std::fprintf(stderr, "prthost: %s\n", message.c_str());
    return 1;
}

int usage_error(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "prthost %s: %s (see 'prthost %s --help')\n", command.c_str(), message.c_str(),
                 command.c_str());
    return 2;
}

// Every argument is scanned, not only the first, so "-h" or "--help" anywhere after the command
// word counts.
bool wants_help(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

int run(int argc, char** argv) {
    // With no command word, usage goes to stderr with exit 2; asking for help prints it to stdout
    // with exit 0.
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return 0;
    }
    for (auto& c : commands())
        if (name == c.name) return c.run(argc - 2, argv + 2);
    std::fprintf(stderr, "prthost: unknown command '%s'\n", name.c_str());
    print_usage(stderr);
    return 2;
}

}  // namespace prthost
