// rundll32: the stand-in behind CreateProcessW("rundll32.exe module,entry arguments").
// CreateProcessW hands it the whole command line as its one argument.
#include <cstdio>
#include <string>

#include "common/internal.h"
#include "win/process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "rundll32: expected the command line as the only argument\n");
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    DWORD code = prt::run_dll_entry(prt::to_utf16(argv[1]));
    if (code == ERROR_MOD_NOT_FOUND || code == ERROR_PROC_NOT_FOUND || code == ERROR_INVALID_PARAMETER)
        std::fprintf(stderr, "rundll32: cannot run \"%s\" (error %u)\n", argv[1], static_cast<unsigned>(code));
    // Programs the entry started are seen through before this process ends, so whoever
    // waits for rundll32 finds their work done.
    prt::wait_started_processes(INFINITE);
    return static_cast<int>(code);
}
