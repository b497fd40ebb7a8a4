// The installation simulator: what SetupAPI does around a co-installer while a printer
// driver is installed, far enough for prtsetup.
#include "coinstall.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/internal.h"
#include "common/paths.h"
#include "sandbox.h"
#include "win/module.h"
#include "win/process.h"
#include "win/setupapi.h"
#include "win/spooler.h"

namespace fs = std::filesystem;

namespace prthost {
namespace {

// The one class GUID used both for the device information set and for the device created in it.
const GUID kPrinterClass = {0x4d36e979, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string u8(const std::u16string& s) { return prt::to_utf8(s); }
std::u16string u16(const std::string& s) { return prt::to_utf16(s); }

// Only the three codes this code sends have names; any other prints as DIF_?.
const char* dif_name(DI_FUNCTION f) {
    switch (f) {
        case DIF_INSTALLDEVICE: return "DIF_INSTALLDEVICE";
        case DIF_NEWDEVICEWIZARD_FINISHINSTALL: return "DIF_NEWDEVICEWIZARD_FINISHINSTALL";
        case DIF_FINISHINSTALL_ACTION: return "DIF_FINISHINSTALL_ACTION";
        default: return "DIF_?";
    }
}

// Codes other than the two named print as eight hex digits, e.g. 5 becomes 0x00000005. The 16-byte
// buffer holds those 10 characters plus NUL.
std::string result_name(DWORD r) {
    if (r == NO_ERROR) return "NO_ERROR";
    if (r == ERROR_DI_POSTPROCESSING_REQUIRED) return "ERROR_DI_POSTPROCESSING_REQUIRED";
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", static_cast<unsigned>(r));
    return buf;
}

// The folder of the running program, where the build puts the deliverables and fakes.
std::string program_folder() {
    char buf[4096];
    // readlink does not add a NUL, so the returned length builds the string. A failure gives the
    // current folder ".".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    // Everything before the last slash: /opt/prt/bin/prthost gives /opt/prt/bin.
    return p.substr(0, p.rfind('/'));
}

// The first field of key in section, or empty.
std::u16string inf_value(HINF inf, const char16_t* section, const char16_t* key, DWORD field = 1) {
    // Field 1 is the first value after the equals sign. A missing line or field, or one too long
    // for the buffer, gives an empty string, so callers cannot tell absent from empty.
    INFCONTEXT ctx{};
    if (!SetupFindFirstLineW(inf, section, key, &ctx)) return {};
    WCHAR buf[MAX_INF_STRING_LENGTH];
    if (!SetupGetStringFieldW(&ctx, field, buf, MAX_INF_STRING_LENGTH, nullptr)) return {};
    return buf;
}

// The model the installation picks: the first model of the first manufacturer, from the
// models section decorated for this machine when there is one.
bool pick_model(HINF inf, prt::DriverChoice& choice, std::string& error) {
    // Field 0 of the first [Manufacturer] line is its key, the manufacturer name; field 1 names
    // the models section.
    INFCONTEXT ctx{};
    WCHAR buf[MAX_INF_STRING_LENGTH];
    if (!SetupFindFirstLineW(inf, u"Manufacturer", nullptr, &ctx) ||
        !SetupGetStringFieldW(&ctx, 0, buf, MAX_INF_STRING_LENGTH, nullptr)) {
        error = "the INF has no [Manufacturer] section";
        return false;
    }
    choice.manufacturer = buf;
    if (!SetupGetStringFieldW(&ctx, 1, buf, MAX_INF_STRING_LENGTH, nullptr)) {
        error = "the INF names no models section";
        return false;
    }
    std::u16string models = buf;
    DWORD fields = SetupGetFieldCount(&ctx);
    // Fields from 2 on are platform decorations. NTamd64, with case ignored, is taken only when
    // the decorated section has lines: "Models,NTamd64" with a filled [Models.NTamd64] selects
    // that section.
    for (DWORD i = 2; i <= fields; ++i)
        if (SetupGetStringFieldW(&ctx, i, buf, MAX_INF_STRING_LENGTH, nullptr) && prt::iequals(buf, u"NTamd64") &&
            SetupGetLineCountW(inf, (models + u".NTamd64").c_str()) > 0)
            models += u".NTamd64";
    // On the first line of the models section, the key is the description, field 1 is the install
    // section and field 2 is the hardware id.
    if (!SetupFindFirstLineW(inf, models.c_str(), nullptr, &ctx) ||
        !SetupGetStringFieldW(&ctx, 0, buf, MAX_INF_STRING_LENGTH, nullptr)) {
        error = "the INF's models section [" + u8(models) + "] is empty";
        return false;
    }
    choice.description = buf;
    if (SetupGetStringFieldW(&ctx, 1, buf, MAX_INF_STRING_LENGTH, nullptr)) choice.section = buf;
    if (SetupGetStringFieldW(&ctx, 2, buf, MAX_INF_STRING_LENGTH, nullptr)) choice.hardware_id = buf;
    // A missing Provider gives an empty string and is not an error; only a missing install section
    // fails.
    choice.provider = inf_value(inf, u"Version", u"Provider");
    if (choice.section.empty()) {
        error = "the INF's model \"" + u8(choice.description) + "\" has no install section";
        return false;
    }
    return true;
}

bool driver_known(const std::u16string& name) {
    DWORD needed = 0, count = 0;
    // The first call, with no buffer, asks for the size. A needed size of 0 is treated as no
    // drivers known.
    EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> buf(needed);
    if (!EnumPrinterDriversW(nullptr, nullptr, 1, buf.data(), needed, &needed, &count)) return false;
    auto* drivers = reinterpret_cast<DRIVER_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (drivers[i].pName && prt::iequals(drivers[i].pName, name)) return true;
    return false;
}

// The driver the printer needs: installed from the INF's folder when it is a model folder,
// else registered from the files that the INF's install section names.
bool ensure_driver(HINF inf, const fs::path& inf_folder, const prt::DriverChoice& choice, std::string& error) {
    // An installed driver of the same name is kept as it is, and nothing below runs.
    if (driver_known(choice.description)) return true;
    std::u16string name;
    // A driver.ini beside the INF marks a model folder, which is installed directly. The name it
    // installs must match the chosen description, or the step fails.
    if (fs::exists(inf_folder / "driver.ini")) {
        if (prt::sandbox::SpoolerAdmin::install_driver(inf_folder.string(), &name) &&
            prt::iequals(name, choice.description))
            return true;
        error = "the model folder " + inf_folder.string() + " does not install \"" + u8(choice.description) + "\"";
        return false;
    }
    const char16_t* s = choice.section.c_str();
    std::u16string driver_file = inf_value(inf, s, u"DriverFile");
    // Otherwise a temporary folder gets a driver.ini built from the install section. A missing
    // DriverFile falls back to prtrender.dll, and other missing entries are written empty. The
    // folder is cleared before the install and removed after it.
    std::string tmp = prt::sandbox::native_path("coinstall-driver");
    std::error_code ec;
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    {
        std::ofstream ini(tmp + "/driver.ini", std::ios::binary);
        ini << "[Driver]\nName=" << u8(choice.description) << "\n"
            << "DriverFile=" << (driver_file.empty() ? "prtrender.dll" : u8(driver_file)) << "\n"
            << "ConfigFile=" << u8(inf_value(inf, s, u"ConfigFile")) << "\n"
            << "DataFile=" << u8(inf_value(inf, s, u"DataFile")) << "\n";
    }
    bool ok = prt::sandbox::SpoolerAdmin::install_driver(tmp, &name);
    fs::remove_all(tmp, ec);
    if (!ok) error = "the driver \"" + u8(choice.description) + "\" cannot be installed";
    return ok;
}

// Copies a native file, making the copy executable when the original is.
bool copy_file(const fs::path& from, const std::string& to) {
    std::error_code ec;
    // Parent folders are created first. Errors come back as false through the error_code, not as
    // exceptions.
    fs::create_directories(fs::path(to).parent_path(), ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// The driver package where the INF says its source is (else C:\Drivers\<name>): the INF,
// the installer INI named after it and the stand-in installer the INI names.
bool stage_package(const fs::path& inf_file, HINF inf, std::u16string& inf_windows, std::string& error) {
    std::u16string folder = inf_value(inf, u"ZKCoInfo", u"OriginalInfSourcePath");
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    std::string native_folder = folder.empty() ? std::string() : prt::map_path(folder);
    std::string drives = prt::sandbox::native_path("fs/");
    // The source path is used only when it maps inside the sandbox's fs/ tree. An empty or outside
    // mapping falls back to C:\Drivers\<INF stem>, e.g. C:\Drivers\printer for printer.inf.
    if (native_folder.empty() || native_folder.rfind(drives, 0) != 0) {
        folder = u"C:\\Drivers\\" + u16(inf_file.stem().string());
        native_folder = prt::map_path(folder);
    }
    if (native_folder.empty()) {
        error = "no folder for the driver package";
        return false;
    }
    std::string base = inf_file.stem().string();
    inf_windows = folder + u"\\" + u16(inf_file.filename().string());
    if (!copy_file(inf_file, prt::map_path(inf_windows))) {
        error = "cannot copy " + inf_file.string() + " into the sandbox";
        return false;
    }
    // The installer sits two folders up when there are two to climb, as on a driver CD.
    size_t depth = static_cast<size_t>(std::count(folder.begin(), folder.end(), u'\\'));
    std::u16string relative = depth >= 2 ? u"..\\..\\Setup\\setup.exe" : u"Setup\\setup.exe";
    std::u16string root = folder;
    if (depth >= 2)
        for (int i = 0; i < 2; ++i) root.resize(root.rfind(u'\\'));
    std::u16string installer = root + u"\\Setup\\setup.exe";
    // The INI is named after the INF with an upper-case .INI extension. A lower-case .ini beside
    // the source INF is copied as it is; otherwise an [Installer] Path entry is written with CRLF
    // line ends.
    std::u16string ini = folder + u"\\" + u16(base) + u".INI";
    fs::path own_ini = inf_file.parent_path() / (base + ".ini");
    if (fs::exists(own_ini)) {
        copy_file(own_ini, prt::map_path(ini));
    } else {
        std::ofstream out(prt::map_path(ini), std::ios::binary | std::ios::trunc);
        out << "[Installer]\r\nPath=" << u8(relative) << "\r\n";
    }
    // The installer program comes from the folder of the running executable, under the name
    // setup_installer.
    fs::path fake = fs::path(program_folder()) / "setup_installer";
    if (!copy_file(fake, prt::map_path(installer))) {
        error = "cannot place the stand-in installer " + fake.string();
        return false;
    }
    return true;
}

// A missing file reads as an empty string, so its size serves as an offset of 0.
std::string text_of(const std::string& native) {
    std::ifstream in(native, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// The steps run in order: check the INF, refuse an existing printer name, pick the model, ensure
// the driver, stage the package, load the co-installer, build the device set and send the install
// codes. Each failure fills error and frees what was taken so far.
bool run_installation(const std::string& inf_native, const std::u16string& printer, FILE* out, std::string& error) {
    fs::path inf_file = fs::absolute(inf_native);
    if (!fs::is_regular_file(inf_file)) {
        error = "no INF file " + inf_native;
        return false;
    }
    // The sandbox root is selected before the printer list is read.
    prt::sandbox::use(prt::sandbox::root());
    // Printer names compare without case, and a clash stops before the INF is opened.
    for (auto& p : prt::sandbox::SpoolerAdmin::list_printers())
        if (prt::iequals(p, printer)) {
            error = "a printer \"" + u8(printer) + "\" exists already";
            return false;
        }

    // The native path is turned back into a Windows path for SetupOpenInfFileW.
    HINF inf = SetupOpenInfFileW(prt::unmap_path(inf_file.string()).c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) {
        error = "cannot read the INF " + inf_native + " (error " + result_name(GetLastError()) + ")";
        return false;
    }
    prt::DriverChoice choice;
    std::u16string inf_windows;
    // The && chain stops at the first failure, leaving that step's message in error. The INF is
    // closed in either case.
    bool ok = pick_model(inf, choice, error) && ensure_driver(inf, inf_file.parent_path(), choice, error) &&
              stage_package(inf_file, inf, inf_windows, error);
    SetupCloseInfFile(inf);
    if (!ok) return false;
    // The co-installer sees the Windows path of the staged copy, not the original native path.
    choice.inf_path = inf_windows;

    // CoInstallerMain is looked up by name and cast to the co-installer entry type. A missing
    // library or export fails, and a loaded library is freed.
    HMODULE lib = LoadLibraryW(u"prtsetup.dll");
    auto entry = lib ? reinterpret_cast<PCOINSTALLER_ENTRY>(
                           reinterpret_cast<void*>(GetProcAddress(lib, "CoInstallerMain")))
                     : nullptr;
    if (!entry) {
        error = "cannot load CoInstallerMain from prtsetup.dll";
        if (lib) FreeLibrary(lib);
        return false;
    }
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kPrinterClass, nullptr);
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof(dev);
    // The device gets a fixed ROOT\PRINTER\0000 instance id and the model description, and
    // select_driver attaches the chosen driver to it.
    if (set == INVALID_HANDLE_VALUE ||
        !SetupDiCreateDeviceInfoW(set, u"ROOT\\PRINTER\\0000", &kPrinterClass, choice.description.c_str(), nullptr,
                                  0, &dev) ||
        !prt::select_driver(set, &dev, choice)) {
        error = "cannot set up the device information set";
        if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
        FreeLibrary(lib);
        return false;
    }
    // Both log sizes are taken before the co-installer runs, so the end prints only what it added.
    size_t calls_before = prt::sandbox::calls_log().size();
    std::string installer_log = prt::sandbox::native_path("setup_installer.log");
    size_t runs_before = text_of(installer_log).size();

    std::fprintf(out, "driver \"%s\" from %s\n", u8(choice.description).c_str(), u8(inf_windows).c_str());
    // Calls the co-installer for one code, with post-processing when it asks for it;
    // between the two, install() does the class installer's work and gives its result.
    auto call = [&](DI_FUNCTION f, auto install) {
        COINSTALLER_CONTEXT_DATA ctx{};
        DWORD r = entry(f, set, &dev, &ctx);
        std::fprintf(out, "%s -> %s\n", dif_name(f), result_name(r).c_str());
        // install() runs whether or not post-processing is asked for. Its result is what the
        // lambda returns; the co-installer's results are only printed.
        DWORD installed = install();
        // Only ERROR_DI_POSTPROCESSING_REQUIRED brings a second call, with PostProcessing set and
        // the install result passed in ctx.
        if (r == ERROR_DI_POSTPROCESSING_REQUIRED) {
            ctx.PostProcessing = TRUE;
            ctx.InstallResult = installed;
            r = entry(f, set, &dev, &ctx);
            std::fprintf(out, "%s (post-processing) -> %s\n", dif_name(f), result_name(r).c_str());
        }
        return installed;
    };
    // The printer is created in the install step. A failure hands ERROR_INVALID_PRINTER_NAME to
    // the post-processing call.
    DWORD installed = call(DIF_INSTALLDEVICE, [&]() -> DWORD {
        if (!prt::sandbox::SpoolerAdmin::add_printer(printer, choice.description)) return ERROR_INVALID_PRINTER_NAME;
        std::fprintf(out, "printer \"%s\" created\n", u8(printer).c_str());
        return NO_ERROR;
    });
    // The finishing codes follow only a successful install. FINISHINSTALL_ACTION is sent only if
    // the earlier calls left DI_FLAGSEX_FINISHINSTALL_ACTION in the device install params.
    if (installed == NO_ERROR) {
        call(DIF_NEWDEVICEWIZARD_FINISHINSTALL, [] { return static_cast<DWORD>(NO_ERROR); });
        SP_DEVINSTALL_PARAMS_W params{};
        params.cbSize = sizeof(params);
        if (SetupDiGetDeviceInstallParamsW(set, &dev, &params) && (params.FlagsEx & DI_FLAGSEX_FINISHINSTALL_ACTION))
            call(DIF_FINISHINSTALL_ACTION, [] { return static_cast<DWORD>(NO_ERROR); });
    }
    // Whatever the co-installer started runs to its end before the installation is reported.
    prt::wait_started_processes(INFINITE);
    SetupDiDestroyDeviceInfoList(set);
    FreeLibrary(lib);

    std::string calls = prt::sandbox::calls_log();
    // Only the part of each log past its saved size is printed; a log that did not grow prints
    // nothing.
    if (calls.size() > calls_before) std::fprintf(out, "%s", calls.substr(calls_before).c_str());
    std::string runs = text_of(installer_log);
    if (runs.size() > runs_before) std::fprintf(out, "installer %s", runs.substr(runs_before).c_str());
    // A failed printer creation is reported after the logs, so the co-installer's output is still
    // shown.
    if (installed != NO_ERROR) {
        error = "the printer \"" + u8(printer) + "\" cannot be created";
        return false;
    }
    return true;
}

int cmd_coinstall(int argc, char** argv) {
    auto usage = [](FILE* f) {
        std::fprintf(f,
                     "usage: prthost coinstall --inf FILE --printer NAME\n"
                     "  Installs the INF's first model for a new printer NAME and runs the co-installer\n"
                     "  prtsetup.dll as a driver installation does; the printer software installer it\n"
                     "  starts is a stand-in that records its arguments in setup_installer.log.\n");
    };
    auto bad = [&](const std::string& m) {
        std::fprintf(stderr, "prthost coinstall: %s (see 'prthost coinstall --help')\n", m.c_str());
        return 2;
    };
    std::string inf;
    std::u16string printer;
    bool have_printer = false;
    // Options may come in any order, and a repeated --inf or --printer replaces the earlier value.
    // Arguments are read left to right, so a bad option before --help ends with exit 2.
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        // A value option given as the last argument is a usage error rather than a read past argv.
        if ((a == "--inf" || a == "--printer") && i + 1 >= argc) return bad("missing value after " + a);
        if (a == "--inf") {
            inf = argv[++i];
        } else if (a == "--printer") {
            printer = u16(argv[++i]);
            have_printer = true;
        } else {
            return bad("unknown option '" + a + "'");
        }
    }
    if (inf.empty()) return bad("--inf FILE is required");
    // An explicit empty --printer "" is refused like a missing one.
    if (!have_printer || printer.empty()) return bad("--printer NAME is required");
    std::string error;
    // Installation failures exit 1 with the error on stderr; the usage problems above exit 2.
    if (!run_installation(inf, printer, stdout, error)) {
        std::fprintf(stderr, "prthost: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace prthost
