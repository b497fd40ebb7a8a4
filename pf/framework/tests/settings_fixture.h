// Printers for the settings tests: the demo model, or a model made of one description text,
// plus the registry and printer data as regtool exports them.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "dxdq_printer.h"
#include "settings/driversettings.h"
#include "settings/featureondevmode.h"
#include "settings/privdevmode.h"
#include "settings/stores.h"

namespace settingstest {

// Runs regtool in the sandbox and answers its output ("" when it failed).
inline std::string RunRegtool(const std::vector<std::string>& args) {
    const std::string tool = std::string(PRT_BINARY_DIR) + "/bin/regtool";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        std::vector<std::string> all{tool};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return out;
}

// The value lines ("name"=type:data) of an export, keyed by "[key]\name"; key lines dropped.
inline std::map<std::string, std::string> ValueLines(const std::string& exported) {
    std::map<std::string, std::string> out;
    std::istringstream in(exported);
    std::string line, key;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            key = line;
            continue;
        }
        const size_t eq = line.find("\"=");
        if (line[0] != '"' || eq == std::string::npos) continue;
        out[key + "\\" + line.substr(1, eq - 1)] = line.substr(eq + 2);
    }
    return out;
}

class SettingsSandbox : public dxdq::PrinterSandbox {
protected:
    void SetUp() override {
        dxdq::PrinterSandbox::SetUp();
        Kwpf::CAttributeCache_Singleton::Reset();
        savedCoreKind_ = Kwpf::GetProcessCoreKind();
        Kwpf::SetProcessCoreKind(Kwpf::kCoreRaster);
    }
    void TearDown() override {
        Kwpf::SetProcessCoreKind(savedCoreKind_);
        Kwpf::CAttributeCache_Singleton::Reset();
        dxdq::PrinterSandbox::TearDown();
    }

    HANDLE InstallDemo(const std::u16string& printer = u"Demo") { return Install(dxdq::kDemoModel, printer); }

    // A printer whose driver has one description file with the given text.
    HANDLE InstallText(const std::string& text, const std::u16string& printer = u"Test") {
        const std::string name = Kwpf::WideToUtf8(printer);
        std::string model = WriteModel(name, name + " Driver", "t.dxdb", {{"t.dxdb", text}});
        return Install(model, printer);
    }

    Kwpf::CDeviceDescription_PlugIn_bin* Describe(HANDLE printer) {
        return Kwpf::CDXDSingleton::GetInstance()->GetDescription(printer);
    }

    // Printer data and the current user's registry as regtool exports them.
    std::map<std::string, std::string> ExportAll(const std::string& printer) {
        std::map<std::string, std::string> all = ValueLines(RunRegtool({"export", "--printer", printer}));
        for (auto& kv : ValueLines(RunRegtool({"export", "HKCU\\Software"}))) all.insert(kv);
        return all;
    }

    DWORD savedCoreKind_ = Kwpf::kCoreUnknown;
};

}  // namespace settingstest
