// init, install and printers: laying out the stand-in world and putting a model in it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "describe.h"
#include "common/internal.h"
#include "sandbox.h"
#include "win/spooler.h"

namespace prthost {

// Takes no arguments; any leftover one is rejected before the sandbox is touched. The folder comes
// from prt::sandbox::root(), and a failed create is reported with that path.
int cmd_init(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::printf("usage: prthost init\n\nCreates the sandbox, or empties and recreates it.\n"
                    "Sandbox: $PRT_SANDBOX, else $XDG_STATE_HOME/prthost, else ~/.local/state/prthost.\n");
        return 0;
    }
    if (argc > 0) return usage_error("init", std::string("unexpected argument '") + argv[0] + "'");
    std::string dir = prt::sandbox::root();
    if (!prt::sandbox::create(dir)) return fail("cannot create the sandbox in " + dir);
    std::printf("sandbox ready in %s\n", dir.c_str());
    return 0;
}

int cmd_install(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::printf("usage: prthost install --model DIR --printer NAME\n\n"
                    "Installs the model folder DIR (with its driver.ini) as a driver and adds the\n"
                    "printer NAME that uses it.\n");
        return 0;
    }
    std::string model, printer;
    // Both --model and --printer consume the next argument, and a repeated flag overwrites the
    // earlier value. A flag given last with no value falls to the else branch and is reported as
    // an unexpected argument.
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--model" || a == "--printer") && i + 1 < argc) {
            (a == "--model" ? model : printer) = argv[++i];
        } else {
            return usage_error("install", "unexpected argument '" + a + "'");
        }
    }
    if (model.empty() || printer.empty()) return usage_error("install", "--model and --printer are required");
    // Selects the sandbox before any spooler call, so the admin and enumeration calls below work
    // on it.
    prt::sandbox::use(prt::sandbox::root());
    std::u16string driver;
    // install_driver fills in the driver's name, and add_printer below uses that name rather than
    // the folder path.
    if (!prt::sandbox::SpoolerAdmin::install_driver(model, &driver))
        return fail("cannot install the driver from " + model);
    std::string rc_error;
    if (!compile_model_resources(model, &rc_error)) return fail(rc_error);
    std::u16string name = prt::to_utf16(printer);
    // Printers whose name matches case-insensitively are removed first, so installing again
    // replaces the printer instead of failing or leaving a near-duplicate.
    auto existing = prt::sandbox::SpoolerAdmin::list_printers();
    for (auto& p : existing)
        if (prt::iequals(p, name)) prt::sandbox::SpoolerAdmin::remove_printer(p);
    if (!prt::sandbox::SpoolerAdmin::add_printer(name, driver))
        return fail("cannot add the printer '" + printer + "'");
    std::printf("installed %s as '%s'\n", prt::to_utf8(driver).c_str(), printer.c_str());
    return 0;
}

int cmd_printers(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::printf("usage: prthost printers\n\nLists the printers: name, a tab, driver name.\n");
        return 0;
    }
    if (argc > 0) return usage_error("printers", std::string("unexpected argument '") + argv[0] + "'");
    prt::sandbox::use(prt::sandbox::root());
    DWORD needed = 0, count = 0;
    // The first call passes no buffer and only learns the needed size. The buffer has at least one
    // byte, so data() is usable even when no printers exist; count is read only after the second
    // call.
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), static_cast<DWORD>(buf.size()), &needed,
                       &count))
        return fail("cannot list the printers (error " + std::to_string(GetLastError()) + ")");
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        std::printf("%s\t%s\n", prt::to_utf8(prt::wview(info[i].pPrinterName)).c_str(),
                    prt::to_utf8(prt::wview(info[i].pDriverName)).c_str());
    return 0;
}

}  // namespace prthost
