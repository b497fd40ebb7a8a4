// A sandbox with the demo model (or a model written by the test) installed as a printer,
// its resource scripts compiled into the driver folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "description/dxdcache.h"
#include "description/resource.h"
#include "rescomp.h"
#include "sandbox.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "win/files.h"
#include "win/spooler.h"

namespace dxdq {

inline const std::string kDemoModel = std::string(PRT_SOURCE_DIR) + "/models/demo-mfp";

// Native path of a Windows path on drive C: of the sandbox.
inline std::string NativeOf(const std::u16string& windows) {
    std::string rel = Kwpf::WideToUtf8(windows.substr(3));
    for (char& c : rel)
        if (c == '\\') c = '/';
    return prt::sandbox::native_path("fs/c/" + rel);
}

inline std::string ReadAll(const std::string& native) {
    std::ifstream in(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs fn in a forked child and gives its exit code (-1 when it did not exit normally).
inline int InChild(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
            rc = 99;
        }
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class PrinterSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
    }
    void TearDown() override {
        for (HANDLE h : open_)
            if (h) ClosePrinter(h);
        Kwpf::CDXDSingleton::Reset();
        Kwpf::CResourceAccess::Reset();
        prt::sandbox::remove_temp(dir_);
    }

    // Installs a model folder, compiles its resource scripts and adds the printer.
    HANDLE Install(const std::string& model, const std::u16string& printer) {
        std::u16string driver;
        EXPECT_TRUE(prt::sandbox::SpoolerAdmin::install_driver(model, &driver));
        EXPECT_TRUE(prt::sandbox::SpoolerAdmin::add_printer(printer, driver));
        WCHAR folder[MAX_PATH] = {};
        DWORD needed = 0;
        EXPECT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder,
                                               &needed));
        driverDir_ = std::u16string(folder) + u"\\3\\";
        for (const auto& e : std::filesystem::directory_iterator(model)) {
            if (e.path().extension() != ".rc") continue;
            std::string error;
            EXPECT_TRUE(prt::rescomp::compile(e.path().string(),
                                              NativeOf(driverDir_ + Kwpf::Utf8ToWide(e.path().stem().string()) + u".dll"),
                                              error))
                << error;
        }
        return Open(printer);
    }

    HANDLE Open(const std::u16string& printer) {
        std::u16string name = printer;
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        EXPECT_TRUE(OpenPrinterW(name.data(), &h, &defaults));
        open_.push_back(h);
        return h;
    }

    // A model folder in the sandbox with driver.ini and the given files.
    std::string WriteModel(const std::string& name, const std::string& driverName, const std::string& dependent,
                           const std::vector<std::pair<std::string, std::string>>& files) {
        std::string folder = dir_ + "/models/" + name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/driver.ini") << "[Driver]\nName=" << driverName
                                              << "\nDriverFile=prtrender.dll\nDependentFiles=" << dependent << "\n";
        for (const auto& [file, text] : files) std::ofstream(folder + "/" + file, std::ios::binary) << text;
        return folder;
    }

    std::string dir_;
    std::u16string driverDir_;
    std::vector<HANDLE> open_;
};

}  // namespace dxdq
